// The application's settings: values fixed in the build that may differ
// between deployments or test runs. Defaults are compiled in and hold test
// values; the file named by the environment variable TAVIK_APP_CONFIG
// ("name = value" lines, names as in the table in appsettings.cpp)
// overrides them.
//
// Settings are loaded on the main thread at launch, before any other thread
// starts, and are read-only afterwards. Secret values are never logged or
// printed.
#ifndef TAVIK_APPSETTINGS_H
#define TAVIK_APPSETTINGS_H

#include <string>
#include <vector>

struct AppSettings {
    // API server: the base address that request paths are appended to.
    std::string apiBase = "http://127.0.0.1:8658";

    // Payload envelope: the AES-256 key (64 hex digits) and the initial
    // counter block (32 hex digits), shared with the API and guide servers.
    std::string envelopeKey = "746176696b2d656e76656c6f70652d746573742d6b65792d3031323334353637";
    std::string envelopeCounter = "746176696b2d6374722d746573743031";

    // Logon: the signing value appended to the device id before hashing
    // (textual UUID form, uppercase), shared with the API server.
    std::string logonSignValue = "5D1C2A7E-3B4F-4C8D-9E0A-6F7B8C9D0E1F";

    // Usage statistics and sharing services, and the messaging platform.
    std::string statsAppKey = "test-stats-app-key";
    std::string shareAppKey = "test-share-app-key";
    std::string messagingAppId = "test-messaging-app-id";
    std::string messagingAppSecret = "test-messaging-app-secret";

    // Share page: the image sent with a share and the download-page link.
    std::string shareImageUrl = "http://127.0.0.1:8658/share/logo.png";
    std::string downloadPageUrl = "http://127.0.0.1:8658/download";

    // Desktop: the program that opens links (given the URL as its only
    // argument), the folder of bundle resources (empty: beside the
    // executable) and the size class of the screens ("pad", "phone", or
    // "auto": from the window's width, see isPad).
    std::string urlOpener = "xdg-open";
    std::string resourceDir;
    std::string uiIdiom = "auto";

    // Whether the machine counts as on Wi-Fi (an unmetered link): empty to
    // ask the system, "0" to pin it on Wi-Fi, "1" to pin it off (tests and
    // machines without a default route).
    std::string reachabilityPin;

    // The player's audio output module ("adummy" in tests); empty for
    // libVLC's default.
    std::string audioOutput;

    // The window: its size in points ("1024x768"; empty: 1024 x 768 for a
    // pad, 667 x 375 for a phone) and the pixels per point it is drawn at.
    std::string windowSize;
    std::string windowScale = "1";

    // Answers from the operator's servers: the longest body taken from
    // each (far above real answers; a longer one fails the exchange) and
    // the time one exchange may take in all, in seconds, however steadily
    // its bytes come. Whole numbers.
    std::string logonMaxBytes = "4194304";   // 4 MiB
    std::string guideMaxBytes = "33554432";  // 32 MiB
    std::string logoMaxBytes = "1048576";    // 1 MiB
    std::string apiDeadlineSeconds = "300";  // logon and guide
    std::string logoDeadlineSeconds = "60";
    // The longest the channels wait for the first guide after the logon,
    // in milliseconds (250 to 600000): a slow guide fills its screen in
    // when it arrives.
    std::string guideWaitMs = "3000";

    // The player: how long a playing picture may stand still (no new frame
    // and no move of the stream's position) before the signal-lost view
    // shows, in milliseconds (250 to 600000).
    std::string signalLostMs = "3500";
};

// A whole-number setting's value (0 when it is not one).
size_t appSettingCount(const std::string& value);

// The process-wide settings (defaults until loadAppSettings is called).
AppSettings& appSettings();

// Applies the file named by TAVIK_APP_CONFIG when that variable is set.
// False when the variable names something that cannot be read as a
// settings file (missing, not a regular file, too large, not text); the
// reason is printed on stderr with the file's name. Malformed values and
// unknown names are reported there too, line by line, and skipped.
bool loadAppSettings();
// Applies one file, as above.
bool loadAppSettingsFile(const std::string& path);
// Sets one setting by its documented name. Returns false for an unknown
// name or a value of the wrong form (hex keys of the wrong length, an
// unknown size class).
bool setAppSetting(const std::string& name, const std::string& value);

struct AppSettingInfo {
    const char* name;
    bool secret;
    std::string defaultValue;  // the compiled default
};
// The documented names, in table order (for docs and tests).
std::vector<AppSettingInfo> appSettingNames();

// Decodes a hex text of exactly `bytes` bytes into `out`. False on any
// other length or a non-hex digit.
bool appSettingHexBytes(const std::string& hex, size_t bytes, unsigned char* out);

#endif
