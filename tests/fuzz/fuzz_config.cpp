// Settings files: the "name = value" parser with the engine's and the
// application's setting tables as sinks. The settings are put back after
// each input.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "appsettings.h"
#include "configfile.h"
#include "enginesettings.h"
#include "fuzzquiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    EngineSettings engine = engineSettings();
    AppSettings app = appSettings();
    ConfigFile::parse(text, "fuzz", setEngineSetting);
    ConfigFile::parse(text, "fuzz", setAppSetting);
    engineSettings() = engine;
    appSettings() = app;
    return 0;
}
