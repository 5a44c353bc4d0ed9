// What the tests that run tavik as a program share: programs whose output
// goes to a file, polls, a desktop, the folders and engine settings of a
// run, and operator-sim's command line. Waits are scaled (testwait.h).
#ifndef TAVIK_TEST_TAVIKRUN_H
#define TAVIK_TEST_TAVIKRUN_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "childprocess.h"
#include "monotonic.h"
#include "runcommand.h"
#include "testfiles.h"
#include "testwait.h"
#include "xvfb.h"

// A program (a shell command line, its words quoted) with standard output
// and error going to `log`, and standard input from `input` when given.
inline std::unique_ptr<ChildProcess> startLogged(const std::string& command, const std::string& log,
                                                 const std::string& input = "") {
    std::string from = input.empty() ? "" : " <" + shellQuote(input);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess({"/bin/sh", "-c", "exec " + command + from + " >" + shellQuote(log) + " 2>&1"}));
}

// Polls `done` for timeoutMs (scaled).
inline bool pollUntil(const std::function<bool()>& done, int timeoutMs) {
    int64_t end = monotonicMs() + waitMs(timeoutMs);
    while (!done()) {
        if (monotonicMs() >= end) return false;
        usleep(100 * 1000);
    }
    return true;
}

// A private X server of 1280 x 900 with jwm on it (`wmSettings`: jwm's
// XML elements; its home and log in `dir`).
inline void startDesktop(const std::string& dir, const std::string& wmSettings,
                         std::unique_ptr<XvfbDisplay>* x, std::unique_ptr<ChildProcess>* wm) {
    ASSERT_EQ(0, system("command -v jwm >/dev/null")) << "jwm missing: run scripts/setup";
    x->reset(new XvfbDisplay("1280x900x24"));
    ASSERT_TRUE((*x)->ok());
    *wm = XvfbDisplay::startWindowManager(dir + "/wm", wmSettings, dir + "/wm.log");
}

// The XDG folders of a run under `dir`, and the settings file that gives
// the engine inside tavik the control port `enginePort`.
inline void setUpTavikRun(const std::string& dir, int enginePort) {
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    std::ofstream(dir + "/engine.conf") << "http_port = " << enginePort << "\n";
    setenv("TAVIK_ENGINE_CONFIG", (dir + "/engine.conf").c_str(), 1);
}

// operator-sim (in `binDir`) with three channels, every port its own, and
// `options`.
inline std::string operatorSimCommand(const std::string& binDir, const std::string& options) {
    return shellQuote(binDir + "/operator-sim") +
           " --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --clip-port 0 --stream-ids "
           "101,102,103 " +
           options;
}

#endif
