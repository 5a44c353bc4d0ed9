// VODSegmentCache: the chunk cache that live play lends to video on demand,
// cut into slots of one segment each once the file's segment size is
// known. Pullers take free slots and give them back; the free share of the
// cache (free slots plus what the pullers could hand back) sets how many
// requests a peer session may have in flight.
//
// Held by value by VODWorker, which owns the pullers; engine thread only.
// The buffer stays the live side's: only the slot table is allocated here.
#ifndef TAVIK_VODSEGMENTCACHE_H
#define TAVIK_VODSEGMENTCACHE_H

#include <stdint.h>

#include "linklist.h"
#include "vodpuller.h"

class VODSegmentCache {
public:
    // Requests in flight per session when the whole cache is free.
    static const int kMaxOutstanding = 25;

    VODSegmentCache();
    ~VODSegmentCache();

    void setBuffer(char* buf, int size);
    // Cuts the buffer into as many slots of segmentSize as fit, all free.
    void carve(uint32_t segmentSize);
    // Forgets the slots (the download is over).
    void drop();

    // n free slots into out; false (nothing taken) when fewer are free.
    bool take(VODDataSegment** out, int n);
    // A slot back on the free list, reset.
    void giveBack(VODDataSegment* seg);
    // Free bytes become the free slots plus `reclaimable` slots the pullers
    // could hand back, at most the cache.
    void recount(int64_t reclaimable);
    // Requests a session may have in flight: 1 to 25 by the free share.
    int requestLimit() const;

    int bytes() const { return m_size; }
    int segmentCount() const { return m_segmentCount; }
    int freeCount() const { return m_free.size(); }

    VODSegmentCache(const VODSegmentCache&) = delete;
    VODSegmentCache& operator=(const VODSegmentCache&) = delete;

private:
    char* m_buf;
    int m_size;
    uint32_t m_segmentSize;
    VODDataSegment* m_segments;
    int m_segmentCount;
    LinkList<LinkNode<VODDataSegment> > m_free;
    int m_freeBytes;
};

#endif
