#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "configfile.h"
#include "enginesettings.h"

namespace {

class EngineSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = engineSettings(); }
    void TearDown() override {
        engineSettings() = saved_;
        unsetenv("TAVIK_ENGINE_CONFIG");
    }
    std::string writeFile(const std::string& text) {
        std::string path = ::testing::TempDir() + "engine-settings-test.conf";
        std::ofstream(path) << text;
        return path;
    }
    EngineSettings saved_;
};

TEST_F(EngineSettingsTest, DefaultsServeLoopbackOnPort8000) {
    EngineSettings fresh;
    EXPECT_EQ("127.0.0.1", fresh.httpBindAddress);
    EXPECT_EQ(8000, fresh.httpPort);
    EXPECT_EQ("/etc/resolv.conf", fresh.resolvConf);
    EXPECT_TRUE(fresh.logDir.empty());
}

TEST_F(EngineSettingsTest, FileFromEnvironmentOverridesDefaults) {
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
    EXPECT_EQ("127.0.0.1", engineSettings().httpBindAddress);
}

TEST_F(EngineSettingsTest, MissingFileIsReported) {
    setenv("TAVIK_ENGINE_CONFIG", "/nonexistent/tavik.conf", 1);
    EXPECT_FALSE(loadEngineSettings());
}

TEST_F(EngineSettingsTest, RejectsUnknownNamesAndBadNumbers) {
    struct Case { const char* name; const char* value; bool ok; } cases[] = {
        {"http_port", "8080", true},
        {"http_port", "0x1f90", true},
        {"http_port", "80a", false},
        {"http_port", "", false},
        {"http_port", "99999999999", false},
        {"nonsense", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, setEngineSetting(c.name, c.value)) << c.name << "=" << c.value;
}

TEST_F(EngineSettingsTest, EveryDocumentedNameIsSettable) {
    for (const EngineSettingInfo& info : engineSettingNames()) {
        EXPECT_TRUE(setEngineSetting(info.name, "1")) << info.name;
    }
}

TEST(ConfigFileTest, ValueMayHoldEqualsSign) {
    std::string got;
    ConfigFile::parse("key = a=b\n", "inline", [&](const std::string& n, const std::string& v) {
        got = n + "|" + v;
        return true;
    });
    EXPECT_EQ("key|a=b", got);
}

}  // namespace
