// MD5 against the RFC 1321 suite and against openssl on data of many
// lengths, fed whole, byte by byte and in random pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "md5.h"

namespace {

// Writes the high four bits first and in lower case, because digests are compared as text with the
// RFC strings and openssl's output.
std::string toHex(const unsigned char* d, int n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += kDigits[d[i] >> 4];
        s += kDigits[d[i] & 15];
    }
    return s;
}

// Feeds `data` in pieces of the given sizes (the last piece takes the rest).
std::string digestInPieces(const std::string& data, const std::vector<int>& pieces) {
    md5_ctx ctx;
    md5_init(&ctx);
    size_t at = 0;
    for (int n : pieces) {
        if (at >= data.size()) break;
        // Pieces may add up to more than the data. For 10 bytes and pieces {4, 8}, the updates
        // take 4, then 6, and the closing update below gets length 0, which must change nothing.
        size_t take = std::min(data.size() - at, (size_t)n);
        md5_update(&ctx, data.data() + at, (int)take);
        at += take;
    }
    md5_update(&ctx, data.data() + at, (int)(data.size() - at));
    unsigned char out[16];
    md5_final(&ctx, out);
    return toHex(out, 16);
}

// With no pieces the loop is skipped and the closing update takes all the data in one call.
std::string digest(const std::string& data) { return digestInPieces(data, {}); }

// The digest that the openssl command line computes for `data`.
std::string opensslDigest(const std::string& data) {
    char path[] = "/tmp/md5-input-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "cannot make a temporary file";
    FILE* f = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), f);
    // Flushes the data and closes the descriptor, so openssl reads the complete file.
    fclose(f);
    std::string cmd = std::string("openssl dgst -md5 -r '") + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "cannot run openssl";
    char line[256] = {};
    if (fgets(line, sizeof(line), p) == nullptr) line[0] = '\0';
    pclose(p);
    remove(path);
    // With -r the digest comes first on the line, so its 32 hex digits can be cut off directly.
    // Error texts and empty output are not 32 characters long, which is how the caller notices a
    // failure.
    return std::string(line).substr(0, 32);
}

// The generator's sequence is fixed by the C++ standard, so a given length and seed yield the same
// bytes on each run. Zero bytes can occur, so the data must be handled by length.
std::string patternedData(size_t len, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    for (char& c : s) c = (char)(rng() & 0xff);
    return s;
}

TEST(Md5, MatchesRfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    };
    // The 62-character input leaves no room for padding and bit count in its first 64-byte block,
    // so it needs a second; the 80-character one crosses a block in the data itself.
    const Case kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.digest, digest(c.input)) << '"' << c.input << '"';
}

// Lengths around the padding edges (55/56 bytes leave or lack room for the
// bit count; 63/64/65 cross a block) and larger inputs.
TEST(Md5, MatchesOpensslWholeByteByByteAndInRandomPieces) {
    // 119, 120, 127 and 128 repeat the edges one block later, when a full block has already been
    // processed.
    const size_t kLengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 4096, 65537, 1 << 20};
    std::mt19937 rng(20240601);
    for (size_t len : kLengths) {
        std::string data = patternedData(len, (uint32_t)len);
        std::string expected = opensslDigest(data);
        ASSERT_EQ(32u, expected.size()) << expected;
        EXPECT_EQ(expected, digest(data)) << "whole, length " << len;

        std::vector<int> pieces;
        // Each piece is 1 to 200 bytes, so the total grows on every pass and the loop ends. The
        // last piece may overshoot, and digestInPieces trims it.
        for (size_t total = 0; total < len; total += pieces.back()) pieces.push_back(1 + (int)(rng() % 200));
        EXPECT_EQ(expected, digestInPieces(data, pieces)) << "random pieces, length " << len;

        // This way costs one list entry and one update per byte, so the two largest inputs are
        // left out.
        if (len <= 4096) {
            EXPECT_EQ(expected, digestInPieces(data, std::vector<int>(len, 1))) << "byte by byte, length " << len;
        }
    }
}

// Only the update with length 3 may count, so the result must be the digest of "abc". Empty
// updates are tried both before any data and with a partly filled block, and a null pointer with
// length 0 must not be read.
TEST(Md5, EmptyAndNegativeUpdatesAddNothing) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, "abc", 0);
    md5_update(&ctx, "abc", -5);
    md5_update(&ctx, "abc", 3);
    md5_update(&ctx, nullptr, 0);
    unsigned char out[16];
    md5_final(&ctx, out);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", toHex(out, 16));
}

}  // namespace
