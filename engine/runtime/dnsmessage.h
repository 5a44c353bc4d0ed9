// DnsMessage: writes the engine's DNS queries and reads the answers, with
// no socket and no cache (ADnser does the sending and the caching).
//
// A query holds one question and sets recursion desired. The 16-bit id goes
// out little-endian (an engine quirk) and replies are compared against the
// same two bytes, so the order never matters; all other fields are in
// network order.
//
// An answer is taken only when every length, count and compression pointer
// in it lies inside the datagram, its question is the one asked (name
// ignoring letter case, type, class IN), and after any CNAME records the
// first record is of the type asked (an A record holds exactly 4 bytes).
// The time to live is capped: a value with the top bit set counts as 0 and
// none counts for more than a day, so one forged or careless answer cannot
// stick in the process-wide cache.
//
// Plain functions on caller buffers: any thread.
#ifndef TAVIK_DNSMESSAGE_H
#define TAVIK_DNSMESSAGE_H

#include <stdint.h>

class DnsMessage {
public:
    enum {
        kMaxMessage = 2048,   // query buffer and the largest answer read
        kMaxRecordData = 64,  // record data kept per cache entry
        kMaxTtl = 86400,      // one day, in seconds
    };
    enum { TYPE_A = 1, TYPE_CNAME = 5, TYPE_MX = 15, CLASS_IN = 1 };

    enum Result {
        ANSWER,        // `answer` is filled
        NO_SUCH_NAME,  // the server says the name does not exist (NXDOMAIN)
        REJECTED,      // malformed, foreign, or no record of the type asked
    };

    struct Answer {
        uint32_t ttl;  // capped, seconds
        unsigned char data[kMaxRecordData];
        int dataLen;  // 0 to kMaxRecordData
    };

    // Writes the query for `name` (one trailing dot allowed) into `buf`.
    // Returns its length; -1 when the name is empty, has an empty label or a
    // label of more than 63 characters, or does not fit in `size`.
    static int buildQuery(unsigned char* buf, int size, uint16_t id, const char* name, int qtype);

    // Reads one datagram `msg` of `len` bytes as the answer to the query
    // (`id`, `name`, `qtype`). For an MX query the record data are the
    // exchange's name as text (cut to kMaxRecordData bytes).
    static Result parseAnswer(const unsigned char* msg, int len, uint16_t id, const char* name, int qtype,
                              Answer* answer);
};

#endif
