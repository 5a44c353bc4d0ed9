/*
 * Tests for device facts, resource lookup, link opening, settings and logging, run against the
 * real process rather than against mocks. Much of what they touch is shared by the whole process:
 * the app clock, the environment variables, the settings object, the bundle's folder and the log
 * sink. A test that replaces one of these puts it back before it ends, by hand, through a scope
 * guard or in a fixture's TearDown, because the next test in the same process would otherwise
 * inherit it. Most cases sit in tables, and the text streamed after a check tells which row
 * failed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "appsettings.h"
#include "bundle.h"
#include "deviceinfo.h"
#include "manualclock.h"
#include "settingsdoc.h"
#include "systemlog.h"
#include "testfiles.h"
#include "urlopener.h"
#include "zoneguard.h"

namespace {

// A UTC instant from its fields.
time_t utc(int y, int mo, int d, int h, int mi) {
    // timegm reads the fields as UTC whatever TZ says, while mktime would shift them by the local
    // zone. The instants in the tables are therefore the same on every machine.
    struct tm f = calendarFields(y, mo, d, h, mi);
    return timegm(&f);
}

TEST(DeviceInfoTest, Md5MatchesTheRfcVectorsInUppercaseHex) {
    struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // The 80-digit input is longer than one 64-byte MD5 block, so it also exercises carrying state
    // from one block to the next. The empty input hashes padding alone.
    for (const auto& c : cases) EXPECT_EQ(c.digest, DeviceInfo::md5Hex(c.input)) << c.input;
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", DeviceInfo::md5Hex("abc", false));
}

TEST(DeviceInfoTest, UptimeCountsSuspendAndReportsAnUnreadableClock) {
    ManualClock clock;
    setAppClock(&clock);
    int64_t before = DeviceInfo::uptimeSeconds();
    // The manual clock counts in milliseconds: 3600 * 1000 is one hour, which must show up as 3600
    // more seconds of uptime.
    clock.suspend(3600 * 1000);
    EXPECT_EQ(before + 3600, DeviceInfo::uptimeSeconds());
    clock.setBootUnavailable(true);
    EXPECT_EQ(-1, DeviceInfo::uptimeSeconds());
    // The clock is a local variable, so it has to be unregistered before the test returns and its
    // address goes stale.
    setAppClock(nullptr);
}

TEST(DeviceInfoTest, UptimeAgreesWithTheKernelsCount) {
    std::ifstream in("/proc/uptime");
    double kernel = 0;
    ASSERT_TRUE(in >> kernel);
    int64_t ours = DeviceInfo::uptimeSeconds();
    // The kernel's figure is a fraction cut to whole seconds and was read slightly earlier than
    // ours. With 100.9 in the file, anything from 98 to 160 passes, which leaves room for rounding
    // and a slow machine.
    EXPECT_GE(ours, (int64_t)kernel - 2);
    EXPECT_LE(ours, (int64_t)kernel + 60);
}

// POSIX zone strings count hours west of Greenwich, so the sign flips: CST-8 is GMT+8 and NST3:30
// is GMT-3:30. The CET rule runs summer time from the last Sunday of March to the last Sunday of
// October, hence +1 in January and +2 in July.
TEST(DeviceInfoTest, GmtOffsetAbbreviationFollowsTheZoneAndItsSummerTime) {
    struct {
        const char* zone;
        time_t when;
        const char* expected;
    } cases[] = {
        {"UTC0", utc(2015, 3, 8, 12, 0), "GMT"},
        {"CST-8", utc(2015, 3, 8, 12, 0), "GMT+8"},
        {"IST-5:30", utc(2015, 3, 8, 12, 0), "GMT+5:30"},
        {"NST3:30", utc(2015, 3, 8, 12, 0), "GMT-3:30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2015, 1, 15, 12, 0), "GMT+1"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2015, 7, 15, 12, 0), "GMT+2"},
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(c.expected, DeviceInfo::gmtOffsetAbbreviation(c.when)) << c.zone;
    }
}

TEST(DeviceInfoTest, TimeZoneNameComesFromTz) {
    // The leading colon is legal TZ syntax for a zone file and must not appear in the reported
    // name.
    ZoneGuard zone(":Europe/Berlin");
    EXPECT_EQ("Europe/Berlin", DeviceInfo::timeZoneName());
}

TEST(DeviceInfoTest, ModelAndOsVersionAreReported) {
    EXPECT_FALSE(DeviceInfo::modelIdentifier().empty());
    EXPECT_FALSE(DeviceInfo::osVersion().empty());
}

// Chinese is mapped by script: CN, SG and no region give zh-Hans, TW and MO give zh-Hant, while HK
// keeps its region. Other locales lose their encoding or modifier and take a hyphen. C and POSIX
// name no language, so their tag is empty.
TEST(DeviceInfoTest, LocalesBecomeLanguageTags) {
    struct {
        const char* locale;
        const char* tag;
    } cases[] = {
        {"zh_CN.UTF-8", "zh-Hans"}, {"zh_SG", "zh-Hans"}, {"zh", "zh-Hans"},  {"zh_TW.UTF-8", "zh-Hant"},
        {"zh_MO", "zh-Hant"},       {"zh_HK.UTF-8", "zh-HK"}, {"en_GB@euro", "en-GB"}, {"fr_FR.UTF-8", "fr-FR"},
        {"de", "de"},               {"C", ""},               {"POSIX", ""},         {"C.UTF-8", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tag, DeviceInfo::languageTagForLocale(c.locale)) << c.locale;
}

TEST(DeviceInfoTest, PreferredLanguagesTakeLanguageListThenLocale) {
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[4];
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = getenv(names[i]);
        // Whether a variable existed is kept apart from its text, since one set to an empty string
        // must come back as set, not as missing.
        had[i] = v != nullptr;
        // The text is copied before unsetenv, because getenv's pointer refers to the environment
        // itself.
        if (had[i]) saved[i] = v;
        unsetenv(names[i]);
    }
    EXPECT_EQ(std::vector<std::string>{"en"}, DeviceInfo::preferredLanguages());
    setenv("LANG", "zh_TW.UTF-8", 1);
    EXPECT_EQ(std::vector<std::string>{"zh-Hant"}, DeviceInfo::preferredLanguages());
    setenv("LANGUAGE", "zh_CN:en_US:zh_CN", 1);
    // The second zh_CN is dropped as a duplicate, and the tag from LANG follows the list.
    EXPECT_EQ((std::vector<std::string>{"zh-Hans", "en-US", "zh-Hant"}), DeviceInfo::preferredLanguages());
    // LC_ALL outranks LANG and C yields no tag, so zh-Hant disappears while the LANGUAGE entries
    // stay.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ((std::vector<std::string>{"zh-Hans", "en-US"}), DeviceInfo::preferredLanguages());
    for (int i = 0; i < 4; ++i) {
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

TEST(BundleTest, ResourcesComeFromTheChosenFolderAndNamesCannotLeaveIt) {
    char pattern[] = "/tmp/tavik-bundle-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string dir = pattern;
    std::ofstream(dir + "/lang.en.json") << "{}";
    Bundle& bundle = Bundle::main();
    bundle.setResourceDir(dir);
    EXPECT_EQ(dir + "/lang.en.json", bundle.pathForResource("lang.en", "json"));
    EXPECT_EQ("", bundle.pathForResource("lang.fr", "json"));
    // A refused name gets the same answer as a missing file, an empty path. The rows try a parent
    // step, a leading dot, a slash in the extension and an empty name.
    EXPECT_EQ("", bundle.pathForResource("../etc/passwd", ""));
    EXPECT_EQ("", bundle.pathForResource(".hidden", "json"));
    EXPECT_EQ("", bundle.pathForResource("lang.en", "json/x"));
    EXPECT_EQ("", bundle.pathForResource("", "json"));
    bundle.setResourceDir("");
    EXPECT_NE(dir, bundle.resourceDir());
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
}

TEST(BundleTest, VersionsComeFromTheBuild) {
    EXPECT_FALSE(Bundle::shortVersion().empty());
    EXPECT_FALSE(Bundle::buildVersion().empty());
    EXPECT_NE(std::string::npos, Bundle::shortVersion().find('.'));
}

TEST(UrlOpenerTest, OnlyWebAndMailLinksWithoutBlanksAreOpenable) {
    struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1/download", true},
        {"HTTPS://127.0.0.1/a?b=c", true},
        {"mailto:feedback@tavik.invalid?subject=x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-http://x", false},
        {"http://a b", false},
        {"http://a\nb", false},
        {"http://", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ok, UrlOpener::isOpenable(c.url)) << c.url;
    // Length alone decides here: the scheme is fine, but the link is 9007 characters long.
    EXPECT_FALSE(UrlOpener::isOpenable("http://" + std::string(9000, 'a')));
}

TEST(UrlOpenerTest, OpenerGetsTheUrlAsOneArgumentWithoutAShell) {
    char pattern[] = "/tmp/tavik-opener-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string dir = pattern;
    std::string script = dir + "/opener";
    std::string record = dir + "/args";
    // Each argument goes on a line of its own, so a link split into several would leave only its
    // first piece on line one. The temporary stream closes at the end of this statement, which
    // leaves the script complete before it is run.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record << "'; done\n";
    chmod(script.c_str(), 0700);
    std::string saved = appSettings().urlOpener;
    appSettings().urlOpener = script;

    // The semicolon, ${IFS}, $(id) and backquotes all mean something to a shell. Reading them back
    // unchanged shows that none expanded them. The link holds no blank, as isOpenable refuses
    // those.
    std::string url = "http://127.0.0.1/x;touch${IFS}" + dir + "/injected$(id)|`id`";
    ASSERT_TRUE(UrlOpener::openURL(url));
    std::string got;
    // The script runs in a process of its own, so its record may appear after openURL returns. The
    // loop polls for up to 200 * 50 ms, or 10 s, and stops at the first text.
    for (int i = 0; i < 200 && got.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(record);
        std::getline(in, got);
    }
    EXPECT_EQ(url, got);
    EXPECT_NE(0, access((dir + "/injected").c_str(), F_OK));
    EXPECT_FALSE(UrlOpener::openURL("file:///etc/passwd"));

    // A program that cannot be started must be reported to the caller as false, even though the
    // link itself is acceptable.
    appSettings().urlOpener = dir + "/no-such-opener";
    EXPECT_FALSE(UrlOpener::openURL("http://127.0.0.1/"));
    appSettings().urlOpener = saved;
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
}

// Copies the whole settings object before each test and assigns it back afterwards, so tests may
// change any setting freely. The environment variable is cleared too, or a later load would still
// look for this test's file.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = appSettings(); }
    void TearDown() override {
        appSettings() = saved_;
        unsetenv("TAVIK_APP_CONFIG");
    }
    AppSettings saved_;
};

// docs/settings.md lists every setting the table holds and no other, with
// its compiled default and whether it is secret.
TEST_F(AppSettingsTest, DocsListEverySettingWithItsDefaultAndSecrecy) {
    std::vector<CodeSetting> code;
    for (const AppSettingInfo& info : appSettingNames()) code.push_back({info.name, info.secret, info.defaultValue});
    std::string problems = settingsDocProblems(TAVIK_SOURCE_DIR "/docs/settings.md", "Application settings", code);
    EXPECT_TRUE(problems.empty()) << problems;
}

// A default of the wrong form (a key of the wrong length) could never be
// written back from a file.
TEST_F(AppSettingsTest, EveryCompiledDefaultHasItsSettingsForm) {
    for (const AppSettingInfo& info : appSettingNames())
        EXPECT_TRUE(setAppSetting(info.name, info.defaultValue)) << info.name << " = " << info.defaultValue;
}

// A key needs 64 hex digits and a counter 32, so the rows vary length and digit separately: 63
// letters a plus a g has the right length but one bad digit. The signal time must be a whole
// number and not too small, as 100 is refused and 3500 taken.
TEST_F(AppSettingsTest, ValuesOfTheWrongFormAreRefused) {
    struct {
        const char* name;
        std::string value;
        bool ok;
    } cases[] = {
        {"api_base", "http://127.0.0.2:9000", true},
        {"envelope_key", std::string(64, 'a'), true},
        {"envelope_key", std::string(62, 'a'), false},
        {"envelope_key", std::string(63, 'a') + "g", false},
        {"envelope_counter", std::string(32, 'F'), true},
        {"envelope_counter", std::string(64, 'F'), false},
        {"ui_idiom", "phone", true},
        {"ui_idiom", "auto", true},
        {"ui_idiom", "tv", false},
        {"signal_lost_ms", "3500", true},
        {"signal_lost_ms", "100", false},
        {"signal_lost_ms", "3.5", false},
        {"no_such_setting", "1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ok, setAppSetting(c.name, c.value)) << c.name << "=" << c.value;
}

TEST_F(AppSettingsTest, FileNamedByTheEnvironmentOverridesAndNeverEchoesSecrets) {
    std::string path = uniqueTempPath("tavik-app-settings") + ".conf";
    std::ofstream(path) << "# test operator\n"
                           "api_base = http://127.0.0.5:18658\n"
                           "envelope_key = SECRETVALUE-not-hex\n"
                           "logon_sign_value = 11111111-2222-3333-4444-555555555555\n";
    setenv("TAVIK_APP_CONFIG", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    // One malformed line does not fail the load: the call still succeeds and the lines around it
    // take effect.
    ASSERT_TRUE(loadAppSettings());
    std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("http://127.0.0.5:18658", appSettings().apiBase);
    EXPECT_EQ("11111111-2222-3333-4444-555555555555", appSettings().logonSignValue);
    EXPECT_EQ(saved_.envelopeKey, appSettings().envelopeKey) << "a malformed key is not taken";
    // The message must name the setting so that an operator can find it, but must not quote the
    // rejected value, which may be a mistyped secret.
    EXPECT_NE(std::string::npos, messages.find("envelope_key"));
    EXPECT_EQ(std::string::npos, messages.find("SECRETVALUE"));
    setenv("TAVIK_APP_CONFIG", "/nonexistent/tavik-app.conf", 1);
    EXPECT_FALSE(loadAppSettings());
}

TEST(SystemLogTest, SinkReceivesFormattedLinesAndLongLinesAreCut) {
    std::vector<std::string> lines;
    SystemLog::setSink([&](const std::string& line) { lines.push_back(line); });
    APPLOG("value %d", 7);
    SystemLog::write("f", "%s", std::string(10000, 'x').c_str());
    // The sink writes to a local vector, so it is removed before the first ASSERT, which could
    // leave the function early.
    SystemLog::setSink(nullptr);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("value 7"));
    // APPLOG adds the name of the calling function, and GoogleTest compiles a test's body as
    // TestBody.
    EXPECT_NE(std::string::npos, lines[0].find("TestBody"));
    EXPECT_LT(lines[1].size(), 4096u);
}

}  // namespace
