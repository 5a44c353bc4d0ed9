#include "dnsmessage.h"

#include <string.h>

namespace {

const int kHeaderSize = 12;
const int kRecordFixedSize = 10;  // type, class, time to live, data length
const int kMaxNameOctets = 255;
const int kMaxLabel = 63;
const unsigned char kFlagResponse = 0x80;  // QR, in the third header byte
const int kRcodeNoSuchName = 3;

uint16_t getBe16(const unsigned char* p) { return (uint16_t)((p[0] << 8) | p[1]); }

uint32_t getBe32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void putBe16(unsigned char* p, int v) {
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Names compare as DNS compares them: ASCII letters without regard to case.
// One trailing dot on either side is ignored.
bool sameName(const char* a, const char* b) {
    size_t la = strlen(a);
    size_t lb = strlen(b);
    if (la > 0 && a[la - 1] == '.') la--;
    if (lb > 0 && b[lb - 1] == '.') lb--;
    if (la != lb) return false;
    for (size_t i = 0; i < la; i++)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// Steps over an encoded name: labels until the root label or a 2-byte
// compression pointer. Returns the offset just past it; -1 when it runs
// off the end or uses a reserved label type.
int skipName(const unsigned char* msg, int len, int pos) {
    while (pos < len) {
        unsigned c = msg[pos];
        if (c == 0) return pos + 1;
        if ((c & 0xc0) == 0xc0) return pos + 2 <= len ? pos + 2 : -1;
        if ((c & 0xc0) != 0) return -1;
        pos += 1 + (int)c;
    }
    return -1;
}

// Decodes the name at `pos` into dotted text (NUL-terminated, at most
// outSize - 1 characters), following compression pointers. A pointer must
// lead to before the start of the labels that hold it, so every jump goes
// further back and a loop cannot last. `*end` is the offset after the name
// as written in place. False on any overrun, reserved label type, loop,
// or a label holding a dot or a NUL (which would fake a label boundary).
bool readName(const unsigned char* msg, int len, int pos, char* out, int outSize, int* end) {
    int runStart = pos;
    int octets = 0;
    int n = 0;
    *end = -1;
    while (true) {
        if (pos >= len) return false;
        unsigned c = msg[pos];
        if ((c & 0xc0) == 0xc0) {
            if (pos + 2 > len) return false;
            int target = (int)(((c & 0x3f) << 8) | msg[pos + 1]);
            if (*end < 0) *end = pos + 2;
            if (target >= runStart) return false;
            pos = runStart = target;
            continue;
        }
        if ((c & 0xc0) != 0) return false;
        if (c == 0) {
            if (*end < 0) *end = pos + 1;
            out[n] = '\0';
            return true;
        }
        if (pos + 1 + (int)c > len) return false;
        octets += 1 + (int)c;
        if (octets + 1 > kMaxNameOctets) return false;
        if (n > 0) {
            if (n + 1 >= outSize) return false;
            out[n++] = '.';
        }
        for (unsigned i = 0; i < c; i++) {
            char ch = (char)msg[pos + 1 + i];
            if (ch == '.' || ch == '\0' || n + 1 >= outSize) return false;
            out[n++] = ch;
        }
        pos += 1 + (int)c;
    }
}

// A value with the top bit set counts as 0 (RFC 2181); none counts for more
// than a day.
uint32_t capTtl(uint32_t ttl) {
    if (ttl & 0x80000000u) return 0;
    return ttl > (uint32_t)DnsMessage::kMaxTtl ? (uint32_t)DnsMessage::kMaxTtl : ttl;
}

// Header and question: the id bytes, a response, one question that is
// the one asked. `*pos` ends after the question.
bool checkQuestion(const unsigned char* msg, int len, uint16_t id, const char* name, int qtype, int* pos) {
    if (len < kHeaderSize) return false;
    // The id travels least significant byte first and is matched byte for byte.
    if (msg[0] != (unsigned char)(id & 0xff) || msg[1] != (unsigned char)(id >> 8)) return false;
    if ((msg[2] & kFlagResponse) == 0) return false;
    if (getBe16(msg + 4) != 1) return false;
    char asked[kMaxNameOctets + 1];
    int end = 0;
    if (!readName(msg, len, kHeaderSize, asked, (int)sizeof(asked), &end)) return false;
    if (end + 4 > len) return false;
    if (getBe16(msg + end) != qtype || getBe16(msg + end + 2) != DnsMessage::CLASS_IN) return false;
    if (!sameName(asked, name)) return false;
    *pos = end + 4;
    return true;
}

// Record data of the answer: exactly 4 bytes for A; the exchange's name as
// text for MX (after the 2-byte preference); otherwise the bytes, cut.
bool takeRecordData(const unsigned char* msg, int len, int pos, int rdlen, int qtype, DnsMessage::Answer* answer) {
    if (qtype == DnsMessage::TYPE_A) {
        if (rdlen != 4) return false;
        memcpy(answer->data, msg + pos, 4);
        answer->dataLen = 4;
        return true;
    }
    if (qtype == DnsMessage::TYPE_MX) {
        if (rdlen < 3) return false;
        char exchange[kMaxNameOctets + 1];
        int end = 0;
        if (!readName(msg, len, pos + 2, exchange, (int)sizeof(exchange), &end)) return false;
        if (end > pos + rdlen) return false;
        int n = (int)strlen(exchange);
        if (n > DnsMessage::kMaxRecordData) n = DnsMessage::kMaxRecordData;
        memcpy(answer->data, exchange, (size_t)n);
        answer->dataLen = n;
        return true;
    }
    int n = rdlen > DnsMessage::kMaxRecordData ? (int)DnsMessage::kMaxRecordData : rdlen;
    memcpy(answer->data, msg + pos, (size_t)n);
    answer->dataLen = n;
    return true;
}

}  // namespace

int DnsMessage::buildQuery(unsigned char* buf, int size, uint16_t id, const char* name, int qtype) {
    if (buf == nullptr || name == nullptr) return -1;
    int nameLen = (int)strlen(name);
    if (nameLen > 0 && name[nameLen - 1] == '.') nameLen--;
    if (nameLen == 0 || nameLen + 2 > kMaxNameOctets) return -1;
    // Header, labels (one length byte more than the text), type and class.
    if (size < kHeaderSize + nameLen + 2 + 4) return -1;
    memset(buf, 0, kHeaderSize);
    buf[0] = (unsigned char)(id & 0xff);
    buf[1] = (unsigned char)(id >> 8);
    buf[2] = 0x01;  // standard query, recursion desired
    buf[5] = 1;     // one question
    int pos = kHeaderSize;
    int labelStart = 0;
    for (int i = 0; i <= nameLen; i++) {
        if (i < nameLen && name[i] != '.') continue;
        int labelLen = i - labelStart;
        if (labelLen == 0 || labelLen > kMaxLabel) return -1;
        buf[pos++] = (unsigned char)labelLen;
        memcpy(buf + pos, name + labelStart, (size_t)labelLen);
        pos += labelLen;
        labelStart = i + 1;
    }
    buf[pos++] = 0;
    putBe16(buf + pos, qtype);
    putBe16(buf + pos + 2, CLASS_IN);
    return pos + 4;
}

DnsMessage::Result DnsMessage::parseAnswer(const unsigned char* msg, int len, uint16_t id, const char* name,
                                           int qtype, Answer* answer) {
    if (msg == nullptr || name == nullptr || answer == nullptr) return REJECTED;
    int pos = 0;
    if (!checkQuestion(msg, len, id, name, qtype, &pos)) return REJECTED;
    if ((msg[3] & 0x0f) == kRcodeNoSuchName) return NO_SUCH_NAME;
    int count = getBe16(msg + 6);
    // CNAME records come first; the first record of another type decides.
    for (int i = 0; i < count; i++) {
        pos = skipName(msg, len, pos);
        if (pos < 0 || pos + kRecordFixedSize > len) return REJECTED;
        int type = getBe16(msg + pos);
        int klass = getBe16(msg + pos + 2);
        uint32_t ttl = getBe32(msg + pos + 4);
        int rdlen = getBe16(msg + pos + 8);
        pos += kRecordFixedSize;
        if (rdlen > len - pos) return REJECTED;
        if (type == TYPE_CNAME) {
            pos += rdlen;
            continue;
        }
        if (type != qtype || klass != CLASS_IN) return REJECTED;
        if (!takeRecordData(msg, len, pos, rdlen, qtype, answer)) return REJECTED;
        answer->ttl = capTtl(ttl);
        return ANSWER;
    }
    return REJECTED;
}
