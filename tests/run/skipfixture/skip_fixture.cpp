// Cases whose outcome the CTest run of skip_counting.sh checks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

TEST(SkipFixture, Passes) { SUCCEED(); }

TEST(SkipFixture, Skips) { GTEST_SKIP() << "nothing to run here"; }

// gtest reports the case as skipped, but the process then ends with an
// error, as a leak found at exit or a crash in a destructor would.
TEST(SkipFixture, SkipsThenExitsWithAnError) {
    atexit([] { _exit(3); });
    GTEST_SKIP() << "skipped, then the exit goes wrong";
}
