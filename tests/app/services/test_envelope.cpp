/*
 * Checks the message envelope layer by layer: the AES counter-mode cipher, the zlib block with its
 * length in front, the mode byte that says which of them apply, the Base64 text around it, and the
 * JSON inside. Mode 0 is plain text, 1 is ciphered, 2 is a zlib block and 3 is a zlib block that
 * is then ciphered. Cipher and compression are compared with openssl and python3 through temporary
 * files, so that an error made alike in both directions still shows. The cipher takes its key and
 * counter from the shared settings, and tests that change them rely on the fixture to restore
 * them. Refused envelopes and Base64 must give false and also empty the output.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "needs.h"
#include "aesconvert.h"
#include "appsettings.h"
#include "datautil.h"
#include "jsontext.h"
#include "jsonutil.h"
#include "systemlog.h"
#include "zlibutil.h"

namespace {

// Gives two lowercase digits a byte, for readable failures and for the settings, which hold the
// counter as hex. The loop variable is unsigned because a negative char shifted right would index
// before the table.
std::string hexOf(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// Writes the length as the zlib block carries it, lowest byte first whatever the machine's own
// order: 11 becomes 0b 00 00 00.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = (char)((v >> (8 * i)) & 0xff);
    return s;
}

// Files for the reference tools, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-envelope-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        // Keeps a full copy, since tests overwrite the counter in the settings that the whole
        // process shares.
        saved_ = appSettings();
    }
    void TearDown() override {
        // Restored before the assertion below, which returns from the function when the folder
        // can't be removed.
        appSettings() = saved_;
        ASSERT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str()));
    }
    std::string path(const char* name) { return dir_ + "/" + name; }
    // Binary mode and an explicit size keep NUL bytes and line ends as they are. The stream closes
    // on return, so a command started afterwards finds the complete file.
    void writeFile(const std::string& p, const std::string& data) {
        std::ofstream out(p, std::ios::binary);
        out.write(data.data(), (std::streamsize)data.size());
    }
    std::string readFile(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The reference cipher: `openssl enc` with the settings' key and counter.
    std::string opensslCtr(const std::string& data) {
        writeFile(path("plain"), data);
        // Both settings are hex text already, which is the form -K and -iv expect. The output is
        // the bare cipher text without a header, so it can be compared byte by byte.
        std::string cmd = "openssl enc -aes-256-ctr -nosalt -K " + appSettings().envelopeKey + " -iv " +
                          appSettings().envelopeCounter + " -in '" + path("plain") + "' -out '" + path("cipher") + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
        return readFile(path("cipher"));
    }
    // The script is put between single quotes for the shell and so must not contain one; double
    // quotes are fine. Input and output go through files, which lets them hold any bytes.
    std::string python(const char* script, const std::string& input) {
        writeFile(path("in"), input);
        std::string cmd = std::string("python3 -c '") + script + "' < '" + path("in") + "' > '" + path("out") + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
        return readFile(path("out"));
    }

    std::string dir_;
    AppSettings saved_;
};

TEST_F(ToolTest, CtrMatchesOpensslAtBlockEdgesAndAcrossCounterCarries) {
    TAVIK_NEED(haveProgram("openssl"), "the openssl command");
    // A null counter leaves the setting as it is. That case has to stay first, because the others
    // overwrite the setting and it is not put back until the test ends.
    struct {
        const char* name;
        const char* counter;  // 32 hex digits
    } counters[] = {
        {"settings counter", nullptr},
        {"last byte carries", "000102030405060708090a0b0c0d0eff"},
        {"carry through several bytes", "0001020304050607ffffffffffffffff"},
        {"all ones wraps to zero", "ffffffffffffffffffffffffffffffff"},
    };
    // Lengths on both sides of the 16-byte block edge, and some long ones. 4096 + 5 bytes are 256
    // full blocks and a part of another, so the counter's last byte runs through its whole range
    // and carries whatever it started from.
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 1000, 4096 + 5};
    for (const auto& c : counters) {
        if (c.counter != nullptr) {
            ASSERT_TRUE(setAppSetting("envelope_counter", c.counter));
        }
        for (size_t n : lengths) {
            std::string plain;
            // The pattern differs from one block to the next (16 * 7 = 112 is no multiple of 256),
            // so blocks that were swapped or repeated would not go unnoticed.
            for (size_t i = 0; i < n; ++i) plain += (char)(i * 7 + 3);
            std::string ours;
            ASSERT_TRUE(AESConvert::encryptString(plain, &ours));
            EXPECT_EQ(hexOf(opensslCtr(plain)), hexOf(ours)) << c.name << ", " << n << " bytes";
            // Works in place on the cipher text. Counter mode XORs the data with a keystream, so
            // applying it a second time gives the plain text back.
            ASSERT_TRUE(AESConvert::decrypt2Data(&ours));
            EXPECT_EQ(plain, ours) << "deciphering is the same operation";
        }
    }
}

TEST_F(ToolTest, SeventeenthByteUsesTheCounterPlusOne) {
    // Same first 16 bytes whatever follows; the 17th byte's keystream is
    // that of the first byte of a message enciphered from counter + 1.
    std::string a(17, 'a');
    std::string ea, eb;
    ASSERT_TRUE(AESConvert::encryptString(a, &ea));
    ASSERT_TRUE(AESConvert::encryptString(a.substr(0, 16), &eb));
    EXPECT_EQ(eb, ea.substr(0, 16));
    unsigned char counter[16];
    ASSERT_TRUE(appSettingHexBytes(appSettings().envelopeCounter, 16, counter));
    // Adds one to the counter as a big-endian number: a byte that wraps to 0 carries into the one
    // before it, and the first that doesn't wrap ends the loop. So 0e ff becomes 0f 00.
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0) break;
    ASSERT_TRUE(setAppSetting("envelope_counter", hexOf(std::string((const char*)counter, 16))));
    std::string ec;
    ASSERT_TRUE(AESConvert::encryptString("a", &ec));
    // Cipher bytes can be compared directly here because both plain bytes are 'a'; with different
    // letters just the keystreams would agree.
    EXPECT_EQ(ec[0], ea[16]);
}

TEST_F(ToolTest, ZlibBlocksAgreeWithPythonBothWays) {
    TAVIK_NEED(haveProgram("python3"), "python3");
    // The Chinese characters take several bytes each in UTF-8, so a length counted in characters
    // would differ from the size in bytes that the block must carry.
    std::string text = "{\"state\":1,\"data\":{\"name\":\"新闻频道\"}}";
    for (int i = 0; i < 50; ++i) text += " repeated guide text |";
    std::string block;
    ASSERT_TRUE(ZlibUtil::CompressWithLengthWithOutData((const unsigned char*)text.data(), text.size(), &block));
    EXPECT_EQ(le32((uint32_t)text.size()), block.substr(0, 4));
    // The script skips the four length bytes; what follows must be an ordinary zlib stream.
    EXPECT_EQ(text, python("import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()[4:]))",
                           block));
    // Builds the block on the other side, with the length packed as a little-endian 32-bit number.
    // Compressed bytes may differ between encoders and levels, so the texts are compared and not
    // the blocks.
    std::string theirs = python(
        "import sys,zlib,struct; d=sys.stdin.buffer.read(); sys.stdout.buffer.write(struct.pack(\"<I\",len(d))+"
        "zlib.compress(d, 9))",
        text);
    std::string back;
    ASSERT_TRUE(ZlibUtil::UnCompressWithLengthWithOutData((const unsigned char*)theirs.data(), theirs.size(), &back));
    EXPECT_EQ(text, back);
}

TEST(EnvelopeTest, EveryModeRoundTrips) {
    // A short text, one with multi-byte characters, and one of 70000 bytes, whose length no longer
    // fits in 16 bits.
    const std::string texts[] = {"{\"a\":1}", "{\"name\":\"中文 名称\",\"list\":[1,2,3]}", std::string(70000, 'x')};
    for (int mode = 0; mode <= 3; ++mode) {
        for (const std::string& text : texts) {
            std::string envelope;
            ASSERT_TRUE(DataUtil::encodeStringWithDataMode(text, mode, &envelope)) << mode;
            EXPECT_EQ(mode, (unsigned char)envelope[0]);
            // Goes through Base64 as well, since the envelope holds arbitrary bytes, among them
            // the NUL that is the mode byte of mode 0.
            std::string b64 = DataUtil::base64EncodeDataToString(envelope);
            std::string bytes, back;
            ASSERT_TRUE(DataUtil::base64DecodeToData(b64, &bytes));
            ASSERT_TRUE(DataUtil::decodeData(bytes, &back)) << mode;
            EXPECT_EQ(text, back) << "mode " << mode;
        }
    }
}

TEST(EnvelopeTest, ModeByteThenPlainCipheredOrZlibBlockPayload) {
    std::string text = "{\"k\":\"v\"}";
    std::string e0, e1, e2, e3, cipher;
    ASSERT_TRUE(DataUtil::encodeStringWithDataMode(text, 0, &e0));
    EXPECT_EQ(std::string(1, '\0') + text, e0);
    ASSERT_TRUE(DataUtil::encodeStringWithDataMode(text, 1, &e1));
    ASSERT_TRUE(AESConvert::encryptString(text, &cipher));
    EXPECT_EQ(std::string(1, '\1') + cipher, e1);
    ASSERT_TRUE(DataUtil::encodeStringWithDataMode(text, 2, &e2));
    // Just the length field is checked here; the stream behind it is covered by the comparison
    // with mode 3 below.
    EXPECT_EQ(le32((uint32_t)text.size()), e2.substr(1, 4));
    ASSERT_TRUE(DataUtil::encodeStringWithDataMode(text, 3, &e3));
    std::string block = e3.substr(1);
    // The mode byte is taken off first: it is not enciphered, and the keystream begins with the
    // byte after it.
    ASSERT_TRUE(AESConvert::decrypt2Data(&block));
    EXPECT_EQ(e2.substr(1), block) << "mode 3 enciphers the whole block, length included";
}

TEST(EnvelopeTest, BuildingRefusesUnknownModesAndStopsAtNul) {
    // Filled beforehand so that the check for emptiness proves that a refusal clears the output.
    std::string out = "stale";
    EXPECT_FALSE(DataUtil::encodeStringWithDataMode("{}", 4, &out));
    EXPECT_FALSE(DataUtil::encodeStringWithDataMode("{}", -1, &out));
    EXPECT_TRUE(out.empty());
    // The size is given because the literal contains a NUL: 7 bytes of JSON, the NUL and 4 bytes
    // of "tail" make 12. What comes back below is the first 7.
    std::string withNul("{\"a\":1}\0tail", 12);
    ASSERT_TRUE(DataUtil::encodeStringWithDataMode(withNul, 2, &out));
    std::string back;
    ASSERT_TRUE(DataUtil::decodeData(out, &back));
    EXPECT_EQ("{\"a\":1}", back);
    ASSERT_TRUE(DataUtil::encodeStringWithDataMode("", 2, &out));
    // An empty text gives the mode byte and a length of 0 with no stream behind it. Building
    // succeeds but reading refuses the result, so an empty text does not survive the round trip in
    // this mode.
    EXPECT_EQ(std::string("\x02\0\0\0\0", 5), out);
    EXPECT_FALSE(DataUtil::decodeData(out, &back)) << "a length of 0 is refused";
}

TEST(EnvelopeTest, MalformedEnvelopesAreRefusedWithoutCrashing) {
    std::string good;
    ASSERT_TRUE(ZlibUtil::CompressWithLengthWithOutData((const unsigned char*)"hello world", 11, &good));
    // The bare zlib stream of an 11-byte text. The cases put other lengths in front of it, and
    // both 10 and 12 must be refused: the stated length has to match exactly.
    std::string stream = good.substr(4);
    std::string garbled = good;
    // Index 6 lies behind the 4 length bytes and the 2-byte zlib header, so the compressed data is
    // damaged while length and header stay valid.
    garbled[6] ^= 0x55;
    // The cases go from outside in: no mode byte, unknown modes, an incomplete length field,
    // impossible lengths, then a damaged or absent stream. In the last but one, deciphering a
    // block that was not enciphered turns its length and stream into noise.
    struct {
        const char* name;
        std::string envelope;
    } cases[] = {
        {"empty", ""},
        {"unknown mode 4", std::string(1, '\4') + "{}"},
        {"unknown mode 255", std::string(1, '\xff') + "{}"},
        {"zlib header of 0 bytes", std::string(1, '\2')},
        {"zlib header of 3 bytes", std::string("\2\5\0\0", 4)},
        {"zlib length 0", std::string(1, '\2') + le32(0) + stream},
        {"zlib length -1", std::string(1, '\2') + le32(0xffffffffu) + stream},
        {"zlib length INT_MIN", std::string(1, '\2') + le32(0x80000000u) + stream},
        {"zlib length INT_MAX", std::string(1, '\2') + le32(0x7fffffffu) + stream},
        {"zlib length just above the cap", std::string(1, '\2') + le32(ZlibUtil::kMaxInflatedLength + 1u) + stream},
        {"zlib length larger than the data", std::string(1, '\2') + le32(12) + stream},
        {"zlib length smaller than the data", std::string(1, '\2') + le32(10) + stream},
        {"zlib stream truncated", std::string(1, '\2') + le32(11) + stream.substr(0, stream.size() - 3)},
        {"zlib stream garbled", std::string(1, '\2') + garbled},
        {"zlib length without stream", std::string(1, '\2') + le32(11)},
        {"mode 3 with a plain block (wrong cipher)", std::string(1, '\3') + good},
        {"mode 3 short", std::string("\3\1", 2)},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_FALSE(DataUtil::decodeData(c.envelope, &out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(EnvelopeTest, CompressionRefusesLengthsItsReaderWouldRefuse) {
    std::string out;
    // The pointer leads to an empty literal while the size claims more than the cap. The size must
    // therefore be refused before any data is read, or the call would run beyond the literal.
    EXPECT_FALSE(ZlibUtil::CompressWithLengthWithOutData((const unsigned char*)"", (size_t)ZlibUtil::kMaxInflatedLength + 1,
                                                         &out));
    // Zero bytes are accepted and give the length field alone, without a stream.
    EXPECT_TRUE(ZlibUtil::CompressWithLengthWithOutData((const unsigned char*)"", 0, &out));
    EXPECT_EQ(std::string(4, '\0'), out);
}

TEST(Base64Test, EncodesWithPaddingAndNoLineBreaks) {
    struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, DataUtil::base64EncodeDataToString(c.bytes));
        std::string back;
        ASSERT_TRUE(DataUtil::base64DecodeToData(c.text, &back)) << c.text;
        EXPECT_EQ(c.bytes, back);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += (char)i;
    // 300 + 256 bytes make 186 groups of three, the last one padded, and so 744 characters. That
    // is far longer than the 64 or 76 at which some encoders break lines.
    std::string text = DataUtil::base64EncodeDataToString(std::string(300, 'x') + all);
    EXPECT_EQ(std::string::npos, text.find('\n'));
    std::string back;
    ASSERT_TRUE(DataUtil::base64DecodeToData(text, &back));
    EXPECT_EQ(std::string(300, 'x') + all, back);
}

TEST(Base64Test, ReadingIsStrict) {
    // Covers white space, missing or misplaced padding, data after the padding and characters
    // outside the standard alphabet, "-" and "_" of the URL variant included. The last entry is
    // read as a C string and ends at its NUL, so it tests "Zg" without padding.
    const char* bad[] = {
        "Zm9v\n",  "Zm9v\r\n", " Zm9v", "Zm 9v", "Zm9", "Zg=", "Z===", "====", "Zg==Zg==", "Zm=v",
        "Zm9v-_==", "Zm9v*A==", "Zg\0=",
    };
    for (const char* text : bad) {
        std::string out = "stale";
        EXPECT_FALSE(DataUtil::base64DecodeToData(text, &out)) << text;
        EXPECT_TRUE(out.empty());
    }
    // Built with an explicit size so that the NUL really reaches the decoder, in place of the
    // first padding character.
    std::string withNul("Zg\0=", 4);
    std::string out;
    EXPECT_FALSE(DataUtil::base64DecodeToData(withNul, &out));
}

TEST(JSONUtilTest, WritesOnlyObjectsAndArraysAndReadsOnlyThose) {
    std::string text;
    Json::Value object;
    object["deviceType"] = "ios";
    ASSERT_TRUE(JSONUtil::JSONStringWithJSONObject(object, &text));
    EXPECT_NE(std::string::npos, text.find('\n')) << "pretty-printed";
    EXPECT_FALSE(JSONUtil::JSONStringWithJSONObject(Json::Value("text"), &text));
    EXPECT_FALSE(JSONUtil::JSONStringWithJSONObject(Json::Value(5), &text));
    Json::Value nan;
    // JSON has no notation for NaN, so the writer must refuse the value even though it sits inside
    // an object.
    nan["x"] = std::nan("");
    EXPECT_FALSE(JSONUtil::JSONStringWithJSONObject(nan, &text));

    std::vector<std::string> lines;
    // The sink refers to the local vector and is shared by the process. Use no ASSERT until it is
    // removed below: an early return would leave it writing to a vector that is gone.
    SystemLog::setSink([&](const std::string& l) { lines.push_back(l); });
    Json::Value out;
    EXPECT_TRUE(JSONUtil::JSONObjectWithJSONData("{\"a\":[1]}", &out));
    EXPECT_TRUE(JSONUtil::JSONObjectWithJSONData("[1,2]", &out));
    EXPECT_FALSE(JSONUtil::JSONObjectWithJSONData("{\"a\":", &out));
    EXPECT_TRUE(lines.empty()) << "a parse error is not the top-level message";
    EXPECT_FALSE(JSONUtil::JSONObjectWithJSONData("42", &out));
    // Must be refused by a limit on depth; a reader that recursed 100000 levels could exhaust the
    // stack.
    EXPECT_FALSE(JSONUtil::JSONObjectWithJSONData(std::string(100000, '['), &out));
    EXPECT_FALSE(JSONUtil::JSONObjectWithJSONData("{} trailing", &out));
    SystemLog::setSink(nullptr);
    // Of the inputs refused above, just "42" logs the message: it is valid JSON with the wrong
    // kind of top-level value. The others are parse errors, which are left to the caller to
    // report.
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("An error happened while deserializing the JSON data."));
}

// An escaped surrogate without its partner is read as U+FFFD; everything
// else of the text, a proper pair included, is read as it was.
TEST(JSONUtilTest, UnpairedSurrogateEscapesBecomeTheReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    // In "two highs" the first surrogate has no partner, while the second and the low one form
    // U+10FC00, which is F4 8F B0 80 in UTF-8. The reader must therefore not pair up two high ones
    // and lose the valid pair behind them.
    struct {
        const char* name;
        std::string json;
        std::string name0;  // the first channel's name as read
    } cases[] = {
        {"high then a letter", R"({"n":"News\ud800One"})", "News" + fffd + "One"},
        {"high at the end", R"({"n":"News\uD800"})", "News" + fffd},
        {"high then a plain escape", R"({"n":"\ud800\u0041"})", fffd + "A"},
        {"two highs", R"({"n":"\ud800\udbff\udc00"})", fffd + "\xF4\x8F\xB0\x80"},
        {"low alone", R"({"n":"a\udc00b"})", "a" + fffd + "b"},
        {"a pair stays", R"({"n":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {"an escaped backslash is no escape", R"({"n":"\\ud800"})", "\\ud800"},
        {"outside strings nothing changes", R"({"n":"x", "k\ud800":"\"\ud800"})", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value v;
        std::string error;
        ASSERT_TRUE(JSONUtil::JSONObjectWithJSONData(c.json, &v, &error)) << error;
        EXPECT_EQ(c.name0, v["n"].asString());
    }
    // Keys and other members are repaired alike, and nothing else moves.
    Json::Value v;
    // In "pad" the backslash itself is escaped, so the six characters after it are plain text and
    // must not be read as the letter A.
    ASSERT_TRUE(JsonText::parse(R"({"k\ud800":"\"\ud800", "pad": " \\u0041 \t"})", &v));
    EXPECT_EQ("\"" + fffd, v["k" + fffd].asString());
    EXPECT_EQ(" \\u0041 \t", v["pad"].asString());
    const std::string text = R"({"k\ud800":"\"\ud800\\ud800"})";
    // Offsets point at the backslash of the escape: 3 in the key and 14 in the value, right after
    // the escaped quote. The last ud800 follows an escaped backslash and is not listed.
    EXPECT_EQ(std::vector<size_t>({3, 14}), JsonText::loneSurrogates(text.data(), text.data() + text.size()));
}

// A reply that is not JSON says what is wrong and where.
TEST(JSONUtilTest, AParseErrorNamesItsCauseAndPlace) {
    // Columns count from 1. In the first case column 10 is the brace where a value was due; in the
    // second, column 7 is the opening quote of the string and not the bad escape inside it.
    struct {
        std::string json;
        std::string said;
    } cases[] = {
        {"{\"a\": [1,}", "Line 1, Column 10"},
        {"{\"a\": \"\\x\"}", "Line 1, Column 7"},
        {"{\"a\": 1}\n  trailing", "Line 2, Column 3"},
        {std::string(300, '['), "nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 20));
        Json::Value v;
        std::string error;
        EXPECT_FALSE(JsonText::parse(c.json, &v, &error));
        // The place must open the message. Further wording may follow it, but without a line
        // break, so that the error fits on one line.
        EXPECT_EQ(0u, error.find(c.said)) << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << error;
    }
}

}  // namespace
