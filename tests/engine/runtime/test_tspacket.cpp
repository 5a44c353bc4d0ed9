// TsPacket on hand-made packets (header fields, adaptation and pointer
// fields, lengths that point past the packet) and on a clip made by ffmpeg,
// whose PAT, PMT PID and stream PIDs must match what ffprobe reports.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runcommand.h"
#include "tspacket.h"

namespace {

// A packet from hex text (blanks ignored), filled up to 188 bytes with 0xff.
std::vector<unsigned char> packet(const std::string& hex) {
    std::vector<unsigned char> p;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        p.push_back((unsigned char)strtol(digits.substr(i, 2).c_str(), nullptr, 16));
    }
    p.resize(kTsPacketSize, 0xff);
    return p;
}

TEST(TsPacket, ReadsHeaderFields) {
    std::vector<unsigned char> p = packet(
        "47"     // sync
        "41 00"  // error 0, unit start 1, priority 0, PID 0x100
        "35");   // scrambling 0, adaptation field control 3, continuity 5
    TsPacket ts;
    ts.setData(p.data());
    EXPECT_TRUE(ts.isSync());
    EXPECT_EQ(1, ts.getPayloadUnitStart());
    EXPECT_EQ(0x100, ts.getPid());
    EXPECT_EQ(3, ts.getAdaptationFieldControl());
    EXPECT_EQ(p.data() + 4, ts.getPayload());

    p[0] = 0x46;
    EXPECT_FALSE(ts.isSync());
}

TEST(TsPacket, SetPidKeepsErrorUnitStartAndPriorityBits) {
    const int kHighBits[] = {0x00, 0x20, 0x40, 0x80, 0xe0};
    const int kPids[] = {0, 0x11, 0x100, 0x1abc, 0x1fff};
    for (int high : kHighBits) {
        for (int pid : kPids) {
            std::vector<unsigned char> p = packet("47 1f ff 10");  // PID 0x1fff, payload only
            p[1] = (unsigned char)(high | 0x1f);
            TsPacket ts;
            ts.setData(p.data());
            ts.setPid(pid);
            EXPECT_EQ(pid, ts.getPid());
            EXPECT_EQ(high, p[1] & 0xe0) << "pid " << pid;
            EXPECT_EQ(0x10, p[3]);
        }
    }
}

struct SectionCase {
    const char* what;
    const char* hex;
    int offset;         // of the section in the packet; -1: none
    int pointerAt = 0;  // when set, a pointer_field 0 is written at this byte
};

// Adaptation field and pointer field lengths are stream data: any value
// that would put the section at or past byte 188 must give null.
const SectionCase kSectionCases[] = {
    {"payload only, pointer 0",
     "47 40 00 10"  // PID 0, unit start; control 1
     "00"           // pointer_field 0
     "00 b0 0d",    // table_id 0 (PAT), section_length 13
     5},
    {"payload only, pointer skips 3 bytes",
     "47 40 00 10"
     "03 aa bb cc"  // pointer_field 3, tail of the previous section
     "02",          // table_id 2
     8},
    {"adaptation field then pointer field",
     "47 40 00 30"            // control 3
     "07 10 00 00 00 00 7e 00"  // adaptation_field_length 7, flags, PCR (6 bytes)
     "02 ee ee"               // pointer_field 2 and two stuffing bytes
     "02",
     15},
    {"empty adaptation field",
     "47 40 00 30"
     "00"  // adaptation_field_length 0
     "00"  // pointer_field 0
     "00",
     6},
    {"section starts on the last byte",
     "47 40 00 30"
     "b5",  // adaptation_field_length 181: pointer field at byte 186
     187,
     186},
    {"adaptation field reaches the end",
     "47 40 00 30"
     "b6",  // adaptation_field_length 182: pointer field would be byte 187, section byte 188
     -1},
    {"adaptation field past the end",
     "47 40 00 30"
     "ff",  // adaptation_field_length 255
     -1},
    {"pointer field reaches the end",
     "47 40 00 10"
     "b7",  // pointer_field 183: section at byte 188
     -1},
    {"pointer field past the end",
     "47 40 00 10"
     "ff",
     -1},
    {"adaptation and pointer fields add up past the end",
     "47 40 00 30"
     "64",  // adaptation_field_length 100; pointer_field (byte 105) is 0xff filler
     -1},
    {"adaptation field only, no payload",
     "47 40 00 20"  // control 2
     "00 00",
     -1},
    {"reserved control value",
     "47 40 00 00"  // control 0
     "00 00",
     -1},
};

TEST(TsPacket, GetSectionSkipsAdaptationAndPointerFieldsWithinThePacket) {
    for (const SectionCase& c : kSectionCases) {
        std::vector<unsigned char> p = packet(c.hex);
        if (c.pointerAt > 0) p[c.pointerAt] = 0x00;
        TsPacket ts;
        ts.setData(p.data());
        int room = -1;
        unsigned char* section = ts.getSection(&room);
        if (c.offset < 0) {
            EXPECT_EQ(nullptr, section) << c.what;
            EXPECT_EQ(0, room) << c.what;
        } else {
            EXPECT_EQ(p.data() + c.offset, section) << c.what;
            EXPECT_EQ(kTsPacketSize - c.offset, room) << c.what;
            EXPECT_EQ(section, ts.getSection()) << c.what;
        }
    }
}

TEST(TsPacket, CopyOfOwnStorageViewsItsOwnBytes) {
    TsPacket a;
    a.getData()[0] = 0x47;
    a.setPid(0x123);
    TsPacket b(a);
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_EQ(0x123, b.getPid());
    b.setPid(0x456);
    EXPECT_EQ(0x123, a.getPid());

    std::vector<unsigned char> p = packet("47 00 42 10");
    TsPacket view;
    view.setData(p.data());
    TsPacket c;
    c = view;
    EXPECT_EQ(p.data(), c.getData());
}

// ---- A real clip -------------------------------------------------------

struct ProgramInfo {
    int pmtPid = -1;
    std::set<int> streamPids;
};

int sectionLength(const unsigned char* s) { return ((s[1] & 0x0f) << 8) | s[2]; }

// Programs of a PAT section: program number -> PMT PID (the network PID,
// program 0, is left out).
std::map<int, int> readPat(const unsigned char* s, int room) {
    std::map<int, int> programs;
    int end = 3 + sectionLength(s) - 4;  // the CRC closes the section
    if (s[0] != 0x00 || end > room) return programs;
    for (int i = 8; i + 4 <= end; i += 4) {
        int number = (s[i] << 8) | s[i + 1];
        int pid = ((s[i + 2] & 0x1f) << 8) | s[i + 3];
        if (number != 0) programs[number] = pid;
    }
    return programs;
}

std::set<int> readPmtStreams(const unsigned char* s, int room) {
    std::set<int> pids;
    int end = 3 + sectionLength(s) - 4;
    if (s[0] != 0x02 || end > room) return pids;
    int i = 12 + (((s[10] & 0x0f) << 8) | s[11]);
    while (i + 5 <= end) {
        pids.insert(((s[i + 1] & 0x1f) << 8) | s[i + 2]);
        i += 5 + (((s[i + 3] & 0x0f) << 8) | s[i + 4]);
    }
    return pids;
}

class TsClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dirTemplate[] = "/tmp/tsclip-XXXXXX";
        dir_ = mkdtemp(dirTemplate) ? dirTemplate : "";
        clip_ = dir_ + "/out.ts";
        runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 "
                   "-f lavfi -i sine=duration=1 -t 1 -c:v mpeg2video -c:a mp2 -f mpegts '" +
                   clip_ + "' 2>&1");
    }
    static void TearDownTestSuite() { runCommand("rm -rf '" + dir_ + "'"); }

    static std::string dir_;
    static std::string clip_;
};

std::string TsClipTest::dir_;
std::string TsClipTest::clip_;

TEST_F(TsClipTest, FindsPatPmtAndStreamPidsThatFfprobeReports) {
    std::ifstream in(clip_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0u) << "ffmpeg made no clip";
    ASSERT_EQ(0u, bytes.size() % kTsPacketSize);

    std::map<int, ProgramInfo> found;  // program number -> PMT and streams
    bool sawPat = false;
    TsPacket ts;
    for (size_t at = 0; at < bytes.size(); at += kTsPacketSize) {
        ts.setData((unsigned char*)&bytes[at]);
        ASSERT_TRUE(ts.isSync()) << "packet at " << at;
        if (!ts.getPayloadUnitStart()) continue;
        int room = 0;
        unsigned char* s = ts.getSection(&room);
        if (ts.getPid() == 0 && s != nullptr) {
            sawPat = true;
            for (auto& entry : readPat(s, room)) found[entry.first].pmtPid = entry.second;
            continue;
        }
        for (auto& entry : found) {
            if (entry.second.pmtPid == ts.getPid() && s != nullptr) {
                std::set<int> pids = readPmtStreams(s, room);
                entry.second.streamPids.insert(pids.begin(), pids.end());
            }
        }
    }
    ASSERT_TRUE(sawPat);

    Json::Value probe;
    std::istringstream json(
        runCommand("ffprobe -v error -show_programs -show_streams -of json '" + clip_ + "'"));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), json, &probe, nullptr));
    const Json::Value& programs = probe["programs"];
    ASSERT_FALSE(found.empty());
    ASSERT_EQ(found.size(), programs.size());
    for (const Json::Value& program : programs) {
        int number = program["program_num"].asInt();
        ASSERT_TRUE(found.count(number)) << "program " << number;
        EXPECT_EQ(program["pmt_pid"].asInt(), found[number].pmtPid);
        std::set<int> expected;
        for (const Json::Value& stream : program["streams"]) {
            expected.insert((int)strtol(stream["id"].asCString(), nullptr, 16));
        }
        EXPECT_EQ(2u, expected.size());
        EXPECT_EQ(expected, found[number].streamPids);
    }
}

}  // namespace
