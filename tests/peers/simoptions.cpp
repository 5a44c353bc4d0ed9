/*
 * Keeps declared options in a map from name to current text, plus a list of names that fixes the
 * order of the help. Callers declare with add(), then parse() or set() overwrites values in place,
 * and the getters convert the stored text on demand. Numbers are not checked while parsing: text
 * that is not a number gives the caller's fallback later.
 */
#include "simoptions.h"

#include <stdlib.h>

void SimOptions::add(const std::string& name, const std::string& defaultValue, const std::string& help,
                     bool isFlag) {
    // Declaring a name again replaces its entry but keeps its first place in the help.
    if (options_.find(name) == options_.end()) order_.push_back(name);
    options_[name] = Option{isFlag ? "" : defaultValue, help, isFlag};
}

bool SimOptions::parse(int argc, char** argv, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0) {
            *error = "unexpected argument: " + arg;
            return false;
        }
        std::string name = arg.substr(2);
        std::string value;
        bool inlineValue = false;
        size_t eq = name.find('=');
        // Splits at the first equals sign, so --a=b=c gives a the value b=c.
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        auto it = options_.find(name);
        if (it == options_.end()) {
            *error = "unknown option: --" + name;
            return false;
        }
        if (it->second.isFlag) {
            it->second.value = "1";
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                *error = "missing value for --" + name;
                return false;
            }
            // Takes the next argument as it stands, even with leading dashes, so negative numbers
            // work.
            value = argv[++i];
        }
        it->second.value = value;
    }
    return true;
}

// An undeclared name gets an entry that get() can read, but printHelp() does not list it because
// order_ is unchanged.
void SimOptions::set(const std::string& name, const std::string& value) { options_[name].value = value; }

std::string SimOptions::get(const std::string& name) const {
    auto it = options_.find(name);
    return it == options_.end() ? std::string() : it->second.value;
}

int64_t SimOptions::getInt(const std::string& name, int64_t fallback) const {
    std::string v = get(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    // Base 0 reads 0x10 as 16 and 010 as 8; leftover text, as in 10s, gives the fallback.
    long long n = strtoll(v.c_str(), &end, 0);
    return (end != nullptr && *end == '\0') ? (int64_t)n : fallback;
}

double SimOptions::getDouble(const std::string& name, double fallback) const {
    std::string v = get(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    double d = strtod(v.c_str(), &end);
    return (end != nullptr && *end == '\0') ? d : fallback;
}

bool SimOptions::flag(const std::string& name) const { return !get(name).empty() && get(name) != "0"; }

void SimOptions::printHelp(FILE* out, const char* program) const {
    fprintf(out, "usage: %s [options]\n\noptions:\n", program);
    for (const std::string& name : order_) {
        const Option& o = options_.at(name);
        std::string left = "--" + name + (o.isFlag ? "" : " VALUE");
        fprintf(out, "  %-28s %s", left.c_str(), o.help.c_str());
        if (!o.isFlag && !o.value.empty()) fprintf(out, " (default %s)", o.value.c_str());
        fprintf(out, "\n");
    }
}
