/*
 * Reads command lines from standard input and runs them on the main loop. The reader thread
 * gathers bytes, cuts them at newlines and posts each line; run() then parses it, moves the shared
 * clock and answers. The clock's offset is atomic because other threads may read it while run()
 * changes it.
 */
#include "testcommands.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "clock.h"
#include "reminderstore.h"
#include "runloop.h"

namespace {

// The system's clocks with the wall clock moved ahead. It lives as long as
// the process: once installed, any thread may read it.
class AheadClock : public Clock {
public:
    int64_t monotonicMs() override { return m_system.monotonicMs(); }
    int64_t wallMs() override { return m_system.wallMs() + aheadMs.load(); }
    int64_t bootMs() override { return m_system.bootMs(); }
    std::atomic<int64_t> aheadMs{0};

private:
    SystemClock m_system;
};

AheadClock& aheadClock() {
    static AheadClock* clock = new AheadClock();
    return *clock;
}

}  // namespace

TestCommands::TestCommands(Say say)
    : m_say(std::move(say)), m_alive(std::make_shared<std::atomic<bool>>(true)) {}

// The join comes first, so nothing more is posted; clearing the flag then disarms lines still
// queued in the main loop.
TestCommands::~TestCommands() {
    m_stop = true;
    if (m_reader.joinable()) m_reader.join();
    *m_alive = false;
}

void TestCommands::start() {
    // A second call must stop here, since assigning to a joinable std::thread ends the process.
    if (m_reader.joinable()) return;
    setAppClock(&aheadClock());
    m_reader = std::thread([this] { read(); });
}

void TestCommands::read() {
    std::string pending;
    while (!m_stop) {
        struct pollfd p = {0, POLLIN, 0};
        // The 200 ms timeout lets the loop notice m_stop while no input comes, which bounds the
        // destructor's wait.
        int ready = poll(&p, 1, 200);
        if (ready < 0) return;
        if (ready == 0) continue;
        char buffer[256];
        ssize_t n = ::read(0, buffer, sizeof(buffer));
        if (n <= 0) return;  // end of input: no more commands
        pending.append(buffer, (size_t)n);
        // A line longer than any command is dropped whole.
        if (pending.size() > 4096 && pending.find('\n') == std::string::npos) pending.clear();
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::shared_ptr<std::atomic<bool>> alive = m_alive;
            RunLoop::main().post([this, alive, line] {
                if (*alive) run(line);
            });
        }
    }
}

void TestCommands::run(const std::string& line) {
    if (line.compare(0, 7, "clock +") == 0) {
        // "clock +5" adds 5000 ms, and repeated commands add up. No digits, trailing characters, a
        // negative number or more than ten years make the command unknown.
        char* end = nullptr;
        long seconds = strtol(line.c_str() + 7, &end, 10);
        if (end != line.c_str() + 7 && *end == '\0' && seconds >= 0 && seconds <= 10L * 365 * 86400) {
            aheadClock().aheadMs += (int64_t)seconds * 1000;
            m_say("clock ahead " + std::to_string(seconds) + " s");
            ReminderStore::shared().fireDue();
            return;
        }
    }
    m_say("unknown command: " + line);
}
