// The console relay in a child process of its own (it takes over the
// process's descriptors 1 and 2): outputs nobody reads never hold up the
// program's writers, whatever they write with; every line is either out
// whole or counted in a note; the lines written at exit go out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "consolerelay.h"
#include "monotonic.h"
#include "testwait.h"
#include "unreadoutput.h"

namespace {

const int kLines = 4000;  // per writer: far more than an output holds
const char kLast[] = "after the reader came back";

// What an output shows: our lines, notes and the lines they count.
struct Tally {
    long lines = 0, notes = 0, dropped = 0;
    std::string bad;  // the first line that is neither (a cut one)
    bool endsWithLast = false;
    explicit Tally(const std::string& text, const std::string& outputName) {
        const std::string note = "[app:relay] ";
        size_t at = 0;
        std::string last;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string line = text.substr(at, nl - at);
            if (line.compare(0, note.size(), note) == 0 &&
                line.find(" log lines dropped: " + outputName + " was full") != std::string::npos) {
                notes++;
                dropped += atol(line.c_str() + note.size());
                continue;
            }
            lines++;
            last = line;
            bool ours = line == kLast;
            for (const char* writer : {"printf ", "fprintf ", "write "})
                ours = ours || (line.compare(0, strlen(writer), writer) == 0 && line.size() == 80);
            if (!ours && bad.empty()) bad = line;
        }
        endsWithLast = last == kLast && at == text.size();
    }
};

// A line of 80 characters.
std::string lineOf(const char* writer, int i) {
    std::string line = std::string(writer) + " " + std::to_string(i) + " ";
    return line + std::string(80 - line.size(), 'x') + "\n";
}

// The child: three writers (stdio on each output and plain write() from a
// thread), then a word to the parent, then, once the parent read, one
// last line on each output and the exit.
int runChild(int told, int wait) {
    if (!ConsoleRelay::install()) return 3;
    std::thread raw([] {
        for (int i = 0; i < kLines; ++i) {
            std::string line = lineOf("write", i);
            if (write(1, line.data(), line.size()) != (ssize_t)line.size()) _exit(4);
        }
    });
    for (int i = 0; i < kLines; ++i) {
        printf("%s", lineOf("printf", i).c_str());
        fprintf(stderr, "%s", lineOf("fprintf", i).c_str());
    }
    raw.join();
    char c = 'w';
    if (write(told, &c, 1) != 1 || read(wait, &c, 1) != 1) return 5;
    printf("%s\n", kLast);
    fprintf(stderr, "%s\n", kLast);
    return 0;
}

TEST(ConsoleRelay, WritersNeverWaitForAReaderAndEveryLineIsOutOrCounted) {
    signal(SIGPIPE, SIG_IGN);
    struct {
        const char* kind;
        bool oneOutput;  // 2>&1
    } cases[] = {
        {"pipe", false}, {"pipe", true}, {"socket", false}, {"terminal", false}, {"terminal", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.oneOutput ? ", one output for both" : ""));
        UnreadOutput out, err;
        ASSERT_TRUE(out.open(c.kind));
        if (!c.oneOutput) {
            ASSERT_TRUE(err.open(c.kind));
        }
        int told[2], wait[2];
        ASSERT_EQ(0, pipe(told));
        ASSERT_EQ(0, pipe(wait));
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out.writer, 1);
            dup2(c.oneOutput ? out.writer : err.writer, 2);
            exit(runChild(told[1], wait[0]));  // exit: the relay's last turn runs then
        }
        close(told[1]);
        close(wait[0]);
        ::close(out.writer);
        out.writer = -1;
        if (!c.oneOutput) {
            ::close(err.writer);
            err.writer = -1;
        }

        struct pollfd p = {told[0], POLLIN, 0};
        bool written = poll(&p, 1, waitMs(30000)) == 1;
        std::string outText, errText;
        // Nothing is written now: the notes come by themselves.
        long expectOut = c.oneOutput ? 3 * kLines : 2 * kLines;
        for (int64_t end = monotonicMs() + waitMs(10000); written && monotonicMs() < end; usleep(20 * 1000)) {
            outText += out.drain();
            if (!c.oneOutput) errText += err.drain();
            Tally o(outText, c.oneOutput ? "standard output and error" : "standard output");
            Tally e(errText, "standard error");
            if (o.lines + o.dropped >= expectOut && (c.oneOutput || e.lines + e.dropped >= kLines)) break;
        }
        std::string seenOut = outText, seenErr = errText;
        char go = 'g';
        EXPECT_EQ(1, write(wait[1], &go, 1));
        int status = -1;
        for (int64_t end = monotonicMs() + waitMs(10000); monotonicMs() < end; usleep(20 * 1000)) {
            outText += out.drain();
            if (!c.oneOutput) errText += err.drain();
            if (waitpid(pid, &status, WNOHANG) == pid) break;
        }
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        usleep(100 * 1000);  // a terminal passes its last bytes on a little later
        outText += out.drain();
        if (!c.oneOutput) errText += err.drain();
        close(told[0]);
        close(wait[1]);
        out.close();
        err.close();

        ASSERT_TRUE(written) << "the writers waited for a reader";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        // Before the last lines: every line out whole or counted.
        Tally o(seenOut, c.oneOutput ? "standard output and error" : "standard output");
        EXPECT_EQ(expectOut, o.lines + o.dropped);
        EXPECT_GT(o.notes, 0);
        EXPECT_EQ("", o.bad) << "a line was cut";
        // The last line of each writer goes out at exit.
        Tally after(outText, c.oneOutput ? "standard output and error" : "standard output");
        EXPECT_TRUE(after.endsWithLast) << outText.substr(outText.size() > 300 ? outText.size() - 300 : 0);
        EXPECT_EQ("", after.bad);
        if (!c.oneOutput) {
            Tally e(seenErr, "standard error");
            EXPECT_EQ(kLines, e.lines + e.dropped);
            EXPECT_GT(e.notes, 0);
            EXPECT_EQ("", e.bad) << "a line was cut";
            EXPECT_TRUE(Tally(errText, "standard error").endsWithLast);
        }
    }
}

// A regular file or /dev/null never waits: the process keeps them as they
// are, and nothing is relayed.
TEST(ConsoleRelay, OutputsThatNeverWaitAreLeftAsTheyAre) {
    char path[] = "/tmp/tavik-relay-XXXXXX";
    int file = mkstemp(path);
    ASSERT_GE(file, 0);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(file, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        struct stat before, after;
        fstat(1, &before);
        bool relayed = ConsoleRelay::install();
        fstat(1, &after);
        printf("relayed %d, same output %d\n", relayed ? 1 : 0, before.st_ino == after.st_ino ? 1 : 0);
        fflush(stdout);
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    char text[64] = {};
    EXPECT_GT(pread(file, text, sizeof(text) - 1, 0), 0);
    close(file);
    unlink(path);
    EXPECT_STREQ("relayed 0, same output 1\n", text);
}

}  // namespace
