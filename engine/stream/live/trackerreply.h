// TrackerReply: the items of a CONNECT RSP or REPORT RSP, located and
// length-checked before any of them is used. Pointers point into the
// datagram; an item the reply lacks is null.
//
// Engine thread only.
#ifndef TAVIK_TRACKERREPLY_H
#define TAVIK_TRACKERREPLY_H

#include <stdint.h>

#include "aesecb.h"

class P2PPacket;
class StreamKeyTable;

struct TrackerReply {
    uint16_t flags = 0;
    const uint8_t* exchange = nullptr;
    int exchangeLen = 0;
    const uint8_t* window = nullptr;
    const uint8_t* patPmt = nullptr;
    const uint8_t* keys = nullptr;
    int keysLen = 0;
    const uint8_t* peers = nullptr;
    int peersLen = 0;

    // Locates the items in flag order. False for a flag of neither reply
    // kind, an item cut short, or bytes left over after the last item.
    // Only a CONNECT RSP (withExchange) carries the key exchange and PAT
    // and PMT; the key item is a fixed time-shift key or a live list.
    bool read(P2PPacket* packet, bool withExchange, bool timeShift);
    // Opens the key item with `sessionKey` into `table`; true when the
    // reply has none (the table stays).
    bool openKeys(const uint8_t sessionKey[kAesKeySize], bool timeShift, StreamKeyTable* table) const;
};

#endif
