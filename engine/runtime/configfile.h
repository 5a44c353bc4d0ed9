// Reads "name = value" configuration files: one setting per line, '#'
// starts a comment line, blanks around the name and the value are dropped.
// Shared by the engine's and the application's settings modules.
#ifndef TAVIK_CONFIGFILE_H
#define TAVIK_CONFIGFILE_H

#include <functional>
#include <string>

class ConfigFile {
public:
    // Called once per setting line. Returns false to report an unknown name.
    typedef std::function<bool(const std::string& name, const std::string& value)> Sink;

    // Parses the file at `path`. Returns false when it cannot be read; bad
    // lines and unknown names are reported on stderr (names only, never
    // values, which may be secrets) and skipped.
    static bool load(const std::string& path, const Sink& sink);
    // Parses text already in memory; `origin` names it in messages.
    static bool parse(const std::string& text, const std::string& origin, const Sink& sink);
};

#endif
