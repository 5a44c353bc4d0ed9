// Commands for the window tests, read from standard input when tavik runs
// with --test-commands; nobody else has a use for them.
//
//   clock +SECONDS   moves the device's wall clock (appClock().wallMs(),
//                    which the reminders and the top bar read) ahead, then
//                    lets the reminder store look at it: a booked
//                    programme's reminder comes due without waiting for it.
//
// Each command is answered with a line through `say` ("clock ahead N s",
// or "unknown command: ..."). A thread of its own reads the lines and
// posts them to the main run loop; start() installs the clock.
//
// Main thread only (the reader thread only reads and posts).
#ifndef TAVIK_TESTCOMMANDS_H
#define TAVIK_TESTCOMMANDS_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class TestCommands {
public:
    typedef std::function<void(const std::string& line)> Say;

    explicit TestCommands(Say say);
    // Stops the reader. The clock stays installed (other threads may
    // still read it), ahead as far as it was moved.
    ~TestCommands();
    TestCommands(const TestCommands&) = delete;
    TestCommands& operator=(const TestCommands&) = delete;

    // Installs the clock and starts reading standard input.
    void start();
    // One command line (the reader posts each to the main loop).
    void run(const std::string& line);

private:
    void read();

    Say m_say;
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

#endif
