// Command-line options of the operator simulator. Each simulated server
// declares its own options (name, default, help) before parsing, so the
// modules stay independent of each other and of the main program.
// Single-threaded: used before the loop runs.
#ifndef TAVIK_SIM_SIMOPTIONS_H
#define TAVIK_SIM_SIMOPTIONS_H

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

class SimOptions {
public:
    // Declares "--name VALUE" (or a flag "--name" when isFlag).
    void add(const std::string& name, const std::string& defaultValue, const std::string& help,
             bool isFlag = false);
    // Parses argv. False with a message in `error` for an unknown option or
    // a missing value.
    bool parse(int argc, char** argv, std::string* error);
    // Sets a value as if given on the command line (tests).
    void set(const std::string& name, const std::string& value);

    std::string get(const std::string& name) const;
    // The value as a number; `fallback` when it is not one.
    int64_t getInt(const std::string& name, int64_t fallback = 0) const;
    double getDouble(const std::string& name, double fallback = 0) const;
    bool flag(const std::string& name) const;
    void printHelp(FILE* out, const char* program) const;

private:
    struct Option {
        std::string value;
        std::string help;
        bool isFlag;
    };
    std::vector<std::string> order_;
    std::map<std::string, Option> options_;
};

#endif
