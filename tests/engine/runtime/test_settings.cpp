/*
 * Checks how engine settings are read from text, judged and reported, and which files the reader
 * accepts. Text goes from a temporary file through ConfigFile to a callback that gets one name and
 * value at a time; for engine settings each value then has to pass the rule of its setting before
 * it lands in the object engineSettings() returns. That object is shared by the whole process, so
 * the fixture saves it before a test and puts it back afterwards. Refusals are observed through
 * captured stderr. The ConfigFileTest cases pass their own callback and leave the settings alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "configfile.h"
#include "enginesettings.h"
#include "monotonic.h"
#include "settingsdoc.h"
#include "testfiles.h"

namespace {

// Keeps each test's changes to the shared settings and the environment from reaching the next
// test.
class EngineSettingsTest : public ::testing::Test {
protected:
    // Takes a full copy, not a reference: the tests write through engineSettings(), and a
    // reference would change along with it.
    void SetUp() override { saved_ = engineSettings(); }
    void TearDown() override {
        engineSettings() = saved_;
        // The environment outlives a test, so a path left here would steer a later
        // loadEngineSettings() in the same process.
        unsetenv("TAVIK_ENGINE_CONFIG");
    }
    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file, so the text is complete on disk before the path is returned.
    std::string writeFile(const std::string& text) {
        std::string path = uniqueTempPath("engine-settings-test") + ".conf";
        std::ofstream(path) << text;
        return path;
    }
    EngineSettings saved_;
};

TEST_F(EngineSettingsTest, FileFromEnvironmentOverridesDefaults) {
    // Blanks around a name and value are dropped, and "=" needs none beside it. The last two lines
    // are deliberately bad: neither may stop the load or undo the settings above them.
    std::string path = writeFile(
        "# test servers\n"
        "  http_port = 18000  \n"
        "resolv_conf=/tmp/resolv.test\n"
        "\n"
        "not a setting line\n"
        "no_such_setting = 1\n");
    setenv("TAVIK_ENGINE_CONFIG", path.c_str(), 1);
    ASSERT_TRUE(loadEngineSettings());
    EXPECT_EQ(18000, engineSettings().httpPort);
    EXPECT_EQ("/tmp/resolv.test", engineSettings().resolvConf);
    // A setting the file does not mention keeps the value it had.
    EXPECT_EQ("127.0.0.1", engineSettings().httpBindAddress);
}

// A path named in the environment must be readable: the load reports failure instead of quietly
// going on with the defaults.
TEST_F(EngineSettingsTest, MissingFileIsReported) {
    setenv("TAVIK_ENGINE_CONFIG", "/nonexistent/tavik.conf", 1);
    EXPECT_FALSE(loadEngineSettings());
}

// Each setting takes only the values of its range; a refused value leaves
// the setting as it was.
TEST_F(EngineSettingsTest, TakesOnlyValuesInTheSettingsRange) {
    // Numbers may be decimal or hex: 0x1f90 is 8080. The oversized ports fail at different widths:
    // 65536 is one past 16 bits, 99999999999 does not fit 32 bits, and the 23-digit one does not
    // fit 64, so a parser that wraps or truncates would be caught.
    struct Case {
        const char* name;
        std::string value;
        bool ok;
    } cases[] = {
        {"http_port", "8080", true},
        {"http_port", "0x1f90", true},
        {"http_port", "0", true},  // a free port
        {"http_port", "80a", false},
        {"http_port", "", false},
        {"http_port", "65536", false},
        {"http_port", "99999999999", false},
        {"http_port", "99999999999999999999999", false},
        {"http_header_timeout_ms", "0", false},  // every request would be dropped
        {"http_header_timeout_ms", "999", false},
        {"http_header_timeout_ms", "1000", true},
        {"source_start_rate", "-1", false},
        {"source_max_rate", "-64", false},
        {"source_copies", "-1", false},
        {"source_copies", "0", false},
        {"source_copies", "3", true},
        {"peer_max_requests", "65", false},  // a session has 64 slots
        {"early_report", "2", false},
        {"scheduling", "classic", true},
        {"scheduling", "swarm", true},
        {"scheduling", "clasic", false},
        {"scheduling", "Swarm", false},
        {"scheduling", "", false},
        {"http_bind", "", true},  // every address
        {"http_bind", "0.0.0.0", true},
        {"http_bind", "localhost", false},
        {"http_bind", "127.0.0.256", false},
        {"engine_key", "0123456789abcdef", true},
        {"engine_key", "0123456789abcdefX", false},  // past the 16 bytes of the key
        {"key_constant_1", "123456789", false},
        {"clip_server_host", std::string(32, 'h'), false},
        {"token_marker", "0xffffffff", true},
        {"token_marker", "0x100000000", false},
        {"token_marker", "-1", false},
        {"key_marker", "256", false},
        {"nonsense", "1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ok, setEngineSetting(c.name, c.value)) << c.name << "=" << c.value;
        // Undoes an accepted value before the next case, and leaves the checks after the loop
        // starting from the saved settings.
        engineSettings() = saved_;
    }
    ASSERT_TRUE(setEngineSetting("token_marker", "0xffffffff"));
    // The cast compares the 32 bits as unsigned, so a field that holds them as -1 matches too.
    EXPECT_EQ(0xffffffffu, (uint32_t)engineSettings().tokenMarker);
    ASSERT_FALSE(setEngineSetting("http_header_timeout_ms", "0"));
    EXPECT_EQ(10000, engineSettings().httpHeaderTimeoutMs);
    ASSERT_FALSE(setEngineSetting("scheduling", "clasic"));
    EXPECT_EQ("swarm", engineSettings().scheduling);
}

// A control character in a text value (a file of binary junk) is refused.
TEST_F(EngineSettingsTest, RefusesControlCharactersInText) {
    // The literal is split because a hex escape takes every hex digit that follows: "\x01b" would
    // be the single character 0x1b.
    EXPECT_FALSE(setEngineSetting("log_dir", std::string("/tmp/a\x01" "b")));
    EXPECT_FALSE(setEngineSetting("clip_server_host", std::string("127.0.0.1\x7f")));
    EXPECT_TRUE(engineSettings().logDir.empty());
}

// docs/settings.md lists every setting the table holds and no other, with
// its compiled default and whether it is secret.
TEST_F(EngineSettingsTest, DocsListEverySettingWithItsDefaultAndSecrecy) {
    std::vector<CodeSetting> code;
    for (const EngineSettingInfo& info : engineSettingNames()) code.push_back({info.name, info.secret, info.defaultText});
    // The result is a text of all differences, empty when document and table agree, so a failure
    // prints what to correct.
    std::string problems = settingsDocProblems(TAVIK_SOURCE_DIR "/docs/settings.md", "Engine settings", code);
    EXPECT_TRUE(problems.empty()) << problems;
}

// A default outside its own setting's range could never be written back
// from a file.
TEST_F(EngineSettingsTest, EveryCompiledDefaultIsInItsOwnRange) {
    for (const EngineSettingInfo& info : engineSettingNames()) {
        // Works on a copy, since real line breaks must become a backslash and an "n" to fit on one
        // line of a file. The replacement holds no line break itself, so the search ends.
        std::string value = info.defaultText;
        // A file writes the key's line breaks as "\n".
        for (size_t at; (at = value.find('\n')) != std::string::npos;) value.replace(at, 1, "\\n");
        EXPECT_TRUE(setEngineSetting(info.name, value)) << info.name << " = " << value;
    }
}

// Reports name the file, the line and the setting; a secret's value is never
// shown, and junk is shown escaped.
TEST_F(EngineSettingsTest, FileReportsNameFileLineAndSetting) {
    // Seven bad lines come before one good one, which shows that reading goes on to the end after
    // each refusal.
    std::string path = writeFile(
        "http_header_timeout_ms = 0\n"
        "source_start_rate = -5\n"
        "scheduling = clasic\n"
        "shceduling = classic\n"
        "engine_key = SECRET-VALUE-much-too-long\n"
        "\x01\x02\xff junk = \x1b[31m\n"
        "junk without equals \x1b[2J\n"
        "http_port = 18000\n");
    ::testing::internal::CaptureStderr();
    // Refused lines do not make the load fail; only the reports tell of them.
    ASSERT_TRUE(loadEngineSettingsFile(path));
    std::string out = ::testing::internal::GetCapturedStderr();
    // Each entry starts at the colon after the file name, because the search below puts the path
    // in front. The secret's entry stops at "refused".
    const char* expected[] = {
        ":1: http_header_timeout_ms = 0 refused: a whole number from 1000 to 600000 expected; it stays 10000",
        ":2: source_start_rate = -5 refused: a whole number from 1 to 100000 expected; it stays 64",
        ":3: scheduling = clasic refused: one of classic, swarm expected; it stays \"swarm\"",
        ":4: unknown setting 'shceduling', skipped",
        ":5: engine_key = (secret) refused",
        ":6: unknown setting '\\x01\\x02\\xff junk', skipped",
        ":7: not a \"name = value\" line, skipped",
    };
    for (const char* e : expected) EXPECT_NE(std::string::npos, out.find(path + e)) << e << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("SECRET-VALUE")) << out;
    // Looks for the raw escape byte; the same byte spelled out as the text \x1b is allowed.
    EXPECT_EQ(std::string::npos, out.find('\x1b')) << "a terminal escape reached stderr";
    EXPECT_EQ(18000, engineSettings().httpPort);
    EXPECT_EQ(10000, engineSettings().httpHeaderTimeoutMs);
    EXPECT_EQ("swarm", engineSettings().scheduling);
}

// A file of nothing but problems gets a bounded report.
TEST_F(EngineSettingsTest, ReportOfAJunkFileIsBounded) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "junk_" + std::to_string(i) + " = 1\n";
    std::string path = writeFile(text);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(loadEngineSettingsFile(path));
    std::string out = ::testing::internal::GetCapturedStderr();
    // One line per shown report plus a closing summary. With 5000 bad lines and 4980 counted as
    // not shown, 20 are shown and the output has 21 lines.
    EXPECT_EQ(ConfigFile::kMaxReports + 1, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_NE(std::string::npos, out.find("4980 more lines with problems not shown")) << out;
}

// Whatever stands in the file's place, the reader answers at once: only
// regular text files of at most 1 MiB are read.
TEST(ConfigFileTest, ReadsOnlyRegularTextFilesWithoutWaiting) {
    std::string dir = uniqueTempPath("configfile-kinds");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    std::string fifo = dir + "/fifo", big = dir + "/big", nul = dir + "/nul", ok = dir + "/ok";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // truncate() needs an existing file. It then stretches it to one byte over the limit without
    // writing the contents.
    std::ofstream(big) << "";
    ASSERT_EQ(0, truncate(big.c_str(), ConfigFile::kMaxBytes + 1));
    // The length is given because a string built from the bare literal would end at the NUL, after
    // 13 characters, and the file would hold plain text.
    std::ofstream(nul) << std::string("http_port = 1\0\n", 15);
    std::ofstream(ok) << "http_port = 1\n";
    struct Case {
        std::string path;
        const char* reason;  // empty: read
    } cases[] = {
        {"/dev/zero", "a character device, not a regular file"},
        {fifo, "a FIFO, not a regular file"},
        {dir, "a directory, not a regular file"},
        {big, "larger than 1048576 bytes"},
        {nul, "not a text file (it holds a NUL byte)"},
        {dir + "/missing", "No such file or directory"},
        {ok, ""},
    };
    for (const Case& c : cases) {
        int lines = 0;
        ::testing::internal::CaptureStderr();
        int64_t start = monotonicMs();
        bool read = ConfigFile::load(c.path, [&](const std::string&, const std::string&, std::string*) {
            lines++;
            return ConfigFile::TAKEN;
        });
        int64_t took = monotonicMs() - start;
        std::string out = ::testing::internal::GetCapturedStderr();
        // Opening a FIFO that has no writer normally blocks, and /dev/zero never ends, so a reader
        // that did not look at the file type first would hang here.
        EXPECT_LT(took, 1000) << c.path;
        if (*c.reason == '\0') {
            EXPECT_TRUE(read) << c.path << ": " << out;
            EXPECT_EQ(1, lines);
            continue;
        }
        EXPECT_FALSE(read) << c.path;
        // A refused file hands over nothing, not even the sound setting that stands before the NUL
        // byte.
        EXPECT_EQ(0, lines) << c.path;
        EXPECT_NE(std::string::npos, out.find("config: " + c.path + ": not read: " + c.reason)) << out;
    }
    // rmdir() removes only an empty directory, so the files go first.
    for (const std::string& f : {fifo, big, nul, ok}) unlink(f.c_str());
    rmdir(dir.c_str());
}

TEST(ConfigFileTest, ValueMayHoldEqualsSign) {
    std::string got;
    // The line is split at the first "=", so later ones belong to the value.
    ConfigFile::parse("key = a=b\n", "inline", [&](const std::string& n, const std::string& v, std::string*) {
        got = n + "|" + v;
        return ConfigFile::TAKEN;
    });
    EXPECT_EQ("key|a=b", got);
}

// A UTF-8 byte-order mark that an editor put before the first line is
// dropped; the same bytes anywhere else stay in the line, where the sink
// sees them (and judges the name or value).
TEST(ConfigFileTest, ByteOrderMarkIsSkippedOnlyAtTheVeryStart) {
    const std::string bom = "\xEF\xBB\xBF";
    // With the mark twice at the start only the first is dropped, and the second becomes part of
    // the name. An incomplete mark is kept whole. A text of the mark alone gives the sink no line.
    struct Case {
        const char* what;
        std::string text;
        std::string lines;  // what the sink was given: "name|value" per line, ";" between
    } cases[] = {
        {"before the first setting", bom + "http_port = 1\nsource_copies = 2\n", "http_port|1;source_copies|2"},
        {"before blanks", bom + "  http_port = 1\n", "http_port|1"},
        {"before a comment", bom + "# settings\r\nhttp_port = 1\r\n", "http_port|1"},
        {"alone", bom, ""},
        {"before the second line", "http_port = 1\n" + bom + "source_copies = 2\n",
         "http_port|1;" + bom + "source_copies|2"},
        {"twice at the start", bom + bom + "http_port = 1\n", bom + "http_port|1"},
        {"in a value", "log_dir = " + bom + "/tmp\n", "log_dir|" + bom + "/tmp"},
        {"its first two bytes only", "\xEF\xBB" "http_port = 1\n", "\xEF\xBBhttp_port|1"},
    };
    for (const Case& c : cases) {
        std::string got;
        ::testing::internal::CaptureStderr();
        ConfigFile::parse(c.text, "inline", [&](const std::string& n, const std::string& v, std::string*) {
            // Joins all calls into one string, such as "http_port|1;source_copies|2", so one
            // comparison covers the names, values, order and number of lines.
            got += (got.empty() ? "" : ";") + n + "|" + v;
            return ConfigFile::TAKEN;
        });
        std::string reports = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.lines, got) << c.what;
        EXPECT_EQ("", reports) << c.what;  // every line a setting, comment or blank
    }
}

}  // namespace
