// The data side of a VOD download:
//  - VODDataSegment: a segment's slot in the chunk cache, with a bit per
//    chunk received (in groups of 8) and a mark per group already asked of
//    a peer;
//  - VODPuller: covers one unbroken stretch of the file. It plans that
//    stretch a segment at a time for the peer sessions and feeds every
//    HTTP request reading from it;
//  - VODHttpPuller: one HTTP request hanging off a puller. Once the file
//    size is known it sends the header (200, 206 or 416), then the body in
//    order as chunks land.
//
// A segment is always planned whole (a full slot, shorter only at the end
// of the file); the writers' positions decide how far ahead a puller
// plans. A segment returns to the cache once the slowest writer is past it.
//
// Engine thread only.
#ifndef TAVIK_VODPULLER_H
#define TAVIK_VODPULLER_H

#include <stdint.h>

#include "linklist.h"

class ControlHttpActionPriv;
class VODPeer;
class VODWorker;

class VODDataSegment {
public:
    VODDataSegment();
    ~VODDataSegment();

    // Allocates the masks for a segment of segmentSize bytes in chunks of
    // chunkSize, and marks present the chunks before start and past the
    // end (start + length) within the slot.
    void initMasks(uint32_t segmentSize, uint16_t chunkSize);
    void clearRequested();
    // Back to the free state: masks freed; start, base, fill, length and
    // the reference count 0.
    void reset();

    int64_t end() const { return start + length; }
    bool chunkPresent(int chunk) const;
    void setChunkPresent(int chunk);
    bool groupRequested(int group) const;
    void markRequested(int group);

    LinkNode<VODDataSegment> pendingLink;  // puller's pending list or the worker's free list
    LinkNode<VODDataSegment> heldLink;     // puller's held list
    int64_t start;   // first file byte to fetch
    uint32_t length; // bytes to fetch from start
    int64_t fill;    // data present without gaps from start up to here
    int64_t base;    // file offset of the slot (a multiple of the segment size)
    uint8_t* buffer; // the slot in the cache: byte (offset - base) is file byte offset
    uint8_t* masks;  // group masks, then the requested marks
    int groups;
    int requestedBytes;
    int refCount;
    uint16_t chunkSize;

    VODDataSegment(const VODDataSegment&) = delete;
    VODDataSegment& operator=(const VODDataSegment&) = delete;
};

class VODPuller;

class VODHttpPuller {
public:
    VODHttpPuller(VODPuller* puller, ControlHttpActionPriv* req, int64_t offset, int64_t length);

    // Sends the header once. False when the range lies outside the file
    // (416 sent, connection closed: the writer is gone).
    bool sendHeader(int64_t fileSize);
    // Writes what has arrived. False when the connection was closed (the
    // response is complete or failed; the writer is gone).
    bool sendData2Ctrl();
    // The request's connection went away.
    void onConnectionClose();
    // Closes the connection (the writer is gone afterwards).
    void close();

    LinkNode<VODHttpPuller> link;
    ControlHttpActionPriv* request;
    int64_t start;
    int64_t position;
    int64_t length;           // bytes to send; 0 until known
    int64_t requestedLength;  // from the Range header; 0 when open or absent
    VODPuller* puller;
    VODDataSegment* current;
    bool headersSent;
    int status;  // the status sent, 0 before
    // The last write stopped for want of data (or of the file size), not
    // because the connection was full.
    bool waiting;
};

class VODPuller {
public:
    explicit VODPuller(VODWorker* worker);
    // Sessions must be gone; held segments return to the worker.
    ~VODPuller();

    void setOffset(int64_t offset) { m_offset = offset; }
    void start();
    void allocate();
    bool needNewPeer();
    // 2 when the session got a segment. Otherwise why not: 3 the session
    // has all it can take, 0 the stretch is planned to its end, 1 the
    // cache has no free slot.
    int getData2Peer(VODPeer* session);
    bool doAllocateData2Peer(VODPeer* session);
    // A session completed seg; true when it got more work.
    bool segmentDone(VODPeer* session, VODDataSegment* seg);
    void writeAll();
    void releasePeer(VODPeer* session, bool forget);
    void releaseAllPeers();
    // Returns up to n held segments that every writer has passed.
    void reclaim(int n);
    int reclaimable();
    void recomputeSpan();

    bool attach(ControlHttpActionPriv* req, int64_t offset, int64_t length, int64_t fileSize);
    void addWriter(ControlHttpActionPriv* req, int64_t offset, int64_t length);
    void fillLengths(int64_t fileSize);
    // A puller made for a suffix range (negative offset: the last -offset
    // bytes) before the size was known is placed, with its writers.
    void placeSuffix(int64_t fileSize);
    // True when at least one writer's header went out.
    bool sendHeaders(int64_t fileSize);
    void closeAll();
    void onConnectionClose(VODHttpPuller* writer);

    // The held segment that holds file byte pos; null when none.
    VODDataSegment* heldSegmentAt(int64_t pos);
    // Every session gets the tick.
    void tickSessions(int64_t now);

    bool isStarted() const { return m_started; }
    int64_t offset() const { return m_offset; }
    int64_t heldStart() const { return m_heldStart; }
    int64_t plannedEnd() const { return m_plannedEnd; }
    bool hasWaitingWriter() const;
    VODWorker* worker() const { return m_worker; }

    LinkNode<VODPuller> link;

private:
    int64_t m_offset;
    int64_t m_heldStart;
    int64_t m_span;
    int64_t m_plannedEnd;
    LinkList<LinkNode<VODDataSegment> > m_held;
    LinkList<LinkNode<VODDataSegment> > m_pending;
    LinkList<LinkNode<VODPeer> > m_sessions;
    LinkList<LinkNode<VODHttpPuller> > m_writers;
    VODWorker* m_worker;
    int64_t m_next;
    bool m_started;
};

#endif
