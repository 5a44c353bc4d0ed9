// Small file and shell helpers shared by tests.
#ifndef TAVIK_TESTS_TESTFILES_H
#define TAVIK_TESTS_TESTFILES_H

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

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

// A path under the test temp folder that no other test process uses: ctest
// runs each test as its own process, many at once.
inline std::string uniqueTempPath(const std::string& stem) {
    return ::testing::TempDir() + stem + "-" + std::to_string(getpid());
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

// screens/ next to the test program (made if missing): where tests save
// their renders and captures.
inline std::string screensDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string dir = ".";
    if (n > 0) {
        buf[n] = 0;
        dir = buf;
        dir = dir.substr(0, dir.rfind('/'));
    }
    dir += "/screens";
    mkdir(dir.c_str(), 0755);
    return dir;
}

#endif
