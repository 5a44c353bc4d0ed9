// Linked into every test binary: at a test's first failure (a time-out
// most often) it prints what a person would look at next. While a private
// X server runs (XvfbDisplay), a capture of its whole screen is saved as
// screens/failure-<Suite>.<Test>.png beside the test binary and described
// (size and the colours it shows most); for each program the test still
// runs (ChildProcess), its command line and last lines.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "childprocess.h"
#include "runcommand.h"
#include "testfiles.h"
#include "xvfb.h"

namespace {

class FailureReport : public ::testing::EmptyTestEventListener {
public:
    // The name is kept here: a result arrives while gtest holds the lock
    // that current_test_info() takes, and asking for it there never returns.
    void OnTestStart(const ::testing::TestInfo& test) override {
        m_reported = false;
        m_name = std::string(test.test_suite_name()) + "." + test.name();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { m_name = "test"; }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || m_reported) return;
        m_reported = true;
        const std::string& name = m_name;
        printf("---- failure report for %s\n", name.c_str());
        const std::string& display = XvfbDisplay::current();
        if (!display.empty()) {
            std::string path = screensDir() + "/failure-" + name + ".png";
            unlink(path.c_str());
            runCommand("DISPLAY=" + display + " import -window root " + shellQuote(path) + " 2>/dev/null");
            if (readFile(path).empty()) {
                printf("the screen of %s could not be captured\n", display.c_str());
            } else {
                // The size and the most common colours: a blank or frozen
                // window shows at a glance.
                std::string colours =
                    runCommand("convert " + shellQuote(path) +
                               " -format %c -depth 4 histogram:info:- 2>/dev/null | sort -rn | head -4 | "
                               "sed 's/^ *\\([0-9]*\\):.*\\(#[0-9A-F]*\\).*/\\1 px \\2/' | tr '\\n' ';'");
                printf("the screen of %s: %s (%s)\n", display.c_str(), path.c_str(), colours.c_str());
            }
        }
        for (ChildProcess* p : ChildProcess::live()) {
            std::string last = p->lastLines();
            printf("---- %s, its last lines:\n%s", p->name().c_str(),
                   last.empty() ? "(nothing)\n" : last.c_str());
            if (!last.empty() && last.back() != '\n') printf("\n");
        }
        printf("---- end of the failure report\n");
        fflush(stdout);
    }

private:
    bool m_reported = false;
    std::string m_name = "test";  // outside a test: a failure of a global set-up
};

// Installed before main() runs: gtest takes the listener over.
const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureReport);
    return true;
}();

}  // namespace
