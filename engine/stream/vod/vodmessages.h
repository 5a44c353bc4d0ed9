// The video-on-demand datagrams: message types and header flags of the
// router, VOD peer and file-info messages (12-byte VOD header, items
// little-endian), and the sizes of their fixed items.
#ifndef TAVIK_VODMESSAGES_H
#define TAVIK_VODMESSAGES_H

#include <stdint.h>

enum VODMessageType {
    VOD_ROUTER_CONNECT = 0,
    VOD_ROUTER_CONNECT_RSP = 1,
    VOD_ROUTER_KEEPALIVE = 2,
    VOD_ROUTER_PEER_INFO = 3,
    VOD_ROUTER_LEAVE = 4,
    VOD_PEER_CONNECT = 5,
    VOD_PEER_CONNECT_OK = 6,
    VOD_PEER_DISCONNECT = 7,
    VOD_PEER_KEEPALIVE = 8,
    VOD_PEER_DATA = 9,
    VOD_PEER_REQUESTS = 10,
    VOD_PEER_LEAVE = 11,
    VOD_FILE_INFO_QUERY = 12,
    VOD_FILE_INFO_REPLY = 13,
    VOD_PEER_KILL = 14,
};

enum {
    VOD_FLAG_TIME_TOKEN = 1,    // peer CONNECT: time token present
    VOD_FLAG_KEY_EXCHANGE = 2,  // router CONNECT and CONNECT RSP
};

const int kVodFileIdSize = 16;
const int kVodFileItemSize = 17;  // reserved byte, then the file id
const int kVodFileInfoSize = 11;
const int kVodPeerEntrySize = 7;
const int kVodRequestEntrySize = 6;

// A file-info record: file size (40 bits), segment size, chunk size.
struct VODFileInfo {
    int64_t fileSize;
    uint32_t segmentSize;
    uint16_t chunkSize;
};

// What a file-info record tells.
enum VODFileInfoCheck {
    FILE_INFO_OK,       // usable
    FILE_INFO_UNKNOWN,  // size 0, or a chunk not smaller than a segment: nothing learnt
    FILE_INFO_BAD,      // values the cache cannot be carved by
};

// Most chunks a segment may hold: group indexes are one byte.
const int kVodMaxSegmentChunks = 2048;

// Reads and judges the 11-byte record against a cache of cacheSize bytes.
VODFileInfoCheck readVodFileInfo(const uint8_t* record, int cacheSize, VODFileInfo* out);

#endif
