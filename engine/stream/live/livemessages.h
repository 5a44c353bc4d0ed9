// Message types, header flags and peer types of the live protocol, shared
// by the worker's dispatch, the tracker client and the peer sessions. What
// a flag means depends on the message; each message lays out the items its
// flags switch on in one order of its own.
#ifndef TAVIK_LIVEMESSAGES_H
#define TAVIK_LIVEMESSAGES_H

#include <stdint.h>

enum LiveMessageType {
    MSG_CONNECT = 0,
    MSG_CONNECT_RSP = 1,  // from the tracker: CONNECT RSP; from a peer: CONNECT OK
    MSG_REPORT = 4,
    MSG_REPORT_RSP = 5,
    MSG_PUNCH = 6,
    MSG_HAVE = 7,
    MSG_BLOCK_REQ = 8,
    MSG_CHUNK_DATA = 9,
    MSG_NO_BLOCK = 10,
    MSG_KEEPALIVE = 11,
    MSG_LEAVE = 12,
    MSG_KILL = 14,
    MSG_UPNP_CONNECT = 21,
    MSG_UPNP_CONNECT_RSP = 22,
};

// Tracker CONNECT.
const uint16_t TRK_CONNECT_ALWAYS = 0x0001;
const uint16_t TRK_CONNECT_IDENTITY = 0x0010;
const uint16_t TRK_CONNECT_TIMESHIFT = 0x0200;
// Tracker replies, items in this reading order.
const uint16_t TRK_RSP_ERROR_BITS = 0x00e0;
const uint16_t TRK_RSP_KEY_EXCHANGE = 0x0010;
const uint16_t TRK_RSP_WINDOW = 0x0004;
const uint16_t TRK_RSP_PAT_PMT = 0x0008;
const uint16_t TRK_RSP_KEYS = 0x0100;
const uint16_t TRK_RSP_PEERS = 0x0002;
const uint16_t TRK_RSP_PAUSED = 0x1000;
// Tracker REPORT.
const uint16_t TRK_REPORT_WANT_PEERS = 0x0001;
const uint16_t TRK_REPORT_TOKEN = 0x0800;
const uint16_t TRK_REPORT_SAMPLES = 0x0400;
const uint16_t TRK_REPORT_UPNP = 0x2000;

// Sizes of the tracker's items.
const int kWindowRecordSize = 28;
const int kPatPmtSize = 376;
const int kPeerEntrySize = 7;  // u32 IPv4 (network order), u16 port, byte type

// Peer types (byte on the wire). 0 to 2 are sources.
enum PeerType {
    PEER_SOURCE_0 = 0,
    PEER_SOURCE_1 = 1,
    PEER_SOURCE_2 = 2,  // the only source for time-shifted play; it passes keys on too
    PEER_FULL_CONE = 10,
    PEER_RESTRICTED_CONE = 11,
    PEER_PORT_RESTRICTED_CONE = 12,
    PEER_SYMMETRIC = 13,  // what this engine reports before its NAT test ends
    PEER_UPNP = 14,
};

inline bool isSourceType(int type) { return type >= 0 && type <= 2; }

#endif
