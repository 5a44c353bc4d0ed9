// What EngineKeys and StreamKeyTable build and open, checked against the
// openssl command line rather than the code under test: identity blocks,
// time tokens, the session key, live and time-shift key lists.
#include <gtest/gtest.h>
#include <string.h>

#include "aesecb.h"
#include "enginekeys.h"
#include "enginesettings.h"
#include "opensslcli.h"
#include "streamkeytable.h"

namespace {

// Reads eight bytes with the lowest byte first: the loop starts at p[7], so that byte ends up on
// top. All eight bytes must be readable.
uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Goes through le64 and keeps the low half, so it reads eight bytes although it returns four. A
// call needs at least eight bytes from p to the end of the buffer.
uint32_t le32(const uint8_t* p) { return (uint32_t)le64(p) & 0xffffffffu; }

// The inverse of le64: byte 0 gets the lowest eight bits.
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// The AES key as the tests hand it to openssl: the setting's text, cut to 16 bytes or filled up
// with zeros. It reads the settings at call time, so it follows the value that SetUp puts there.
Bytes engineKeyBytes() {
    Bytes key(16, 0);
    const std::string& text = engineSettings().engineKey;
    memcpy(key.data(), text.data(), text.size() < 16 ? text.size() : 16);
    return key;
}

// The characters without a terminating zero, so an eight-character constant adds exactly eight
// bytes to the hashed material.
Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Puts known settings, credentials and nonces in place for each test. The settings are shared by
// the whole process, so they are saved before the first change and put back afterwards.
class EngineKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = engineSettings();
        // Values of our own, so the test shows the settings are what is used.
        engineSettings().engineKey = "0123456789abcdef";
        engineSettings().keyConstant1 = "AAAAaaaa";
        engineSettings().keyConstant2 = "BBBBbbbb";
        engineSettings().keyConstant3 = "CCCCcccc";
        engineSettings().keyMarker = 0xa7;
        engineSettings().tokenMarker = 0x1234abcd;
        // Each pair of key characters is different, so a slice taken from the wrong offset shows
        // up in a comparison. The identity blocks are checked for characters 0-15, 16-31 and
        // 32-39, which end at "kJ"; "kK-tail" lies beyond them.
        cred_.set("user-0001", "k0k1k2k3k4k5k6k7k8k9kAkBkCkDkEkFkGkHkIkJkK-tail");
        nonces_.nonce[0] = 0x0102030405060708ull;
        nonces_.nonce[1] = 0x1112131415161718ull;
        nonces_.nonce[2] = 0x2122232425262728ull;
        // Makes nonces_.chosen() return nonce[2]; the tracker identity block carries this number
        // next to the nonces.
        nonces_.selector = 2;
    }
    // Without this, tests that run later in the same process would see the made-up keys and
    // markers.
    void TearDown() override { engineSettings() = saved_; }

    // The last argument of opensslAes selects decryption when true; the tests pass false to
    // encrypt.
    Bytes decryptWithEngineKey(const uint8_t* block, size_t len) {
        Bytes key = engineKeyBytes();
        return opensslAes(Bytes(block, block + len), key.data(), true);
    }

    EngineSettings saved_;
    StreamCredentials cred_;
    ClientNonces nonces_;
};

// 52 bytes are three whole blocks and four bytes more. Only the first 48 may be encrypted; the
// 0xee filling shows that the last four output bytes are not written.
TEST_F(EngineKeysTest, AesMatchesOpensslAndLeavesTrailingBytes) {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = (uint8_t)(i * 17 + 3);
    Bytes plain(52);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = (uint8_t)(i * 7);
    Bytes out(plain.size(), 0xee);
    ASSERT_TRUE(AesEcb::encrypt(key, plain.data(), out.data(), (int)plain.size()));
    Bytes expected = opensslAes(Bytes(plain.begin(), plain.begin() + 48), key, false);
    ASSERT_EQ(48u, expected.size());
    EXPECT_EQ(toHex(expected), toHex(Bytes(out.begin(), out.begin() + 48)));
    EXPECT_EQ("eeeeeeee", toHex(Bytes(out.begin() + 48, out.end())));

    Bytes back(48);
    ASSERT_TRUE(AesEcb::decrypt(key, out.data(), back.data(), 48));
    EXPECT_EQ(toHex(Bytes(plain.begin(), plain.begin() + 48)), toHex(back));
}

// Input and output may be the same buffer. A length below one block succeeds and changes nothing,
// a negative length fails, and so does run() on an object that has no key.
TEST_F(EngineKeysTest, AesInPlaceAndShortLengths) {
    uint8_t key[16] = {1};
    uint8_t buf[32];
    for (int i = 0; i < 32; ++i) buf[i] = (uint8_t)i;
    Bytes expected = opensslAes(Bytes(buf, buf + 32), key, false);
    ASSERT_TRUE(AesEcb::encrypt(key, buf, buf, 32));
    EXPECT_EQ(toHex(expected), toHex(buf, 32));
    uint8_t small[15] = {9};
    EXPECT_TRUE(AesEcb::encrypt(key, small, small, 15));
    EXPECT_EQ(9, small[0]);
    EXPECT_FALSE(AesEcb::encrypt(key, small, small, -16));
    AesEcb unset;
    EXPECT_FALSE(unset.run(buf, buf, 16));
}

// Pins the byte offsets of the decrypted 96 bytes: nonce 0 at 0, selector at 8, user id at 12,
// nonce 1 at 28, key part at 36, nonce 2 at 52, key part at 60, marker at 76, a zero at 77 and the
// last key part at 80. Bytes 78-79 and 88-95 are left out here because they are random.
TEST_F(EngineKeysTest, TrackerIdentityBlockLayout) {
    uint8_t block[kTrackerIdentitySize];
    ASSERT_TRUE(EngineKeys::buildTrackerIdentity(nonces_, cred_, block));
    Bytes p = decryptWithEngineKey(block, sizeof(block));
    ASSERT_EQ(96u, p.size());
    EXPECT_EQ(nonces_.nonce[0], le64(&p[0]));
    EXPECT_EQ(2u, le32(&p[8]));
    // The explicit length of 16 keeps the zeros in the literal; without it the string would end
    // after "user-0001" and the zero padding would not be compared.
    EXPECT_EQ(std::string("user-0001\0\0\0\0\0\0\0", 16), std::string(p.begin() + 12, p.begin() + 28));
    EXPECT_EQ(nonces_.nonce[1], le64(&p[28]));
    EXPECT_EQ("k0k1k2k3k4k5k6k7", std::string(p.begin() + 36, p.begin() + 52));
    EXPECT_EQ(nonces_.nonce[2], le64(&p[52]));
    EXPECT_EQ("k8k9kAkBkCkDkEkF", std::string(p.begin() + 60, p.begin() + 76));
    EXPECT_EQ(0xa7, p[76]);
    EXPECT_EQ(0, p[77]);
    EXPECT_EQ("kGkHkIkJ", std::string(p.begin() + 80, p.begin() + 88));
}

// Builds each block twice from the same input and compares the plain text, since one differing
// byte changes a whole encrypted block.
TEST_F(EngineKeysTest, IdentityBlocksDifferOnlyInRandomFields) {
    uint8_t a[kTrackerIdentitySize], b[kTrackerIdentitySize];
    ASSERT_TRUE(EngineKeys::buildTrackerIdentity(nonces_, cred_, a));
    ASSERT_TRUE(EngineKeys::buildTrackerIdentity(nonces_, cred_, b));
    Bytes pa = decryptWithEngineKey(a, 96), pb = decryptWithEngineKey(b, 96);
    ASSERT_EQ(96u, pa.size());
    ASSERT_EQ(96u, pb.size());
    EXPECT_EQ(toHex(&pa[0], 78), toHex(&pb[0], 78));
    EXPECT_EQ(toHex(&pa[80], 8), toHex(&pb[80], 8));
    // The two random fields are joined before comparing: two bytes alone could well be equal by
    // chance, ten hardly can.
    EXPECT_NE(toHex(&pa[78], 2) + toHex(&pa[88], 8), toHex(&pb[78], 2) + toHex(&pb[88], 8));

    uint8_t c[kPeerIdentitySize], d[kPeerIdentitySize];
    ASSERT_TRUE(EngineKeys::buildPeerIdentity(cred_, c));
    ASSERT_TRUE(EngineKeys::buildPeerIdentity(cred_, d));
    Bytes pc = decryptWithEngineKey(c, 80), pd = decryptWithEngineKey(d, 80);
    ASSERT_EQ(80u, pc.size());
    ASSERT_EQ(80u, pd.size());
    // In the peer block four random bytes stand before the user id and before each of the three
    // key parts: 4 + 16, 4 + 16, 4 + 16 and 4 + 8 bytes make 72, and eight more random bytes fill
    // it up to 80.
    const int randoms[] = {0, 20, 40, 60};
    for (int off : randoms) EXPECT_NE(toHex(&pc[off], 4), toHex(&pd[off], 4)) << off;
    EXPECT_NE(toHex(&pc[72], 8), toHex(&pd[72], 8));
    EXPECT_EQ(std::string("user-0001\0\0\0\0\0\0\0", 16), std::string(pc.begin() + 4, pc.begin() + 20));
    EXPECT_EQ("k0k1k2k3k4k5k6k7", std::string(pc.begin() + 24, pc.begin() + 40));
    EXPECT_EQ("k8k9kAkBkCkDkEkF", std::string(pc.begin() + 44, pc.begin() + 60));
    EXPECT_EQ("kGkHkIkJ", std::string(pc.begin() + 64, pc.begin() + 72));
}

// A false result does not mean that nothing was stored: the values are cut to 16 and 63 characters
// and kept. Callers that need the full text must look at the result.
TEST_F(EngineKeysTest, CredentialsAreCutToTheirFields) {
    StreamCredentials c;
    EXPECT_FALSE(c.set("0123456789abcdefXYZ", "key"));
    EXPECT_EQ("0123456789abcdef", std::string(c.uid));
    EXPECT_EQ("key", std::string(c.key));
    std::string longKey(70, 'k');
    EXPECT_FALSE(c.set(nullptr, longKey.c_str()));
    EXPECT_EQ("0123456789abcdef", std::string(c.uid));  // null keeps the user id
    EXPECT_EQ(63u, strlen(c.key));
    EXPECT_TRUE(c.set("u", "k"));
}

// Inside the 16-byte block the marker takes bytes 2-5 and the clock bytes 6-13. The other four
// bytes are not checked.
TEST_F(EngineKeysTest, TimeTokenCarriesMarkerAndClock) {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = (uint8_t)(0xf0 - i);
    uint8_t token[kTimeTokenSize];
    const uint64_t clock = 0x0000018f2b3c4d5eull;
    ASSERT_TRUE(EngineKeys::buildTimeToken(clock, key, token));
    Bytes p = opensslAes(Bytes(token, token + 16), key, true);
    ASSERT_EQ(16u, p.size());
    EXPECT_EQ(0x1234abcdu, le32(&p[2]));
    EXPECT_EQ(clock, le64(&p[6]));
}

// The hash input is 40 bytes in a fixed order: constant 1, nonce, constant 2, server random,
// constant 3, eight bytes each. The nonce goes in with its lowest byte first.
TEST_F(EngineKeysTest, SessionKeyIsMd5OfConstantsNonceAndServerRandom) {
    const uint8_t serverRandom[8] = {0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97};
    Bytes material = textBytes("AAAAaaaa");
    uint8_t nonce[8];
    put64(nonce, nonces_.chosen());
    material.insert(material.end(), nonce, nonce + 8);
    Bytes b = textBytes("BBBBbbbb");
    material.insert(material.end(), b.begin(), b.end());
    material.insert(material.end(), serverRandom, serverRandom + 8);
    Bytes c = textBytes("CCCCcccc");
    material.insert(material.end(), c.begin(), c.end());
    Bytes expected = opensslMd5(material);
    ASSERT_EQ(16u, expected.size());

    uint8_t key[16];
    EngineKeys::deriveSessionKey(nonces_.chosen(), serverRandom, key);
    EXPECT_EQ(toHex(expected), toHex(key, 16));
    EXPECT_EQ(nonces_.nonce[2], nonces_.chosen());
}

// Plays the server's side: the 28-byte item is 12 plain bytes, then one block encrypted with the
// session key. Only the first eight plain bytes enter the hash.
TEST_F(EngineKeysTest, KeyExchangeGivesSessionKeyAndServerTime) {
    uint8_t item[kKeyExchangeSize];
    for (int i = 0; i < 12; ++i) item[i] = (uint8_t)(0x40 + i);
    Bytes material = textBytes("AAAAaaaa");
    uint8_t nonce[8];
    put64(nonce, nonces_.nonce[1]);
    material.insert(material.end(), nonce, nonce + 8);
    Bytes b = textBytes("BBBBbbbb");
    material.insert(material.end(), b.begin(), b.end());
    material.insert(material.end(), item, item + 8);
    Bytes c = textBytes("CCCCcccc");
    material.insert(material.end(), c.begin(), c.end());
    Bytes sessionKey = opensslMd5(material);
    ASSERT_EQ(16u, sessionKey.size());
    // The server time sits in the second half of the block; the 0x33 bytes fill the first half, so
    // reading from the wrong offset gives another number.
    Bytes timeBlock(16, 0x33);
    put64(&timeBlock[8], 1700000000123ull);
    Bytes enc = opensslAes(timeBlock, sessionKey.data(), false);
    ASSERT_EQ(16u, enc.size());
    memcpy(item + 12, enc.data(), 16);

    uint8_t key[16] = {0};
    uint64_t serverTime = 0;
    ASSERT_TRUE(EngineKeys::readKeyExchange(item, 28, nonces_.nonce[1], key, &serverTime));
    EXPECT_EQ(toHex(sessionKey), toHex(key, 16));
    EXPECT_EQ(1700000000123ull, serverTime);

    // Any of these lengths must be refused before the outputs are touched, so a caller keeps its
    // old key and time.
    const int badSizes[] = {0, 27, 29, 60};
    for (int len : badSizes) {
        uint8_t untouched[16] = {0};
        uint64_t t = 5;
        EXPECT_FALSE(EngineKeys::readKeyExchange(item, len, nonces_.nonce[1], untouched, &t)) << len;
        EXPECT_EQ(5u, t);
        EXPECT_EQ(std::string(32, '0'), toHex(untouched, 16));
    }
}

// A plain live key list: header, entries {count, key}, zero padding to len.
Bytes liveList(uint64_t first, uint8_t marker, int n, int len, const std::vector<uint16_t>& counts = {}) {
    // The header takes 14 bytes and an entry 18, a two-byte count followed by the 16-byte key.
    Bytes p(len < 16 ? 16 : len, 0);  // room for the header even when len says less
    put64(&p[0], first);
    p[8] = marker;
    p[9] = (uint8_t)n;
    // Byte 9 keeps the claimed n, but only entries that fit whole are written. With len 48 and n 3
    // the first entry ends at 32 and the second would end at 50, so just one is stored.
    for (int i = 0; i < n && 14 + 18 * i + 18 <= len; ++i) {
        uint16_t count = i < (int)counts.size() ? counts[i] : 64;
        p[14 + 18 * i] = (uint8_t)count;
        p[15 + 18 * i] = (uint8_t)(count >> 8);
        // Key bytes run on from entry to entry: entry 1 holds 0x10 to 0x1f. They wrap after 16
        // entries, so entry 16 has the same key as entry 0.
        for (int k = 0; k < 16; ++k) p[16 + 18 * i + k] = (uint8_t)(i * 16 + k);
    }
    return p;
}

// Builds on the settings of EngineKeysTest, whose keyMarker 0xa7 is the one the accepted live
// lists carry.
class StreamKeyTableTest : public EngineKeysTest {
protected:
    void SetUp() override {
        // The base must run first by hand, since this override replaces it; it saves the settings
        // that the inherited TearDown restores.
        EngineKeysTest::SetUp();
        for (int i = 0; i < 16; ++i) session_[i] = (uint8_t)(0x21 * i + 1);
    }
    // Encrypts the whole blocks with the session key; a tail shorter than
    // 16 bytes goes on the end unencrypted.
    Bytes encrypt(const Bytes& plain) {
        // For 470 bytes this gives 464, and the last six are appended as they are.
        size_t whole = plain.size() - plain.size() % 16;
        Bytes out = opensslAes(Bytes(plain.begin(), plain.begin() + whole), session_, false);
        out.insert(out.end(), plain.begin() + whole, plain.end());
        return out;
    }
    uint8_t session_[16];
};

// A list is accepted when 14 + 18 * n fits into the length with at most 16 bytes left over. So 25
// entries need 464 bytes and may come in 480, while 24 entries need 446 and leave 34, which is
// refused. No entries in 32 bytes leave 18, also refused.
TEST_F(StreamKeyTableTest, LiveListBoundsTable) {
    struct Case {
        const char* name;
        int len;
        int n;
        bool ok;
    } cases[] = {
        {"one entry in two blocks", 32, 1, true},
        {"no entry with a whole block of padding too many", 32, 0, false},
        {"header only in one block", 16, 0, true},
        {"25 entries without padding", 464, 25, true},
        {"25 entries with one block of padding", 480, 25, true},
        {"24 entries with more than a block of padding", 480, 24, false},
        {"26 entries never fit", 480, 26, false},
        {"entries past the end", 48, 3, false},
        {"not a multiple of 16", 470, 25, false},
        {"shorter than a header", 0, 0, false},
        {"longer than the limit", 496, 27, false},
        {"255 entries claimed", 64, 255, false},
    };
    for (const Case& c : cases) {
        // A new table for each case, so a refused list must leave the count at 0 and cannot show
        // entries of the case before.
        StreamKeyTable table;
        Bytes enc = encrypt(liveList(1000, 0xa7, c.n, c.len));
        EXPECT_EQ(c.ok, table.setLiveList(enc.data(), c.len, session_)) << c.name;
        EXPECT_EQ(c.ok ? c.n : 0, table.count()) << c.name;
    }
}

// The start lies above 2^32, so a chunk number cut to 32 bits would come out as 10. An entry's
// start is the previous start plus its count, and the end of a range is exclusive: 100 + 50 chunks
// make first + 149 the last one found.
TEST_F(StreamKeyTableTest, EntriesCoverConsecutiveRangesPast32Bits) {
    StreamKeyTable table;
    const uint64_t first = (1ull << 32) + 10;
    Bytes enc = encrypt(liveList(first, 0xa7, 2, 64, {100, 50}));
    ASSERT_TRUE(table.setLiveList(enc.data(), 64, session_));
    ASSERT_EQ(2, table.count());
    EXPECT_EQ(first, table.entry(0).startChunk);
    EXPECT_EQ(100u, table.entry(0).chunkCount);
    EXPECT_EQ(first + 100, table.entry(1).startChunk);
    EXPECT_EQ(50u, table.entry(1).chunkCount);
    EXPECT_EQ("101112131415161718191a1b1c1d1e1f", toHex(table.entry(1).key, 16));
    EXPECT_EQ(nullptr, table.find((int64_t)first - 1));
    EXPECT_EQ(&table.entry(0), table.find((int64_t)first));
    EXPECT_EQ(&table.entry(0), table.find((int64_t)first + 99));
    EXPECT_EQ(&table.entry(1), table.find((int64_t)first + 100));
    EXPECT_EQ(&table.entry(1), table.find((int64_t)first + 149));
    EXPECT_EQ(nullptr, table.find((int64_t)first + 150));
}

// Both refused lists start at 5000 and claim two entries, so any part of them taken over would
// show in the count or in the start of 640. The second has the right marker but is encrypted with
// another key.
TEST_F(StreamKeyTableTest, WrongMarkerOrSessionKeyKeepsPreviousKeys) {
    StreamKeyTable table;
    Bytes good = encrypt(liveList(640, 0xa7, 1, 32, {64}));
    ASSERT_TRUE(table.setLiveList(good.data(), 32, session_));
    Bytes badMarker = encrypt(liveList(5000, 0xa6, 2, 64));
    EXPECT_FALSE(table.setLiveList(badMarker.data(), 64, session_));
    uint8_t otherKey[16] = {7};
    Bytes foreign = opensslAes(liveList(5000, 0xa7, 2, 64), otherKey, false);
    EXPECT_FALSE(table.setLiveList(foreign.data(), 64, session_));
    ASSERT_EQ(1, table.count());
    EXPECT_EQ(640u, table.entry(0).startChunk);
}

// A relayed list depends on an earlier step: the time-shift key must be set first, from an item
// with a four-byte id and the key encrypted with the session key. The list names that id, and its
// entry keys are opened with the time-shift key.
TEST_F(StreamKeyTableTest, RelayedListNeedsHeldKeyIdAndBoundedLength) {
    StreamKeyTable table;
    uint8_t tsKey[16];
    for (int i = 0; i < 16; ++i) tsKey[i] = (uint8_t)(0x80 + i);
    uint8_t item[kTimeShiftKeyItemSize] = {0x39, 0x30, 0, 0};  // key id 12345
    Bytes encKey = opensslAes(Bytes(tsKey, tsKey + 16), session_, false);
    ASSERT_EQ(16u, encKey.size());
    memcpy(item + 4, encKey.data(), 16);
    EXPECT_FALSE(table.setTimeShiftKey(item, 19, session_));
    ASSERT_TRUE(table.setTimeShiftKey(item, 20, session_));
    EXPECT_EQ(12345u, table.timeShiftKeyId());

    // Two entries, each key encrypted with the time-shift key.
    Bytes list(14 + 36, 0);
    // Unlike a live list, the header and the counts are not encrypted, and the marker byte 8 stays
    // zero. Bytes 10 and 11 hold the low half of the key id, 0x3039 = 12345.
    put64(&list[0], 7000);
    list[9] = 2;
    list[10] = 0x39;
    list[11] = 0x30;
    uint8_t streamKey[16];
    for (int e = 0; e < 2; ++e) {
        list[14 + 18 * e] = 30;
        for (int k = 0; k < 16; ++k) streamKey[k] = (uint8_t)(e * 0x40 + k);
        Bytes enc = opensslAes(Bytes(streamKey, streamKey + 16), tsKey, false);
        memcpy(&list[16 + 18 * e], enc.data(), 16);
    }
    EXPECT_FALSE(table.setRelayedList(list.data(), (int)list.size() - 1));  // shorter than n says
    ASSERT_TRUE(table.setRelayedList(list.data(), (int)list.size()));
    ASSERT_EQ(2, table.count());
    // The first entry covers 30 chunks from 7000, so the second starts at 7030.
    EXPECT_EQ(7030u, table.entry(1).startChunk);
    EXPECT_EQ("404142434445464748494a4b4c4d4e4f", toHex(table.entry(1).key, 16));

    Bytes foreign = list;
    // Changes the id to 12346, which the table does not hold.
    foreign[10] = 0x3a;
    EXPECT_FALSE(table.setRelayedList(foreign.data(), (int)foreign.size()));
    // The length matches the 31 entries, so this list is not refused for being too short.
    Bytes tooMany(14 + 18 * 31, 0);
    tooMany[9] = 31;
    tooMany[10] = 0x39;
    tooMany[11] = 0x30;
    EXPECT_FALSE(table.setRelayedList(tooMany.data(), (int)tooMany.size()));
    EXPECT_FALSE(table.setRelayedList(list.data(), 13));
    // After all the refusals the two entries of the accepted list are still there.
    EXPECT_EQ(2, table.count());
    EXPECT_EQ(7000u, table.entry(0).startChunk);
}

}  // namespace
