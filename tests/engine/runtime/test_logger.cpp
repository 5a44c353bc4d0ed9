// The engine logger: line format, level filter, console output, cut
// messages, segments handed to the writer thread and daily files, with an
// injected wall clock so midnight can be crossed at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger.h"
#include "monotonic.h"
#include "testfiles.h"
#include "unreadoutput.h"
#include "zoneguard.h"

namespace {

// ---- Helpers ---------------------------------------------------------------

std::atomic<long long> g_fakeMicros{0};

void fakeClock(struct timeval* now) {
    long long us = g_fakeMicros.load();
    now->tv_sec = (time_t)(us / 1000000);
    now->tv_usec = (suseconds_t)(us % 1000000);
}

// A local time of the test's zone (UTC+5, no daylight saving).
long long localMicros(int year, int month, int day, int hour, int minute, int second, int millis) {
    struct tm t = calendarFields(year, month, day, hour, minute, second);
    return (long long)mktime(&t) * 1000000 + millis * 1000;
}

long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Generous wait for the writer thread; false on time-out.
bool waitForFileSize(const std::string& path, long size) {
    for (int i = 0; i < 1000; ++i) {
        if (fileSize(path) == size) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size() - 1;
        lines.push_back(text.substr(at, nl - at + 1));
        at = nl + 1;
    }
    return lines;
}

// What a console nobody read for a while shows: lines, notes and the lines
// the notes count; `whole` when every line is a logger line or a note.
struct ConsoleTally {
    long lines = 0, notes = 0, dropped = 0;
    bool whole = true;
    ConsoleTally() = default;
    explicit ConsoleTally(const std::string& text) {
        const char kNote[] = "[WARN :logger] ";
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = text.substr(at, nl - at);
            if (line.compare(0, sizeof(kNote) - 1, kNote) == 0) {
                notes++;
                dropped += atol(line.c_str() + sizeof(kNote) - 1);
                if (line.find(" log lines dropped: standard output was full") == std::string::npos)
                    whole = false;
            } else {
                lines++;
                if (line.compare(0, 7, "[DEBUG:") != 0) whole = false;  // the rest of a cut line
            }
        }
    }
};

// Matches the whole of `text` against a POSIX extended expression;
// `groups` receives the parenthesised parts.
bool matchLine(const char* pattern, const std::string& text, std::vector<std::string>* groups) {
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED) != 0) return false;
    regmatch_t m[8];
    bool ok =
        regexec(&re, text.c_str(), 8, m, 0) == 0 && m[0].rm_so == 0 && m[0].rm_eo == (regoff_t)text.size();
    regfree(&re);
    if (!ok) return false;
    groups->clear();
    for (int i = 1; i < 8 && m[i].rm_so >= 0; ++i)
        groups->push_back(text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
    return true;
}

// Sends standard output (descriptor 1) to a file until finish().
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string& path) : path_(path) {
        fflush(stdout);
        saved_ = dup(1);
        FILE* f = fopen(path_.c_str(), "w");
        dup2(fileno(f), 1);
        fclose(f);
    }
    ~StdoutCapture() { finish(); }
    // What was printed so far (flushing stdout).
    std::string text() {
        fflush(stdout);
        return readFile(path_);
    }
    std::string finish() {
        if (saved_ < 0) return readFile(path_);
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
        return readFile(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        zone_.reset(new ZoneGuard("<+05>-5"));
        setLogLevel(LOG_LEVEL_INFO);
        setLogClock(nullptr);
        char dirTemplate[] = "/tmp/logger-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dirTemplate));
        dir_ = dirTemplate;
        capturePath_ = dir_ + "-stdout";
    }
    void TearDown() override {
        uninitLogger();
        setLogClock(nullptr);
        setLogLevel(LOG_LEVEL_INFO);
        zone_.reset();
        std::string cmd = "rm -rf '" + dir_ + "' '" + capturePath_ + "'";
        EXPECT_EQ(0, system(cmd.c_str()));
    }

    void useFakeClock(long long micros) {
        g_fakeMicros = micros;
        setLogClock(fakeClock);
    }
    std::string logFile(int year, int month, int day) const {
        char name[64];
        snprintf(name, sizeof(name), "/%d-%02d-%02d-%d.log", year, month, day, (int)getpid());
        return dir_ + name;
    }
    // The line the logger must produce for a fake-clock stamp, built here
    // from the format, not by the logger.
    static std::string expectedLine(const char* level, const char* func, const char* file, int line,
                                    const char* stamp, const std::string& message) {
        return std::string("[") + level + ":" + func + ":" + file + ":" + std::to_string(line) + "]" + stamp +
               " " + message + "\n";
    }

    std::string dir_;
    std::string capturePath_;
    std::unique_ptr<ZoneGuard> zone_;
};

// ---- Format and console ----------------------------------------------------

TEST_F(LoggerTest, LineHoldsLevelFunctionFileLineAndLocalStamp) {
    useFakeClock(localMicros(2024, 3, 5, 7, 8, 9, 12));
    setLogLevel(LOG_LEVEL_DEBUG);
    initLogger(nullptr, false);
    ASSERT_NE(nullptr, getLogger());
    struct Case {
        int level;
        const char* name;
    };
    const Case kCases[] = {{0, "DEBUG"}, {1, "INFO "}, {2, "WARN "}, {3, "ERROR"}};
    for (const Case& c : kCases) {
        StdoutCapture out(capturePath_);
        logPrint(getLogger(), c.level, "startLooper", "eventlooper", 39, "loop %d started", 7);
        EXPECT_EQ(expectedLine(c.name, "startLooper", "eventlooper", 39, "2024-03-05 07:08:09-012",
                               "loop 7 started"),
                  out.finish());
    }
}

TEST_F(LoggerTest, MacrosPassFunctionBareFileNameAndLine) {
    setLogLevel(LOG_LEVEL_DEBUG);
    initLogger(nullptr, false);
    StdoutCapture out(capturePath_);
    const int first = __LINE__ + 1;
    LOGD("message %d", 0);
    LOGI("message %d", 1);
    LOGW("message %d", 2);
    LOGE("message %d", 3);
    std::vector<std::string> lines = splitLines(out.finish());
    ASSERT_EQ(4u, lines.size());
    const char* kNames[] = {"DEBUG", "INFO ", "WARN ", "ERROR"};
    const char* kLine =
        "^\\[(DEBUG|INFO |WARN |ERROR):TestBody:test_logger:([0-9]+)\\]"
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}-[0-9]{3} message ([0-9])\n$";
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> m;
        ASSERT_TRUE(matchLine(kLine, lines[i], &m)) << lines[i];
        ASSERT_EQ(3u, m.size());
        EXPECT_EQ(kNames[i], m[0]);
        EXPECT_EQ(first + i, std::stoi(m[1]));
        EXPECT_EQ(std::to_string(i), m[2]);
    }
}

TEST(LogSourceName, KeepsFileNameWithoutDirectoryOrExtension) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case kCases[] = {
        {"engine/runtime/eventlooper.cpp", "eventlooper"},
        {"/abs/path/streamerworker.h", "streamerworker"},
        {"psocket.cpp", "psocket"},
        {"dir.with.dots/noext", "noext"},
        {"a/b.c.cpp", "b.c"},
    };
    for (const Case& c : kCases) EXPECT_STREQ(c.name, LogSourceName(c.path).text) << c.path;
    std::string longName(100, 'n');
    EXPECT_EQ(63u, strlen(LogSourceName(("dir/" + longName + ".cpp").c_str()).text));
}

int g_evaluated = 0;
int countEvaluation() {
    return ++g_evaluated;
}

TEST_F(LoggerTest, LinesBelowMinimumLevelAreDroppedUnevaluated) {
    initLogger(nullptr, false);
    StdoutCapture out(capturePath_);
    g_evaluated = 0;
    LOGD("hidden %d", countEvaluation());
    logPrint(getLogger(), LOG_LEVEL_DEBUG, "f", "file", 1, "hidden too");
    EXPECT_EQ("", out.text());
    EXPECT_EQ(0, g_evaluated);

    setLogLevel(LOG_LEVEL_DEBUG);
    LOGD("shown %d", countEvaluation());
    EXPECT_NE(std::string::npos, out.text().find("shown 1\n"));

    setLogLevel(LOG_LEVEL_ERROR);
    LOGW("dropped");
    LOGE("kept");
    std::string text = out.finish();
    EXPECT_EQ(std::string::npos, text.find("dropped"));
    EXPECT_NE(std::string::npos, text.find("kept\n"));
}

TEST_F(LoggerTest, PercentSequencesInMessagePrintUnchanged) {
    initLogger(nullptr, false);
    StdoutCapture out(capturePath_);
    const char* kText = "100%s done %d %n %% %";
    LOGI("%s", kText);
    std::string line = out.finish();
    ASSERT_GT(line.size(), strlen(kText) + 1);
    EXPECT_EQ(std::string(kText) + "\n", line.substr(line.size() - strlen(kText) - 1));
}

TEST_F(LoggerTest, NothingHappensWithoutLogger) {
    StdoutCapture out(capturePath_);
    EXPECT_EQ(nullptr, getLogger());
    LOGE("no logger");
    logPrint(nullptr, LOG_LEVEL_ERROR, "f", "file", 1, "no logger");
    uninitLogger();
    EXPECT_EQ("", out.finish());
}

TEST_F(LoggerTest, SecondInitKeepsDirectoryAndConsoleOfTheFirst) {
    useFakeClock(localMicros(2024, 3, 5, 12, 0, 0, 0));
    StdoutCapture out(capturePath_);
    initLogger(nullptr, true);
    Logger* first = getLogger();
    initLogger(dir_.c_str(), false);
    EXPECT_EQ(first, getLogger());
    LOGE("quiet");
    uninitLogger();
    EXPECT_EQ("", out.finish());
    EXPECT_EQ(-1, fileSize(logFile(2024, 3, 5)));
}

// ---- Segments and files ----------------------------------------------------

const int kSegment = 1024;

// Lines of equal length under the fake clock: "[INFO :fill:test:1]<stamp> <n>..."
std::string fillMessage(int n) {
    char text[80];
    snprintf(text, sizeof(text), "%04d %s", n, std::string(60, 'f').c_str());
    return text;
}

void logFill(int n) {
    logPrint(getLogger(), LOG_LEVEL_INFO, "fill", "test", 1, "%s", fillMessage(n).c_str());
}

TEST_F(LoggerTest, MessageLongerThanSegmentIsCutToFitOneSegment) {
    useFakeClock(localMicros(2024, 3, 5, 12, 0, 0, 0));
    initLogger(dir_.c_str(), false, kSegment);
    StdoutCapture out(capturePath_);
    std::string huge(5 * kSegment, 'x');
    LOGW("%s", huge.c_str());
    std::string line = out.finish();
    uninitLogger();

    ASSERT_LE(line.size(), (size_t)kSegment);
    EXPECT_GT(line.size(), (size_t)kSegment - 8);
    EXPECT_EQ('\n', line.back());
    size_t bodyStart = line.find("-000 ") + 5;
    EXPECT_EQ(std::string(line.size() - 1 - bodyStart, 'x'),
              line.substr(bodyStart, line.size() - 1 - bodyStart));
    EXPECT_EQ(line, readFile(logFile(2024, 3, 5)));
}

TEST_F(LoggerTest, FileIsNamedByDayAndProcessAndReadableByOwnerOnly) {
    useFakeClock(localMicros(2024, 3, 5, 12, 0, 0, 0));
    mode_t savedMask = umask(0);
    initLogger(dir_.c_str(), true, kSegment);
    umask(savedMask);
    logFill(1);
    logFill(2);
    uninitLogger();

    std::string path = logFile(2024, 3, 5);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string stamp = "2024-03-05 12:00:00-000";
    EXPECT_EQ(expectedLine("INFO ", "fill", "test", 1, stamp.c_str(), fillMessage(1)) +
                  expectedLine("INFO ", "fill", "test", 1, stamp.c_str(), fillMessage(2)),
              readFile(path));
}

TEST_F(LoggerTest, FullSegmentGoesToWriterAndLinesAreNeverSplit) {
    useFakeClock(localMicros(2024, 3, 5, 12, 0, 0, 0));
    initLogger(dir_.c_str(), true, kSegment);
    const std::string stamp = "2024-03-05 12:00:00-000";
    const size_t lineSize = expectedLine("INFO ", "fill", "test", 1, stamp.c_str(), fillMessage(0)).size();
    const int perSegment = kSegment / (int)lineSize;

    std::string firstSegment;
    for (int i = 0; i < perSegment; ++i) {
        logFill(i);
        firstSegment += expectedLine("INFO ", "fill", "test", 1, stamp.c_str(), fillMessage(i));
    }
    std::string path = logFile(2024, 3, 5);
    EXPECT_EQ(-1, fileSize(path)) << "a segment that still has room stays in memory";

    logFill(perSegment);  // does not fit: the full segment goes to the writer
    ASSERT_TRUE(waitForFileSize(path, (long)firstSegment.size()));
    EXPECT_EQ(firstSegment, readFile(path));

    uninitLogger();  // the partly filled segment is written at stop
    EXPECT_EQ(firstSegment + expectedLine("INFO ", "fill", "test", 1, stamp.c_str(), fillMessage(perSegment)),
              readFile(path));
}

// The writer picks the file when it writes a segment: one written before
// local midnight goes to that day's file, one filled before but written
// after goes to the next. A new date in any field opens a new file.
TEST_F(LoggerTest, SegmentsGoToTheFileOfTheLocalDateTheyAreWrittenOn) {
    struct Date {
        int year, month, day, hour;
    };
    struct Case {
        const char* what;
        Date before;
        Date after;
    };
    const Case kCases[] = {
        {"across midnight", {2024, 3, 5, 23}, {2024, 3, 6, 0}},
        {"same day of the next month", {2024, 1, 15, 23}, {2024, 2, 15, 0}},
        {"same date of the next year", {2023, 3, 15, 23}, {2024, 3, 15, 0}},
        {"month end", {2024, 2, 29, 23}, {2024, 3, 1, 0}},
        {"later the same day", {2024, 3, 5, 1}, {2024, 3, 5, 23}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        useFakeClock(localMicros(c.before.year, c.before.month, c.before.day, c.before.hour, 59, 59, 500));
        initLogger(dir_.c_str(), true, kSegment);
        const size_t lineSize =
            expectedLine("INFO ", "fill", "test", 1, "2024-03-05 12:00:00-000", fillMessage(0)).size();
        const int perSegment = kSegment / (int)lineSize;
        for (int i = 0; i <= perSegment; ++i) logFill(i);
        std::string beforePath = logFile(c.before.year, c.before.month, c.before.day);
        ASSERT_TRUE(waitForFileSize(beforePath, (long)(perSegment * lineSize)));

        g_fakeMicros = localMicros(c.after.year, c.after.month, c.after.day, c.after.hour, 0, 0, 500);
        logFill(1000);
        uninitLogger();

        std::string afterPath = logFile(c.after.year, c.after.month, c.after.day);
        std::string after = readFile(afterPath);
        if (afterPath == beforePath) {
            EXPECT_EQ((perSegment + 2) * lineSize, after.size());
        } else {
            EXPECT_EQ(perSegment * lineSize, readFile(beforePath).size());
            ASSERT_EQ(2 * lineSize, after.size());
            EXPECT_NE(std::string::npos, after.find(fillMessage(perSegment) + "\n"))
                << "filled before, written after";
            EXPECT_NE(std::string::npos, after.find(fillMessage(1000) + "\n"));
        }
        ASSERT_EQ(0, system(("rm -f '" + dir_ + "'/*.log").c_str()));
    }
}

TEST_F(LoggerTest, FileThatCannotBeCreatedIsReportedAndRetriedWithTheNextSegment) {
    useFakeClock(localMicros(2024, 3, 5, 12, 0, 0, 0));
    std::string missing = dir_ + "/later";
    StdoutCapture out(capturePath_);
    initLogger(missing.c_str(), true, kSegment);
    const std::string stamp = "2024-03-05 12:00:00-000";
    const size_t lineSize = expectedLine("INFO ", "fill", "test", 1, stamp.c_str(), fillMessage(0)).size();
    const int perSegment = kSegment / (int)lineSize;
    for (int i = 0; i <= perSegment; ++i) logFill(i);

    bool reported = false;
    for (int i = 0; i < 1000 && !reported; ++i) {
        reported = out.text() == "create log file err!";
        if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(reported) << out.text();

    ASSERT_EQ(0, mkdir(missing.c_str(), 0700));
    uninitLogger();
    EXPECT_EQ("create log file err!", out.finish());
    char name[64];
    snprintf(name, sizeof(name), "/2024-03-05-%d.log", (int)getpid());
    EXPECT_EQ(expectedLine("INFO ", "fill", "test", 1, stamp.c_str(), fillMessage(perSegment)),
              readFile(missing + name));
}

TEST_F(LoggerTest, ConcurrentThreadsWriteWholeLinesInOrder) {
    useFakeClock(localMicros(2024, 3, 5, 12, 0, 0, 0));
    setLogLevel(LOG_LEVEL_DEBUG);
    initLogger(dir_.c_str(), true, kSegment);
    const int kThreads = 4;
    const int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                LOGD("thread %d line %d %s", t, i, std::string(i % 50, 'p').c_str());
        });
    }
    for (std::thread& th : threads) th.join();
    uninitLogger();

    std::vector<std::string> lines = splitLines(readFile(logFile(2024, 3, 5)));
    ASSERT_EQ((size_t)(kThreads * kLines + 1), lines.size());  // and the logger's own "init" line
    EXPECT_EQ(expectedLine("DEBUG", "init", "logger", 0, "", "").substr(0, 19), lines[0].substr(0, 19));
    const char* kLine =
        "^\\[DEBUG:operator\\(\\):test_logger:[0-9]+\\]2024-03-05 12:00:00-000 thread ([0-9]) line ([0-9]+) "
        "p*\n$";
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> m;
        ASSERT_TRUE(matchLine(kLine, lines[i], &m)) << lines[i];
        int t = std::stoi(m[0]);
        EXPECT_EQ(next[t], std::stoi(m[1]));
        next[t] = std::stoi(m[1]) + 1;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kLines, next[t]);
}

// Standard output that nobody reads (a pipe, a socket, a terminal):
// logging goes on without waiting; the lines that did not fit are counted,
// and the count is printed once the output has room again, without waiting
// for a next line.
TEST_F(LoggerTest, ConsoleNobodyReadsDropsAndCountsLinesInsteadOfWaiting) {
    signal(SIGPIPE, SIG_IGN);
    for (const char* kind : {"pipe", "socket", "terminal"}) {
        SCOPED_TRACE(kind);
        UnreadOutput output;
        ASSERT_TRUE(output.open(kind));
        int ends[2] = {output.reader, output.writer};
        auto drain = [&output] { return output.drain(); };
        fflush(stdout);
        int saved = dup(1);
        dup2(ends[1], 1);

        setLogLevel(LOG_LEVEL_DEBUG);
        initLogger(nullptr, false, kSegment);
        const int kLines = 5000;
        std::atomic<bool> done(false);
        std::thread writer([&done] {
            for (int i = 0; i < kLines; ++i)
                LOGD("line %d of a console nobody reads %s", i, std::string(60, 'x').c_str());
            done = true;
        });
        for (int i = 0; i < 400 && !done; ++i) usleep(50 * 1000);
        bool finished = done.load();
        if (!finished) close(ends[0]);  // a writer blocked in write() gets an error and ends
        writer.join();
        // No line is logged now: the counts come by themselves, until every
        // line is out or counted (a terminal makes room in steps, so a
        // stall may be summed up by more than one note).
        ConsoleTally seen;
        std::string before;
        for (int64_t end = monotonicMs() + 5000; finished;) {
            before += drain();
            seen = ConsoleTally(before);
            if (seen.lines + seen.dropped >= kLines + 1 || monotonicMs() >= end) break;
            usleep(20 * 1000);
        }
        LOGD("after the reader came back");
        std::string after;
        for (int64_t end = monotonicMs() + 5000; finished && monotonicMs() < end && after.empty();) {
            after += drain();
            usleep(after.empty() ? 20 * 1000 : 0);
        }
        uninitLogger();
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(ends[1]);
        if (finished) close(ends[0]);

        ASSERT_TRUE(finished) << "logging waited for a reader";
        EXPECT_GT(seen.notes, 0) << "no count without a next line";
        EXPECT_GT(seen.dropped, 0);
        EXPECT_TRUE(seen.whole) << "a line was cut";
        // Every line (the logger's own "init" and the writer's) was either
        // printed whole or counted.
        EXPECT_EQ(kLines + 1, seen.lines + seen.dropped)
            << before.substr(before.size() > 300 ? before.size() - 300 : 0);
        ConsoleTally last(after);
        EXPECT_EQ(1, last.lines);
        EXPECT_EQ(0, last.notes);
        EXPECT_EQ("after the reader came back\n", after.substr(after.size() > 27 ? after.size() - 27 : 0));
    }
}

}  // namespace
