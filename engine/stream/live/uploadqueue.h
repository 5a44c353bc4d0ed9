// UploadQueue: the other side's block requests that wait for the upload,
// served first to last. Classic rules keep one (a new request takes its
// place); the swarm rules keep as many as a peer asks of us at once, so
// that a request that finds this tick's upload spent waits for the next
// tick instead of being lost.
//
// Engine thread only.
#ifndef TAVIK_UPLOADQUEUE_H
#define TAVIK_UPLOADQUEUE_H

#include <stdint.h>

class UploadQueue {
public:
    static const int kMost = 16;

    UploadQueue() : m_count(0) {}
    void reset() { m_count = 0; }

    // The first waiting request (block -1: none) and the mask of the
    // chunks the other side has or was sent.
    int64_t firstBlock() const { return m_count > 0 ? m_items[0].block : -1; }
    uint8_t firstMask() const { return m_count > 0 ? m_items[0].mask : 0; }
    // The first request's progress; block -1 ends it (the next comes
    // first). With none waiting, a block starts one.
    void setFirst(int64_t block, uint8_t mask);
    // A request that arrived: a block already waiting takes the new mask;
    // else it waits behind the others, taking the newest one's place when
    // `most` (1 to kMost) already wait.
    void add(int64_t block, uint8_t mask, int most);

private:
    struct Item {
        int64_t block;
        uint8_t mask;
    };
    Item m_items[kMost];
    int m_count;
};

#endif
