/*
 * Checks how the preferred language selects a language file, how texts are looked up in it, and
 * how font heights, text sizes and screen size are derived for the layout. The path is the same in
 * most tests: the fixture points the bundle at the resource folder, a test chooses a language,
 * which loads its file, and then reads texts by key. The bundle, language manager, settings and UI
 * parameters are shared by the whole process, so the fixture puts back what tests replace. The
 * chosen language is not put back; a test that reads texts must choose one first. The placeholder
 * formatter is tested alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "appsettings.h"
#include "bundle.h"
#include "commonuiparams.h"
#include "languagemanager.h"
#include "testfiles.h"
#include "userdefaults.h"
#include "zpstringformat.h"

namespace {

// The real resource folder, reached from the test data folder, so the tests read the shipped texts
// and not copies.
const std::string kResources = std::string(TAVIK_TEST_DATA) + "/../../../resources";

// Every key the screens and services look up, by group.
// clang-format off
const char* const kLabels[] = {
    "back", "buttonCancel", "buttonOK", "channel", "channelKeys", "continueWatch", "day0", "day1", "day2",
    "day3", "day4", "day5", "day6", "messageTitle", "sendEmail", "setting", "shareTavik", "signalLost",
    "startUse", "stop", "tipChannelKeys", "tipFullscreenKeys", "tipPanelKeys", "tipVolumeKeys", "today",
    "volume", "volumeKeys", "watchNow", "weixinSession", "weixinTimeline", "wiFiRemind",
};
// clang-format on
const char* const kMessages[] = {
    "answerUnusable",       "connectError",      "delReservateSuccess", "feedBack",         "guideFailed",
    "guideLoading",         "noResult",          "notInWifi",           "openPhotoAccess",  "pOPFailed",
    "programWillStartSoon", "reminderStoreFull", "reservateSuccess",    "reserveWillStart", "saveFailed",
    "saveSuccess",          "saveSuccessFolder", "saveToAlbum",         "settingNotSaved",  "settingsNotKept",
    "shareFailed",          "shareSuccess",      "watchOnTavik",        "wechatNotSupport",
};
// Each language file and a preferred language that selects it.
const struct {
    // Also part of the file's name, as in lang.en.json.
    const char* code;
    const char* preferred;
} kLanguages[] = {{"zh-cn", "zh-Hans"}, {"zh-tw", "zh-Hant"}, {"en", "en-GB"}};

class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bundle::main().setResourceDir(kResources);
        // A full copy, so a test may change any setting, such as uiIdiom, without undoing it
        // itself.
        savedSettings_ = appSettings();
    }
    // Runs after a failed ASSERT too. The measurer and screen source that tests install capture
    // local variables by reference; left in the shared object they would be called after those
    // variables are gone.
    void TearDown() override {
        Bundle::main().setResourceDir("");
        appSettings() = savedSettings_;
        CommonUIParams::shareInstance().setTextMeasurer(nullptr);
        CommonUIParams::shareInstance().setScreenSource(nullptr);
    }
    LanguageManager& manager() { return LanguageManager::sharedInstance(); }
    AppSettings savedSettings_;
};

TEST_F(LocalizationTest, PreferredLanguagePicksTheFile) {
    // Tags are matched whole and by case: "zh-Hans" selects zh-cn, but "zh-Hans-CN" and "zh-TW"
    // fall through to English like any unknown language.
    struct {
        const char* preferred;
        const char* code;
    } cases[] = {
        {"zh-Hant", "zh-tw"}, {"zh-HK", "zh-tw"}, {"zh-Hans", "zh-cn"}, {"zh-Hans-CN", "en"}, {"zh-TW", "en"},
        {"zh", "en"},         {"en-US", "en"},    {"en", "en"},         {"fr", "en"},         {"", "en"},
    };
    for (const auto& c : cases) {
        manager().chooseLanguageFor(c.preferred);
        EXPECT_EQ(c.code, manager().currentLanguageDes()) << c.preferred;
        // The fallback must have loaded a file as well, not merely report the code "en".
        EXPECT_TRUE(manager().appLang().isObject()) << c.preferred;
    }
    manager().chooseLanguageFor("zh-Hans");
    std::string simplified = localizedLabel("setting");
    manager().chooseLanguageFor("zh-Hant");
    std::string traditional = localizedLabel("setting");
    manager().chooseLanguageFor("en");
    EXPECT_EQ("Settings", localizedLabel("setting"));
    // Two different texts for one key show that the second choice really replaced the loaded file.
    EXPECT_NE(simplified, traditional);
}

TEST_F(LocalizationTest, ChooseLanguageReadsTheStoredLanguageList) {
    // A folder of its own keeps the stored language list away from the user's real configuration.
    std::string config = uniqueTempPath("localization-config");
    mkdir(config.c_str(), 0700);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    Json::Value languages;
    languages.append("zh-HK");
    languages.append("en");
    UserDefaults::standard().setObject("AppleLanguages", languages);
    // Takes the language from the stored list. The first entry, zh-HK, decides and gives zh-tw;
    // going by the second would give en.
    manager().chooseLanguage();
    EXPECT_EQ("zh-tw", manager().currentLanguageDes());
    // Removed so that the stored list does not steer later readers of these defaults.
    UserDefaults::standard().removeObject("AppleLanguages");
}

TEST_F(LocalizationTest, EveryKeyHasATextInEveryLanguage) {
    for (const auto& language : kLanguages) {
        const char* code = language.code;
        manager().chooseLanguageFor(language.preferred);
        // Stops here if the wrong file was selected: the checks below would otherwise pass on the
        // English fallback and hide a missing translation.
        ASSERT_EQ(code, manager().currentLanguageDes());
        for (const char* key : kLabels) EXPECT_FALSE(localizedLabel(key).empty()) << code << " label." << key;
        for (const char* key : kMessages)
            EXPECT_FALSE(localizedMessage(key).empty()) << code << " message." << key;
        // Both messages are filled with two arguments. A missing {0} or {1} would drop one of
        // them, and a {2} would stay visible in the text, since the formatter leaves placeholders
        // without an argument as they are.
        for (const char* key : {"programWillStartSoon", "watchOnTavik"}) {
            std::string text = localizedMessage(key);
            EXPECT_NE(std::string::npos, text.find("{0}")) << code << " " << key;
            EXPECT_NE(std::string::npos, text.find("{1}")) << code << " " << key;
            EXPECT_EQ(std::string::npos, text.find("{2}")) << code << " " << key;
        }
    }
}

TEST_F(LocalizationTest, MissingFileOrKeyGivesNoText) {
    // Filled beforehand to show that a failed lookup empties the output instead of leaving the old
    // text.
    std::string text = "stale";
    manager().chooseLanguageFor("en");
    EXPECT_FALSE(manager().textAtKeyPath("label.noSuchKey", &text));
    EXPECT_EQ("", text);
    EXPECT_FALSE(manager().textAtKeyPath("label", &text)) << "a group is not a text";
    // The path goes on below a text, which has no members to descend into; the lookup has to fail
    // there.
    EXPECT_FALSE(manager().textAtKeyPath("label.buttonOK.deeper", &text));

    Bundle::main().setResourceDir("/nonexistent-tavik-resources");
    manager().chooseLanguageFor("en");
    EXPECT_TRUE(manager().appLang().isNull());
    // The code follows the choice even when its file could not be read.
    EXPECT_EQ("en", manager().currentLanguageDes());
    EXPECT_EQ("", localizedMessage("connectError"));
    CommonUIParams::shareInstance().handleFontSize();
    // The heights are measured on a localised sample message. Without a language file that sample
    // is empty, and empty text has height 0.
    EXPECT_EQ(0, CommonUIParams::shareInstance().FirstSizeFontHeight());
    EXPECT_EQ(0, CommonUIParams::shareInstance().SpecialSmallSizeFontHeight());
}

TEST_F(LocalizationTest, MalformedLanguageFileGivesNoTextNotACrash) {
    std::string dir = uniqueTempPath("tavik-lang-bad");
    ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
    // Arrays nested 50000 deep and never closed: the parser has to give up without exhausting the
    // stack. The temporary stream closes at the end of the statement, so the file is complete
    // before it is read.
    std::ofstream(dir + "/lang.en.json") << std::string(50000, '[');
    Bundle::main().setResourceDir(dir);
    manager().chooseLanguageFor("en");
    EXPECT_TRUE(manager().appLang().isNull());
    // Replaces the file with a lone string, so the root is not an object and holds no keys to look
    // up.
    std::ofstream(dir + "/lang.en.json") << "\"a bare fragment\"";
    manager().chooseLanguageFor("en");
    EXPECT_EQ("", localizedLabel("buttonOK"));
}

TEST(ZPStringFormatTest, FillsNumberedPlaceholdersInOrder) {
    struct {
        const char* name;
        const char* format;
        // An argument's position is the number of its placeholder.
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"every occurrence", "{0} and {0}, then {1}", {"A", "B"}, "A and A, then B"},
        {"no placeholders", "plain text", {"A", "B"}, "plain text"},
        {"placeholder without argument stays", "{0}{1}{2}", {"A", "B"}, "AB{2}"},
        {"no arguments", "{0}", {}, "{0}"},
        {"order in text differs", "{1} at {0}", {"03-08 20:00", "News"}, "News at 03-08 20:00"},
        {"argument holding its own placeholder", "{0}", {"{0}{0}"}, "{0}{0}"},
        {"two-digit index", "{10}{1}", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "K"}, "Kb"},
        {"empty argument", "x{0}y", {""}, "xy"},
        {"later placeholder inside earlier argument", "{0}", {"{1}", "B"}, "B"},
    };
    // Numbers are replaced one after the other over the whole text. With {"{1}", "B"}, "{0}"
    // becomes "{1}" and then "B", whereas text put in for {0} is not searched for {0} again. In
    // "{10}{1}" the replacement of {1} must not touch {10}, giving "Kb".
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ZPStringFormat::formatStringWithArgs(c.format, c.args)) << c.name;
}

TEST_F(LocalizationTest, FontHeightsMeasureTheLocalisedSampleAtTheIdiomsSizes) {
    manager().chooseLanguageFor("en");
    std::vector<float> sizes;
    std::string sample;
    CommonUIParams& ui = CommonUIParams::shareInstance();
    // Stands in for real text measuring: it records each size asked for and returns a height of
    // size + 3, so that every expected height can be worked out.
    ui.setTextMeasurer([&](const std::string& text, float fontSize, float) {
        sizes.push_back(fontSize);
        sample = text;
        return UISize{100, fontSize + 3};
    });
    appSettings().uiIdiom = "pad";
    ui.handleFontSize();
    EXPECT_EQ((std::vector<float>{16, 14, 12, 11}), sizes);
    EXPECT_EQ(localizedMessage("reservateSuccess"), sample);
    // 16 + 3; the special small height below is 11 + 3 = 14.
    EXPECT_EQ(19, ui.FirstSizeFontHeight());
    EXPECT_EQ(14, ui.SpecialSmallSizeFontHeight());
    // The measurer only appends, so the pad's sizes must go before the phone's are compared.
    sizes.clear();
    appSettings().uiIdiom = "phone";
    EXPECT_FALSE(isPad());
    ui.handleFontSize();
    EXPECT_EQ((std::vector<float>{15, 13, 11, 10}), sizes);
    // 13 + 3, the second of the phone's sizes; the third gives 11 + 3 = 14.
    EXPECT_EQ(16, ui.SecendSizeFontHeight());
    EXPECT_EQ(14, ui.ThirdSizeFontHeight());
}

TEST_F(LocalizationTest, EstimatedTextSizeWrapsAndIsEmptyForNoText) {
    CommonUIParams& ui = CommonUIParams::shareInstance();
    UISize none = ui.sizeWithTextAndFontAndWidth("", 15, 100);
    EXPECT_EQ(0, none.height);
    // A width no text reaches, so this is the height of a single line.
    UISize one = ui.sizeWithTextAndFontAndWidth("Reminder set", 15, 1e9f);
    // Sixty letters without a space: keeping to the width of 100 means breaking inside the word.
    UISize wrapped = ui.sizeWithTextAndFontAndWidth(std::string(60, 'x'), 15, 100);
    EXPECT_GT(one.height, 0);
    EXPECT_GT(wrapped.height, one.height);
    EXPECT_LE(wrapped.width, 100);
}

TEST_F(LocalizationTest, ScreenSizeIsAskedAgainOnEveryCallAndFlagsClear) {
    CommonUIParams& ui = CommonUIParams::shareInstance();
    float width = 1280;
    // Captures width by reference, so changing the variable acts like resizing the screen.
    ui.setScreenSource([&] { return UISize{width, 720}; });
    ui.startGlobalInitialize();
    EXPECT_EQ(1280, ui.ScreenWidth());
    width = 1920;
    // The new width shows without another startGlobalInitialize, so the size is not cached.
    EXPECT_EQ(1920, ui.ScreenWidth());
    EXPECT_EQ(720, ui.ScreenHeight());
    // Both flags are raised first; otherwise the checks after clear() would pass even if it did
    // nothing.
    ui.setIsStatusBarHidden(true);
    ui.setIsRotateOpen(true);
    ui.clear();
    EXPECT_FALSE(ui.isStatusBarHidden());
    EXPECT_FALSE(ui.isRotateOpen());
}

}  // namespace
