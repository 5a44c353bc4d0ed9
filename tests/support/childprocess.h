// A program started by a test or bench, its standard output read through a
// pipe, its standard input on /dev/null. The child is killed when the
// object goes, unless it was stopped before. Its waits are scaled by
// testWaitScale() (testwait.h). Every live one is listed in
// ChildProcess::live() with the last lines it wrote, for failure reports.
#ifndef TAVIK_TEST_CHILDPROCESS_H
#define TAVIK_TEST_CHILDPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "monotonic.h"
#include "testwait.h"

// Runs `body` in a forked child (another run of the program, as after a
// restart) and returns its exit status (-1 when it did not exit).
inline int runInChildProcess(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ChildProcess {
public:
    // argv[0] is the program's path. With quietStderr the child's standard
    // error goes to /dev/null too.
    explicit ChildProcess(const std::vector<std::string>& argv, bool quietStderr = false) {
        for (const std::string& a : argv) name_ += (name_.empty() ? "" : " ") + a;
        live().push_back(this);
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            if (quietStderr) dup2(devnull, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        if (pid_ < 0) {
            close(out[0]);
            return;
        }
        fd_ = out[0];
    }
    ~ChildProcess() {
        live().erase(std::remove(live().begin(), live().end(), this), live().end());
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !exited_; }
    // The command line.
    const std::string& name() const { return name_; }
    // The last lines read from the program (at most kKeptLines), then what
    // it wrote after them that nobody read yet.
    std::string lastLines() {
        // A program that keeps writing is read up to a point only.
        for (int i = 0; i < 64 && readSome(0) > 0; ++i) {
        }
        std::string out;
        for (const std::string& l : recent_) out += l + "\n";
        return out + (buffer_.size() > 4000 ? "..." + buffer_.substr(buffer_.size() - 4000) : buffer_);
    }
    // The programs started and not yet destroyed, oldest first.
    static std::vector<ChildProcess*>& live() {
        static std::vector<ChildProcess*> all;
        return all;
    }

    // The next output line containing `text`, within timeoutMs (scaled);
    // false when none came (time-out or end of output).
    bool waitForLine(const std::string& text, int timeoutMs, std::string* line = nullptr) {
        int64_t end = monotonicMs() + waitMs(timeoutMs);
        for (;;) {
            std::string one;
            while (takeLine(&one)) {
                if (one.find(text) != std::string::npos) {
                    if (line != nullptr) *line = one;
                    return true;
                }
            }
            int64_t left = end - monotonicMs();
            if (left <= 0 || readSome((int)left) < 0) return false;
        }
    }
    // Everything the child writes until it closes its output (or timeoutMs,
    // scaled).
    std::string readAll(int timeoutMs) {
        timeoutMs = waitMs(timeoutMs);
        int64_t end = monotonicMs() + timeoutMs;
        for (int64_t left = timeoutMs; left > 0 && readSome((int)left) >= 0; left = end - monotonicMs()) {
        }
        std::string all;
        all.swap(buffer_);
        return all;
    }
    // Bytes the program wrote that wait unread in the pipe.
    int unreadBytes() const {
        int n = 0;
        return fd_ >= 0 && ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
    }
    // Complete output lines that are already there, without waiting.
    std::vector<std::string> availableLines() {
        while (readSome(0) > 0) {
        }
        std::vector<std::string> lines;
        std::string one;
        while (takeLine(&one)) lines.push_back(one);
        return lines;
    }
    // Sends `sig` (0: none) and waits up to timeoutMs (scaled) for the
    // exit; the exit status, -1 on a time-out or an abnormal end. A child
    // still running after the time-out is killed (SIGKILL), so that a
    // stop never waits longer than it was told.
    int stop(int sig, int timeoutMs) {
        if (pid_ <= 0 || exited_) return -1;
        if (sig != 0) kill(pid_, sig);
        int64_t end = monotonicMs() + waitMs(timeoutMs);
        int status = 0;
        while (monotonicMs() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20 * 1000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
    }
    // SIGTERM, then SIGKILL when the child has not ended within timeoutMs.
    void terminate(int timeoutMs) {
        if (pid_ <= 0 || exited_) return;
        stop(SIGTERM, timeoutMs);
    }

private:
    bool takeLine(std::string* line) {
        size_t nl = buffer_.find('\n');
        if (nl == std::string::npos) return false;
        line->assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        recent_.push_back(*line);
        if (recent_.size() > kKeptLines) recent_.pop_front();
        return true;
    }
    // Waits up to ms (0: not at all) for output and appends it: 1 when
    // something came, 0 when nothing did in time, -1 at the end of output.
    int readSome(int ms) {
        if (fd_ < 0) return -1;
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return 0;
        char buf[8192];
        ssize_t n = read(fd_, buf, sizeof(buf));
        if (n <= 0) return -1;
        buffer_.append(buf, (size_t)n);
        return 1;
    }

    static const size_t kKeptLines = 30;

    std::string name_;
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::deque<std::string> recent_;
};

#endif
