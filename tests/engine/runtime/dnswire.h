// Test-side DNS writer: builds answers byte by byte, as a name server would
// write them, for the parser table and the hostile test server. It shares
// nothing with the engine's DNS code.
#ifndef TAVIK_TESTS_DNSWIRE_H
#define TAVIK_TESTS_DNSWIRE_H

#include <stdint.h>

#include <string>
#include <vector>

struct DnsWire {
    std::vector<uint8_t> b;

    DnsWire& u8(int v) {
        b.push_back((uint8_t)v);
        return *this;
    }
    DnsWire& u16(int v) { return u8(v >> 8).u8(v); }
    DnsWire& u32(uint32_t v) { return u16((int)(v >> 16)).u16((int)(v & 0xffff)); }
    DnsWire& bytes(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // A name as uncompressed labels and the closing zero byte.
    DnsWire& name(const std::string& text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t dot = text.find('.', start);
            if (dot == std::string::npos) dot = text.size();
            u8((int)(dot - start));
            for (size_t i = start; i < dot; i++) u8((uint8_t)text[i]);
            start = dot + 1;
        }
        return u8(0);
    }
    // A compression pointer to `offset`.
    DnsWire& ptr(int offset) { return u8(0xc0 | (offset >> 8)).u8(offset & 0xff); }

    // Header: the id's two bytes as the query carried them (`idLo`, `idHi`),
    // flags, and the four counts.
    DnsWire& header(uint8_t idLo, uint8_t idHi, int flags, int qd, int an, int ns = 0, int ar = 0) {
        return u8(idLo).u8(idHi).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
    }
    DnsWire& question(const std::string& qname, int type = 1, int klass = 1) {
        return name(qname).u16(type).u16(klass);
    }
    // The fixed part of a record after its name.
    DnsWire& rr(int type, int klass, uint32_t ttl, int rdlen) { return u16(type).u16(klass).u32(ttl).u16(rdlen); }
    DnsWire& a(uint32_t ttl, uint8_t x, uint8_t y, uint8_t z, uint8_t w) {
        return rr(1, 1, ttl, 4).u8(x).u8(y).u8(z).u8(w);
    }
    int size() const { return (int)b.size(); }
};

// Flags of an ordinary recursive answer (QR, RD, RA), and with NXDOMAIN.
const int kDnsFlagsAnswer = 0x8180;
const int kDnsFlagsNoSuchName = 0x8183;

// The question of a query datagram (the name as dotted text, its type) and
// where it ends; false when the datagram is not a plain one-question query.
inline bool dnsReadQuery(const uint8_t* q, int len, std::string* name, int* type, int* end) {
    if (len < 12 || q[4] != 0 || q[5] != 1) return false;
    int pos = 12;
    name->clear();
    while (pos < len && q[pos] != 0) {
        int l = q[pos];
        if (l > 63 || pos + 1 + l > len) return false;
        if (!name->empty()) name->push_back('.');
        name->append((const char*)q + pos + 1, (size_t)l);
        pos += 1 + l;
    }
    if (pos + 5 > len) return false;
    *type = (q[pos + 1] << 8) | q[pos + 2];
    *end = pos + 5;
    return true;
}

#endif
