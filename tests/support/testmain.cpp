// The main() of every test binary made with tavik_test(). A run in which
// some case skipped (needs.h) and none failed exits with kSkippedExit, the
// code tests/CMakeLists.txt tells CTest means "skipped". A failure, a crash
// or a leak found at exit keeps its own code, so a test that printed a skip
// and then went wrong still counts as failed.
#include <gtest/gtest.h>

namespace {
const int kSkippedExit = 77;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (rc == 0 && run.skipped_test_count() > 0 && run.failed_test_count() == 0) return kSkippedExit;
    return rc;
}
