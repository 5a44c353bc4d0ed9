# cmake -P skipbyexitcode.cmake -D FILE=<target>[N]_tests.cmake
# CMake's gtest discovery marks a case skipped whenever its output holds
# gtest's "[  SKIPPED ]", even when the process then exits with an error
# (a leak found at exit, a crash in a destructor). Our tests say "skipped"
# by their exit code alone (support/testmain.cpp), so that pattern is taken
# out of the test list the discovery wrote.
file(READ "${FILE}" tests)
string(REPLACE "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]" "" tests "${tests}")
file(WRITE "${FILE}" "${tests}")
