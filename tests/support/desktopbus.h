// A desktop's session services for tests that show desktop notifications:
// a private D-Bus session bus (dbus-daemon with a configuration of its own,
// which activates no service, so a notification server runs only when a
// test starts one) and dunst as the notification server on it, on the X
// display the test set up (xvfb.h).
//
// SessionBus sets DBUS_SESSION_BUS_ADDRESS for this process and the
// programs it starts, and puts the old value back when it goes. Dunst
// records what it was sent: `history()` (dunstctl) lists the notices it
// closed; `chooseAction()` opens its context menu through a menu program
// that writes the menu it got to a file and picks the line asked for;
// `monitor()` starts dbus-monitor writing every Notify call to a file
// (`notifyCalls()`).
#ifndef TAVIK_TEST_DESKTOPBUS_H
#define TAVIK_TEST_DESKTOPBUS_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "childprocess.h"
#include "monotonic.h"
#include "runcommand.h"
#include "testfiles.h"

class SessionBus {
public:
    // `dir`: a folder for the configuration and the server's files.
    explicit SessionBus(const std::string& dir) : m_dir(dir) {
        const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
        m_hadOld = old != nullptr;
        if (old != nullptr) m_old = old;
        std::ofstream(dir + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
            << dir
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        // Its complaints (no right to raise the descriptor limit, monitors
        // coming and going) are noise here.
        m_daemon.reset(new ChildProcess(
            {"/usr/bin/dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"},
            true));
        std::string line;
        if (!m_daemon->waitForLine("unix:", 15000, &line)) return;
        m_address = line;
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }
    ~SessionBus() {
        stopServer();
        m_monitor.reset();
        m_daemon.reset();
        if (m_hadOld)
            setenv("DBUS_SESSION_BUS_ADDRESS", m_old.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool ok() const { return !m_address.empty(); }

    // Whether a program owns the notification service's name.
    static bool serverOnBus() {
        std::string out = runCommand(
            "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null");
        return out.find("true") != std::string::npos;
    }

    // Starts dunst (display from DISPLAY) and waits until it owns the
    // notification service's name.
    bool startServer() {
        std::ofstream(m_dir + "/menu.sh")
            << "#!/bin/sh\ncat > " << shellQuote(m_dir + "/menu.txt") << "\ngrep -m1 -F -e \"$(cat "
            << shellQuote(m_dir + "/choice.txt") << ")\" " << shellQuote(m_dir + "/menu.txt") << "\n";
        runCommand("chmod +x " + shellQuote(m_dir + "/menu.sh"));
        std::ofstream(m_dir + "/dunstrc") << "[global]\n    dmenu = " << m_dir << "/menu.sh\n"
                                          << "    history_length = 50\n";
        m_server.reset(new ChildProcess({"/bin/sh", "-c",
                                         "exec dunst -config " + shellQuote(m_dir + "/dunstrc") + " >" +
                                             shellQuote(m_dir + "/dunst.log") + " 2>&1"}));
        int64_t end = monotonicMs() + 15000;
        while (!serverOnBus()) {
            if (monotonicMs() >= end) return false;
            usleep(100 * 1000);
        }
        return true;
    }
    void stopServer() {
        if (m_server) m_server->stop(SIGTERM, 5000);
        m_server.reset();
    }

    // Every Notify call from now on, as dbus-monitor prints it, goes to
    // monitorFile().
    void monitor() {
        m_monitor.reset(new ChildProcess({"/bin/sh", "-c",
                                          "exec dbus-monitor --session \"type='method_call',interface='org."
                                          "freedesktop.Notifications',member='Notify'\" >" +
                                              shellQuote(monitorFile()) + " 2>&1"}));
    }
    std::string monitorFile() const { return m_dir + "/notify-calls.txt"; }
    // The Notify calls so far, each run of white space made one space:
    // `string "Tavik" uint32 0 string "" string "summary" ...`.
    std::string notifyCalls() const {
        std::string text = readFile(monitorFile()), out;
        for (char c : text) {
            bool space = c == ' ' || c == '\n' || c == '\t';
            if (!space)
                out += c;
            else if (!out.empty() && out.back() != ' ')
                out += ' ';
        }
        return out;
    }

    // Notices on screen now.
    static int displayed() { return atoi(runCommand("dunstctl count displayed 2>/dev/null").c_str()); }
    // Dunst's history (notices closed: acted on, dismissed), as JSON.
    static std::string history() { return runCommand("dunstctl history 2>/dev/null"); }
    // The default action of the newest notice (a click on it).
    static void invokeDefault() { runCommand("dunstctl action 0 2>/dev/null"); }
    // Dismisses the newest notice.
    static void closeNewest() { runCommand("dunstctl close 2>/dev/null"); }
    // Opens the context menu and picks the first line that contains
    // `text` (lines read "#Label (summary) [id,action]"); the menu the
    // server offered is then in menuText().
    void chooseAction(const std::string& text) {
        std::ofstream(m_dir + "/choice.txt") << text;
        unlink((m_dir + "/menu.txt").c_str());
        runCommand("dunstctl context 2>/dev/null");
    }
    std::string menuText() const { return readFile(m_dir + "/menu.txt"); }

private:
    std::string m_dir, m_address, m_old;
    bool m_hadOld = false;
    std::unique_ptr<ChildProcess> m_daemon, m_server, m_monitor;
};

#endif
