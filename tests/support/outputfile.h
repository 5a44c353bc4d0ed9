// A program's output kept in a file, read back line by line: unlike a pipe
// nobody reads, a file never stalls the program (an engine logs a lot).
// Waits are scaled (testwait.h).
#ifndef TAVIK_TEST_OUTPUTFILE_H
#define TAVIK_TEST_OUTPUTFILE_H

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "monotonic.h"
#include "testwait.h"

class OutputFile {
public:
    explicit OutputFile(const std::string& path) : m_path(path) {}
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

#endif
