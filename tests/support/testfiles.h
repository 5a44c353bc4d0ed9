// Small file and shell helpers shared by tests.
#ifndef TAVIK_TESTS_TESTFILES_H
#define TAVIK_TESTS_TESTFILES_H

#include <stdio.h>

#include <string>

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// `s` as one single-quoted shell word.
inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

#endif
