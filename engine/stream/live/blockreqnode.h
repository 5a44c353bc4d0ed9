// BlockReqNode: one outstanding block request of a peer session. A session
// holds 64 of them and moves them between its free and outstanding lists.
//
// Engine thread only.
#ifndef TAVIK_BLOCKREQNODE_H
#define TAVIK_BLOCKREQNODE_H

#include <stdint.h>

struct BlockReqNode {
    uint64_t block;
    uint8_t mask;      // bit i set: chunk i of the block has arrived
    uint8_t newData;   // a chunk arrived since the request was last sent
    int64_t lastSend;  // jiffies; 0 before the first send
    int64_t reqTime;   // jiffies when the request was made
    int64_t lastData;  // jiffies of its last chunk; 0 before the first
    uint8_t produced;  // swarm rules: last sent to a source that had produced the block
};

#endif
