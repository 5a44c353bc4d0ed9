// Programs a test runs with their output in a file (unlike a pipe nobody
// reads, a file never stalls them: the engine logs a lot), read back line
// by line; and a poll with a scaled deadline.
#ifndef TAVIK_TESTS_LOGGEDPROGRAM_H
#define TAVIK_TESTS_LOGGEDPROGRAM_H

#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "childprocess.h"
#include "monotonic.h"
#include "testfiles.h"
#include "testwait.h"

// A program's output kept in a file, read back line by line.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : m_path(path) {}
    const std::string& path() const { return m_path; }
    // The next whole line after the last one found that contains `text`,
    // within timeoutMs (scaled).
    bool waitFor(const std::string& text, int timeoutMs, std::string* line = nullptr) {
        int64_t end = monotonicMs() + waitMs(timeoutMs);
        for (;;) {
            std::ifstream in(m_path.c_str(), std::ios::binary);
            in.seekg((std::streamoff)m_offset);
            std::stringstream rest;
            rest << in.rdbuf();
            std::string tail = rest.str();
            size_t at = tail.find(text);
            size_t stop = at == std::string::npos ? at : tail.find('\n', at);
            if (stop != std::string::npos) {
                size_t start = tail.rfind('\n', at);
                start = start == std::string::npos ? 0 : start + 1;
                if (line != nullptr) *line = tail.substr(start, stop - start);
                m_offset += stop + 1;
                return true;
            }
            if (monotonicMs() >= end) return false;
            usleep(100 * 1000);
        }
    }
    // Later searches start at what is written now.
    void skipToEnd() {
        std::ifstream in(m_path.c_str(), std::ios::binary | std::ios::ate);
        if (in) m_offset = (size_t)in.tellg();
    }

private:
    std::string m_path;
    size_t m_offset = 0;
};

// A program (a shell command line, its words quoted) with standard output
// and error going to `log`, and standard input from `input` when given.
inline std::unique_ptr<ChildProcess> startLogged(const std::string& command, const std::string& log,
                                                 const std::string& input = "") {
    std::string from = input.empty() ? "" : " <" + shellQuote(input);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess({"/bin/sh", "-c", "exec " + command + from + " >" + shellQuote(log) + " 2>&1"}));
}

// Polls `done` for timeoutMs (scaled).
inline bool pollUntil(const std::function<bool()>& done, int timeoutMs) {
    int64_t end = monotonicMs() + waitMs(timeoutMs);
    while (!done()) {
        if (monotonicMs() >= end) return false;
        usleep(100 * 1000);
    }
    return true;
}

#endif
