// LogSegment: one buffer of log-file output. logPrint fills the current
// segment under the logger's line lock; a full segment moves to the writer
// thread's queue and comes back, reset, through the free list.
#ifndef TAVIK_LOGSEGMENT_H
#define TAVIK_LOGSEGMENT_H

#include "linklist.h"

struct LogSegment {
    explicit LogSegment(int bytes) : start(new char[bytes]), cursor(start), remaining(bytes), size(bytes), link(this) {}
    ~LogSegment() { delete[] start; }
    LogSegment(const LogSegment&) = delete;
    LogSegment& operator=(const LogSegment&) = delete;

    void reset() {
        cursor = start;
        remaining = size;
    }
    int used() const { return (int)(cursor - start); }

    char* start;
    char* cursor;  // first free byte
    int remaining;
    int size;
    LinkNode<LogSegment> link;
};

#endif
