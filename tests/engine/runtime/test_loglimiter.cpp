// Lines that outside input can cause at any rate: one call site logs its
// first line, then one summary per interval with the count left out.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "enginesettings.h"
#include "loglimiter.h"
#include "testfiles.h"

namespace {

// The lines of `func` the logger wrote to its directory (console off).
std::vector<std::string> loggedLines(const std::string& dir, const std::string& func) {
    std::vector<std::string> lines;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return lines;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string text = readFile(dir + "/" + e->d_name);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            if (text.find(":" + func + ":", at) < end) lines.push_back(text.substr(at, end - at));
    }
    closedir(d);
    return lines;
}

void badDatagrams(int n) {
    for (int i = 0; i < n; ++i) LOGD_LIMITED("bad datagram %d", i);
}

TEST(LogLimiterTest, FloodGivesOneLineThenOneSummaryPerInterval) {
    char pattern[] = "/tmp/loglimiter-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string dir = pattern;
    EngineSettings saved = engineSettings();
    engineSettings().logRepeatMs = 300;
    setLogLevel(LOG_LEVEL_DEBUG);
    initLogger(dir.c_str(), true);

    badDatagrams(1000);  // the first is logged, 999 counted
    usleep(400 * 1000);
    flushLogLimits();    // the interval ended: the count is written, a new one starts
    badDatagrams(500);   // counted in the new interval
    usleep(400 * 1000);
    badDatagrams(1);     // the count of the 500, then this line

    uninitLogger();
    setLogLevel(LOG_LEVEL_INFO);
    engineSettings() = saved;
    std::vector<std::string> lines = loggedLines(dir, "badDatagrams");
    system(("rm -rf " + shellQuote(dir)).c_str());
    ASSERT_EQ(4u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" bad datagram 0")) << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find(" 999 more lines like \"bad datagram %d\" not logged in ")) << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find(" 500 more lines like \"bad datagram %d\" not logged in ")) << lines[2];
    EXPECT_NE(std::string::npos, lines[3].find(" bad datagram 0")) << lines[3];
    // Summaries keep the call site's level, function, file and line.
    for (const std::string& l : lines) EXPECT_EQ(0u, l.find("[DEBUG:badDatagrams:test_loglimiter:")) << l;
}

}  // namespace
