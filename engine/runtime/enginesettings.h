// The engine's settings: every value that is fixed in the build but may
// differ between deployments or test runs. Defaults are compiled in; the
// file named by the environment variable TAVIK_ENGINE_CONFIG ("name = value"
// lines) overrides them. enginesettings.def lists every setting with its
// name, default, range and meaning.
//
// Settings are read on the thread that starts the engine, before the engine
// thread runs, and are not changed while it runs. Secret values are never
// logged or printed.
#ifndef TAVIK_ENGINESETTINGS_H
#define TAVIK_ENGINESETTINGS_H

#include <string>
#include <vector>

struct EngineSettings {
#define ENGINE_TEXT(member, name, value, most, secret) std::string member = value;
#define ENGINE_NUMBER(member, name, value, lowest, highest, secret) int member = (int)(value);
#define ENGINE_CHOICE(member, name, value, choices) std::string member = value;
#define ENGINE_ADDRESS(member, name, value) std::string member = value;
#include "enginesettings.def"
#undef ENGINE_TEXT
#undef ENGINE_NUMBER
#undef ENGINE_CHOICE
#undef ENGINE_ADDRESS
};

// The process-wide settings (defaults until loadEngineSettings is called).
EngineSettings& engineSettings();

// Applies the file named by TAVIK_ENGINE_CONFIG when that variable is set.
// False when the variable names something that cannot be read as a
// settings file (missing, not a regular file, too large, not text); the
// reason is printed on stderr with the file's name. Values out of range and
// unknown names are reported there too, line by line, and skipped.
bool loadEngineSettings();
// Applies one file, as above.
bool loadEngineSettingsFile(const std::string& path);
// Sets one setting by its name. False for an unknown name or a value that
// is malformed or out of the setting's range (the setting keeps its value).
bool setEngineSetting(const std::string& name, const std::string& value);

struct EngineSettingInfo {
    const char* name;
    bool secret;
    const char* defaultText;  // the compiled default as a file would write it
};
// The documented names, in table order (for docs and tests).
std::vector<EngineSettingInfo> engineSettingNames();

#endif
