#include "configfile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool ConfigFile::load(const std::string& path, const Sink& sink) {
    std::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
    if (!in) {
        fprintf(stderr, "config: cannot read %s\n", path.c_str());
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path, sink);
}

bool ConfigFile::parse(const std::string& text, const std::string& origin, const Sink& sink) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "config: %s:%d: expected name = value\n", origin.c_str(), number);
            continue;
        }
        std::string name = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        if (!sink(name, value))
            fprintf(stderr, "config: %s:%d: unknown setting or bad value for '%s'\n", origin.c_str(), number, name.c_str());
    }
    return true;
}
