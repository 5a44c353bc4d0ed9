// Runs a shell command for a test and returns what it wrote on standard
// output (empty when it could not start). Tests only: the command text is
// the test's own.
#ifndef TAVIK_TESTS_RUNCOMMAND_H
#define TAVIK_TESTS_RUNCOMMAND_H

#include <stdio.h>

#include <string>

inline std::string runCommand(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

#endif
