// BlockReqNode: one outstanding block request of a peer session. A session
// holds 64 of them and moves them between its free and outstanding lists.
//
// Engine thread only.
#ifndef TAVIK_BLOCKREQNODE_H
#define TAVIK_BLOCKREQNODE_H

#include <stdint.h>

struct BlockReqNode {
    uint64_t block;
    uint8_t mask;      // one bit per chunk of the block, set once it is here
    uint8_t newData;   // something came in after the latest send
    int64_t lastSend;  // jiffies; 0 before the first send
    int64_t reqTime;   // jiffies when the request was made
    int64_t lastData;  // jiffies of its last chunk; 0 before the first
    uint8_t produced;  // swarm rules: last sent to a source that had produced the block
};

#endif
