// P2PPacket and VODPacket against datagrams spelled out by hand byte for
// byte: 15-byte live header (type u8, flags u16, payload length u16,
// stream id u16, session id u64), 12-byte VOD header (type u8, flags u8,
// session id u64, payload length u16), little-endian items.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "byteorder.h"
#include "logger.h"
#include "p2ppacket.h"
#include "vodpacket.h"

namespace {

// "0a ff" -> {0x0a, 0xff}; blanks are ignored.
std::vector<uint8_t> fromHex(const std::string& hex) {
    // Digits are taken in pairs: high keeps the first digit of a byte and is -1 while none is
    // waiting. For "0a", high becomes 0, then 10 arrives and 0 << 4 | 10 is pushed as 0x0a.
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
        // Capital digits also map to -1, so fixtures have to be written in lower case.
        EXPECT_GE(v, 0) << "bad hex digit in fixture: " << c;
        if (high < 0) {
            high = v;
        } else {
            out.push_back((uint8_t)(high << 4 | v));
            high = -1;
        }
    }
    // A digit still waiting here means that a byte was only half written.
    EXPECT_LT(high, 0) << "odd number of hex digits in fixture";
    return out;
}

// Gives lower-case digits without blanks, the form that withoutBlanks makes of the expected text,
// so the two strings can be compared directly.
std::string toHex(const char* data, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        // char may be signed, in which case a byte such as 0xff would shift to a negative index.
        // As uint8_t it gives digits[15] twice, "ff".
        uint8_t b = (uint8_t)data[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Puts a datagram into the packet the way a socket read would: clear it, write the bytes straight
// into data(), then announce the count with setDataLen. The function returns void so that the
// fatal assertions can be used in it.
template <class Packet>
void receive(Packet* p, const std::vector<uint8_t>& bytes) {
    p->reset();
    ASSERT_LE(bytes.size(), (size_t)p->bufSize());
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    // The EmptyDatagram case comes this way.
    if (!bytes.empty()) memcpy(p->data(), bytes.data(), bytes.size());
    ASSERT_TRUE(p->setDataLen((int)bytes.size()));
}

std::string withoutBlanks(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

// ---- Building live datagrams -------------------------------------------

struct LiveBuildCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::function<void(P2PPacket*)> build;
    // Expected datagram as hex; blanks are removed before the comparison.
    const char* wire;
};

// No builder sets the payload length, yet each expected text contains it: the add functions have
// to keep that header field up to date. The flags and ids left alone are expected as zero.
const LiveBuildCase kLiveBuild[] = {
    {"EmptyMessage",
     [](P2PPacket* p) {
         P2PHeader* h = p->beginWrite();
         h->type = 1;
         // The two bytes differ, so a swapped byte order would show: 0x0102 has to appear as
         // "0201". The ids below are chosen the same way.
         h->flags = 0x0102;
         h->streamId = 0x0304;
         h->sessionId = 0x0807060504030201ULL;
     },
     "01"                 // type 1
     "0201"               // flags 0x0102
     "0000"               // payload length 0
     "0403"               // stream id 0x0304
     "0102030405060708"}, // session id 0x0807060504030201
    {"VersionThenBufferWithLength",
     [](P2PPacket* p) {
         P2PHeader* h = p->beginWrite();
         h->type = 5;
         p->addVersion();
         // The call writes the u16 length 3 itself and returns the place for the bytes. With the
         // version item the payload is 2 + 2 + 3 = 7.
         memcpy(p->addBufWithLength(3), "abc", 3);
     },
     "05"                // type 5
     "0000"              // flags
     "0700"              // payload length 7
     "0000"              // stream id
     "0000000000000000"  // session id
     "0001"              // version item: u16 0x0100
     "0300"              // buffer length 3
     "616263"},          // "abc"
    {"BlockMapItem",
     [](P2PPacket* p) {
         P2PHeader* h = p->beginWrite();
         h->type = 1;
         h->flags = 0x0002;
         // The argument counts bitmap bytes, while bitCount counts bits and is set by the caller.
         // The item takes 8 + 2 + 2 = 12 bytes, the "0c00" in the header.
         P2PBlockMapItem* m = p->addBlockMap(2);
         // Wider than 32 bits, so a writer that cut the number to its low half would lose the
         // 0x12.
         m->firstBlock = 0x123456789aULL;
         m->bitCount = 16;
         m->bitmap()[0] = 0x81;
         m->bitmap()[1] = 0x7e;
     },
     "01"                // type 1
     "0200"              // flags 0x0002
     "0c00"              // payload length 12
     "0000"              // stream id
     "0000000000000000"  // session id
     "9a78563412000000"  // first block 0x123456789a
     "1000"              // bit count 16
     "817e"},            // bitmap
    {"ChunkItem",
     [](P2PPacket* p) {
         P2PHeader* h = p->beginWrite();
         h->type = 9;
         h->streamId = 7;
         h->sessionId = 0xffffffffffffffffULL;
         // The data length 4 comes from this call, as the builder does not set it. The item takes
         // 8 + 2 + 4 = 14 bytes.
         P2PChunkItem* c = p->addChunk(4);
         // Low half 2 and high half 1, so the halves are told apart on the wire.
         c->chunkNumber = 0x0100000000ULL + 2;
         memcpy(c->payload(), "\xde\xad\xbe\xef", 4);
     },
     "09"                // type 9
     "0000"              // flags
     "0e00"              // payload length 14
     "0700"              // stream id 7
     "ffffffffffffffff"  // session id
     "0200000001000000"  // chunk number 0x100000002
     "0400"              // data length 4
     "deadbeef"},        // data
    {"PlainBufferWithAddress",
     [](P2PPacket* p) {
         p->beginWrite()->type = 14;
         // An IPv4 address is copied in network order, a port little-endian.
         char* b = p->addBuf(6);
         memcpy(b, "\x7f\x00\x00\x01", 4);
         // 21212 is 0x52dc, so the bytes go out as dc 52.
         putLe16(b + 4, 21212);
     },
     "0e"                // type 14
     "0000"              // flags
     "0600"              // payload length 6
     "0000"              // stream id
     "0000000000000000"  // session id
     "7f000001"          // 127.0.0.1
     "dc52"},            // port 21212
};

class LiveBuild : public ::testing::TestWithParam<LiveBuildCase> {};

TEST_P(LiveBuild, MatchesHandWrittenBytes) {
    P2PPacket p;
    GetParam().build(&p);
    // Comparing hex text makes a failure readable byte by byte, and a wrong size shows as a longer
    // or shorter string.
    EXPECT_EQ(toHex(p.data(), p.size()), withoutBlanks(GetParam().wire));
    EXPECT_TRUE(p.isValid());
}

INSTANTIATE_TEST_SUITE_P(Table, LiveBuild, ::testing::ValuesIn(kLiveBuild),
                         [](const ::testing::TestParamInfo<LiveBuildCase>& i) { return i.param.name; });

// ---- Reading live datagrams --------------------------------------------

TEST(P2PPacketRead, TakesItemsInOrder) {
    // Items carry no tag, so the reader has to ask for them in the order they were written. Their
    // sizes add up to the header's claim: version 2, buffer 2 + 2, block map 8 + 2 + 1, chunk 8 +
    // 2 + 1, together 28 or 0x1c.
    P2PPacket p;
    receive(&p, fromHex("03"                 // type 3
                        "4000"               // flags 0x0040
                        "1c00"               // payload length 28
                        "2a00"               // stream id 42
                        "efcdab8967452301"   // session id 0x0123456789abcdef
                        "0001"               // version
                        "0200" "6869"        // buffer with length: "hi"
                        "0500000000000000"   // block map: first block 5
                        "0900"               //   bit count 9: reader takes 1 bitmap byte
                        "ff"                 //   bitmap
                        "0a00000000000000"   // chunk 10
                        "0100"               //   length 1
                        "55"));              //   data
    ASSERT_TRUE(p.isValid());
    EXPECT_EQ(p.header()->type, 3);
    EXPECT_EQ(p.header()->flags, 0x40);
    EXPECT_EQ(p.header()->payloadLen, 28);
    EXPECT_EQ(p.header()->streamId, 42);
    EXPECT_EQ(p.header()->sessionId, 0x0123456789abcdefULL);

    char* version = p.getBuf(2);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(getLe16(version), 0x0100);
    int len = -1;
    char* hi = p.getBufWithLength(&len);
    ASSERT_NE(hi, nullptr);
    // The bytes are not zero-terminated in the packet; the next item follows at once, so the
    // length has to be passed along.
    EXPECT_EQ(std::string(hi, len), "hi");
    P2PBlockMapItem* map = p.getBlockMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->firstBlock, 5u);
    EXPECT_EQ(map->bitCount, 9);
    EXPECT_EQ(map->bitmap()[0], 0xff);
    // This also proves the bitmap's size. Nine bits divided by 8 and rounded down take one byte;
    // rounding up would swallow the chunk's first byte 0x0a, and the number and length below would
    // come out wrong.
    P2PChunkItem* chunk = p.getChunk();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->chunkNumber, 10u);
    EXPECT_EQ(chunk->length, 1);
    EXPECT_EQ(chunk->payload()[0], 0x55);
    EXPECT_EQ(p.remaining(), 0);
    // With the payload used up, asking for one more byte gives null.
    EXPECT_EQ(p.getBuf(1), nullptr);
}

// ---- Malformed live datagrams --------------------------------------------

struct MalformedCase {
    const char* name;
    const char* wire;
    // Only the header's claim against the datagram's size decides this. An item that runs past the
    // end leaves the datagram valid and is refused by its own reader, so this can be true in a
    // table of bad input.
    bool valid;                                // isValid() of the datagram
    std::function<bool(P2PPacket*)> readOk;    // the reader to try; true when it returned an item
};

// Each case breaks one size. ChunkDataRunsPastEnd claims 0x0524 = 1316 data bytes where 2 follow,
// and ChunkHeadCut has 9 bytes where number and length need 10. Where the datagram as a whole is
// invalid, a reader that is tried has to give null, even for a request of 0 bytes.
const MalformedCase kMalformed[] = {
    // 16 bytes that claim a payload of 2.
    {"PayloadLengthLongerThanDatagram",
     "01" "0000" "0200" "0000" "0000000000000000" "00", false,
     [](P2PPacket* p) { return p->getBuf(2) != nullptr; }},
    {"PayloadLengthShorterThanDatagram",
     "01" "0000" "0000" "0000" "0000000000000000" "0000", false,
     [](P2PPacket*) { return false; }},
    {"ShorterThanHeader", "01" "0000" "0000" "0000" "00000000", false,
     [](P2PPacket* p) { return p->getBuf(0) != nullptr; }},
    {"EmptyDatagram", "", false, [](P2PPacket* p) { return p->getBuf(0) != nullptr; }},
    // Well formed, but the buffer item claims 5 bytes and 4 follow.
    {"BufferLengthRunsPastEnd",
     "01" "0000" "0600" "0000" "0000000000000000" "0500" "61626364", true,
     [](P2PPacket* p) {
         // The payload is 2 + 4 = 6 bytes, but the item would need 2 + 5 = 7.
         int len = 0;
         return p->getBufWithLength(&len) != nullptr;
     }},
    // The length 65534 and nothing more.
    {"BufferLength65534Alone",
     "01" "0000" "0200" "0000" "0000000000000000" "feff", true,
     [](P2PPacket* p) {
         // 65534 plus the 2 bytes of the length field is 65536, which wraps to 0 in 16 bits, and
         // read as a signed 16-bit number the length is -2. Either mistake would make the item
         // seem to fit.
         int len = 0;
         return p->getBufWithLength(&len) != nullptr;
     }},
    {"BufferLengthFieldCut",
     "01" "0000" "0100" "0000" "0000000000000000" "05", true,
     [](P2PPacket* p) {
         // A value that no length field can produce, so a write to len is noticed.
         int len = -7;
         bool got = p->getBufWithLength(&len) != nullptr;
         // Two failures are folded into one result: the test expects false, which needs both a
         // null pointer and an untouched len.
         return got || len != -7;  // with one byte left the length is not written
     }},
    {"ChunkDataRunsPastEnd",
     "01" "0000" "0c00" "0000" "0000000000000000" "0100000000000000" "2405" "aaaa", true,
     [](P2PPacket* p) { return p->getChunk() != nullptr; }},
    {"ChunkHeadCut",
     "01" "0000" "0900" "0000" "0000000000000000" "010000000000000024", true,
     [](P2PPacket* p) { return p->getChunk() != nullptr; }},
    // Bit count 2560 promises 320 bitmap bytes; 2 follow.
    {"BlockMapBitmapRunsPastEnd",
     "01" "0000" "0c00" "0000" "0000000000000000" "0000000000000000" "000a" "ffff", true,
     [](P2PPacket* p) { return p->getBlockMap() != nullptr; }},
    {"NegativeBufferRequest", "01" "0000" "0100" "0000" "0000000000000000" "00", true,
     [](P2PPacket* p) { return p->getBuf(-1) != nullptr; }},
};

class P2PMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(P2PMalformed, IsRefusedWithoutMovingTheCursor) {
    P2PPacket p;
    receive(&p, fromHex(GetParam().wire));
    EXPECT_EQ(p.isValid(), GetParam().valid);
    // A refused read must leave the cursor where it was, so that a caller can still try something
    // else at the same place. The remaining count stands for the cursor here.
    int before = p.remaining();
    EXPECT_FALSE(GetParam().readOk(&p));
    EXPECT_EQ(p.remaining(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, P2PMalformed, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& i) { return i.param.name; });

TEST(P2PPacketRead, RefusesReceiveCountOutsideBuffer) {
    P2PPacket p;
    // One more than the 1500 bytes of the buffer. After a refused count the packet must hold
    // nothing readable, whatever the caller does next.
    EXPECT_FALSE(p.setDataLen(1501));
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(p.getBuf(1), nullptr);
    EXPECT_FALSE(p.setDataLen(-1));
    EXPECT_FALSE(p.isValid());
}

TEST(P2PPacketRead, FullSizeDatagramIsValid) {
    // 0x05cd is 1485, and 15 + 1485 is exactly 1500.
    std::vector<uint8_t> wire = fromHex("01" "0000" "cd05" "0000" "0000000000000000");  // payload 1485
    // Keeps the 15 header bytes and fills up the rest with 0x11.
    wire.resize(1500, 0x11);
    P2PPacket p;
    receive(&p, wire);
    EXPECT_TRUE(p.isValid());
    EXPECT_NE(p.getBuf(1485), nullptr);
    EXPECT_EQ(p.getBuf(1), nullptr);
}

// ---- Room of the live writers --------------------------------------------

TEST(P2PPacketWrite, FreshPacketIsHeaderOnlyAndValid) {
    P2PPacket p;
    p.beginWrite();
    EXPECT_EQ(p.size(), 15);
    EXPECT_TRUE(p.isValid());
}

struct RoomCase {
    const char* name;
    // The pointer is turned into a bool, as the table checks only whether room was given.
    std::function<bool(P2PPacket*)> write;  // true when the writer returned room
    bool fits;
    // Whole packet including the 15-byte header; a refused write leaves it at 15.
    int sizeAfter;
};

// The limits follow from what an item adds to its data: 2 for a buffer with length, 8 + 2 for a
// block map or a chunk. So 15 + 10 + 1475 = 1500 fits and 15 + 10 + 1476 = 1501 does not. A length
// of -2 plus its 2-byte field would make 0, and 0x7fffffff plus 10 overflows an int, so the size
// check has to survive both.
const RoomCase kLiveRoom[] = {
    {"Buf1485FillsExactly", [](P2PPacket* p) { return p->addBuf(1485) != nullptr; }, true, 1500},
    {"Buf1486", [](P2PPacket* p) { return p->addBuf(1486) != nullptr; }, false, 15},
    {"BufWithLength1483FillsExactly", [](P2PPacket* p) { return p->addBufWithLength(1483) != nullptr; }, true, 1500},
    {"BufWithLength1484", [](P2PPacket* p) { return p->addBufWithLength(1484) != nullptr; }, false, 15},
    {"NegativeBuf", [](P2PPacket* p) { return p->addBuf(-1) != nullptr; }, false, 15},
    {"NegativeBufWithLength", [](P2PPacket* p) { return p->addBufWithLength(-2) != nullptr; }, false, 15},
    {"BlockMap1475FillsExactly", [](P2PPacket* p) { return p->addBlockMap(1475) != nullptr; }, true, 1500},
    {"BlockMap1476", [](P2PPacket* p) { return p->addBlockMap(1476) != nullptr; }, false, 15},
    {"BlockMapHuge", [](P2PPacket* p) { return p->addBlockMap(0x7fffffff) != nullptr; }, false, 15},
    {"Chunk1316", [](P2PPacket* p) { return p->addChunk(1316) != nullptr; }, true, 15 + 1326},
    {"Chunk1476", [](P2PPacket* p) { return p->addChunk(1476) != nullptr; }, false, 15},
};

class LiveRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(LiveRoom, WriterFitsOrChangesNothing) {
    P2PPacket p;
    p.beginWrite();
    EXPECT_EQ(GetParam().write(&p), GetParam().fits);
    EXPECT_EQ(p.size(), GetParam().sizeAfter);
    // The header's payload length has to move together with the size, also when nothing was added.
    EXPECT_EQ(p.payloadLen(), GetParam().sizeAfter - 15);
    EXPECT_TRUE(p.isValid());
}

INSTANTIATE_TEST_SUITE_P(Table, LiveRoom, ::testing::ValuesIn(kLiveRoom),
                         [](const ::testing::TestParamInfo<RoomCase>& i) { return i.param.name; });

TEST(P2PPacketWrite, TooLongIsLogged) {
    initLogger(nullptr, false);
    ::testing::internal::CaptureStdout();
    P2PPacket p;
    p.beginWrite();
    // Fills the packet to 15 + 1485 = 1500, so the next single byte is the one refused and logged.
    p.addBuf(1485);
    EXPECT_EQ(p.addBuf(1), nullptr);
    // Text may still sit in the stdio buffer and has to be written out before the captured output
    // is read.
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The search stops after the file name, so the source line in the message may change without
    // breaking the test.
    EXPECT_NE(out.find("[ERROR:addBuf:p2ppacket:"), std::string::npos) << out;
    EXPECT_NE(out.find("packet too long 1 1500"), std::string::npos) << out;
    uninitLogger();
}

// A writer used without beginWrite must not run past the buffer: the cursor
// then sits after the header while no bytes count as used.
TEST(P2PPacketWrite, WriterWithoutBeginWriteStaysInsideBuffer) {
    P2PPacket p;
    // 15 + 1500 would end at 1515. The 1485 that follows reaches exactly 1500, after which not
    // even one byte fits.
    EXPECT_EQ(p.addBuf(1500), nullptr);
    EXPECT_NE(p.addBuf(1485), nullptr);
    EXPECT_EQ(p.addBuf(1), nullptr);
}

TEST(P2PPacketWrite, ResetBeforeReuseClearsHeader) {
    P2PPacket p;
    P2PHeader* h = p.beginWrite();
    h->type = 7;
    h->flags = 3;
    p.addBuf(10);
    p.reset();
    EXPECT_EQ(p.size(), 0);
    // reset has to zero the header fields as well as the size; otherwise flags of the previous
    // datagram would go out with the next one.
    EXPECT_EQ(p.header()->flags, 0);
    p.beginWrite();
    EXPECT_EQ(p.size(), 15);
    EXPECT_EQ(p.payloadLen(), 0);
}

// ---- 40-bit chunk numbers of the chunk-window record ----------------------

TEST(ChunkWindowRecord, FortyBitNumbersAreHighByteThenLow32) {
    // Neither plain little-endian nor big-endian: bits 32 to 39 come first, then the low 32 bits
    // with their lowest byte in front. 01 78 56 34 12 is 0x01 << 32 | 0x12345678.
    std::vector<uint8_t> rec = fromHex("01" "78563412"    // 0x0112345678
                                       "ff" "ffffffff");  // 0xffffffffff
    EXPECT_EQ(getChunk40(rec.data()), 0x0112345678LL);
    // The second number starts 5 bytes on, without padding. With all 40 bits set it still has to
    // be positive, so no part may be sign-extended.
    EXPECT_EQ(getChunk40(rec.data() + 5), 0xffffffffffLL);
    uint8_t out[5];
    putChunk40(out, 0x0112345678LL);
    EXPECT_EQ(toHex((const char*)out, 5), "0178563412");
}

// ---- VOD datagrams -------------------------------------------------------

TEST(VODPacketWrite, MatchesHandWrittenBytes) {
    VODPacket p;
    VODHeader* h = p.beginWrite();
    h->type = 6;
    h->flags = 1;
    h->sessionId = 0x1122334455667788ULL;
    p.addVersion();
    memcpy(p.addBufWithLength(2), "ok", 2);
    // The data item is laid out by hand here: segment 4 bytes, chunk 2, length 2, then the data.
    // It has to match what VODDataItem reads in the test below. The payload is 2 + 4 + 11 = 17, or
    // 0x11.
    char* data = p.addBuf(8 + 3);
    putLe32(data, 0x01020304);  // segment
    putLe16(data + 4, 9);       // chunk within the segment
    putLe16(data + 6, 3);       // length
    memcpy(data + 8, "xyz", 3);
    EXPECT_EQ(toHex(p.data(), p.size()),
              withoutBlanks("06"                // type 6
                            "01"                // flags 1
                            "8877665544332211"  // session id
                            "1100"              // payload length 17
                            "0001"              // version
                            "0200" "6f6b"       // buffer with length: "ok"
                            "04030201"          // segment 0x01020304
                            "0900"              // chunk 9
                            "0300"              // length 3
                            "78797a"));         // "xyz"
    EXPECT_TRUE(p.isValid());
}

TEST(VODPacketRead, DataItemsIncludingEmptyOne) {
    VODPacket p;
    receive(&p, fromHex("08"                // type 8
                        "00"                // flags
                        "0100000000000000"  // session id 1
                        "1300"              // payload length 19
                        "05000000" "0200" "0300" "616263"  // segment 5, chunk 2, "abc"
                        "06000000" "0000" "0000"));       // segment 6, chunk 0, empty: 8 bytes
    ASSERT_TRUE(p.isValid());
    EXPECT_EQ(p.header()->type, 8);
    EXPECT_EQ(p.header()->sessionId, 1u);
    VODDataItem* a = p.getChunk();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->segment, 5u);
    EXPECT_EQ(a->chunk, 2);
    EXPECT_EQ(std::string((char*)a->payload(), a->length), "abc");
    // An empty item is a real item: it gives a non-null pointer and uses up its 8 head bytes. A
    // null pointer, as at the end of this test, means that there is no further item.
    VODDataItem* b = p.getChunk();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->segment, 6u);
    EXPECT_EQ(b->length, 0);
    EXPECT_EQ(p.remaining(), 0);
    EXPECT_EQ(p.getChunk(), nullptr);
}

struct VodMalformedCase {
    const char* name;
    const char* wire;
    bool valid;
    std::function<bool(VODPacket*)> readOk;
};

// The VOD item head takes 8 bytes, so DataHeadCut stops one byte short with 7. DataRunsPastEnd has
// a whole head claiming 5 bytes with 2 behind it. ShorterThanHeader is 11 bytes long, one less
// than the header.
const VodMalformedCase kVodMalformed[] = {
    {"PayloadLengthLongerThanDatagram", "01" "00" "0000000000000000" "0400" "0000", false,
     [](VODPacket* p) { return p->getBuf(4) != nullptr; }},
    {"ShorterThanHeader", "01" "00" "0000000000000000" "00", false,
     [](VODPacket* p) { return p->getBuf(0) != nullptr; }},
    {"DataRunsPastEnd", "01" "00" "0000000000000000" "0a00" "01000000" "0000" "0500" "6162", true,
     [](VODPacket* p) { return p->getChunk() != nullptr; }},
    {"DataHeadCut", "01" "00" "0000000000000000" "0700" "01000000" "0000" "00", true,
     [](VODPacket* p) { return p->getChunk() != nullptr; }},
    {"BufferLengthRunsPastEnd", "01" "00" "0000000000000000" "0300" "ffff" "00", true,
     [](VODPacket* p) {
         // The length field claims 65535 bytes and a single one follows.
         int len = 0;
         return p->getBufWithLength(&len) != nullptr;
     }},
};

class VodMalformed : public ::testing::TestWithParam<VodMalformedCase> {};

TEST_P(VodMalformed, IsRefusedWithoutMovingTheCursor) {
    VODPacket p;
    receive(&p, fromHex(GetParam().wire));
    EXPECT_EQ(p.isValid(), GetParam().valid);
    int before = p.remaining();
    EXPECT_FALSE(GetParam().readOk(&p));
    EXPECT_EQ(p.remaining(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, VodMalformed, ::testing::ValuesIn(kVodMalformed),
                         [](const ::testing::TestParamInfo<VodMalformedCase>& i) { return i.param.name; });

TEST(VODPacketWrite, RoomEndsAt1500) {
    VODPacket p;
    p.beginWrite();
    EXPECT_EQ(p.size(), 12);
    EXPECT_TRUE(p.isValid());
    // 12 + 1489 is 1501, one too many, and the size stays at 12. Below, 12 + 2 + 1486 fills the
    // packet exactly, which also shows that the refusal used up no room.
    EXPECT_EQ(p.addBuf(1489), nullptr);
    EXPECT_EQ(p.size(), 12);
    EXPECT_NE(p.addBufWithLength(1486), nullptr);
    EXPECT_EQ(p.size(), 1500);
    EXPECT_TRUE(p.isValid());
}

TEST(VODPacketWrite, ResetZeroesPayloadLength) {
    VODPacket p;
    p.beginWrite();
    p.addBuf(20);
    p.reset();
    EXPECT_EQ(p.payloadLen(), 0);
    EXPECT_EQ(p.size(), 0);
}

}  // namespace
