// The fixture of the tests that run tavik as a person does: a private X
// server (Xvfb) with a window manager (jwm: minimise, close, Alt+F10
// maximise, Alt+F11 its own fullscreen), operator-sim with three channels
// and tavik as programs, their output in files (OutputFile); xdotool
// drives the window and captures of it are checked (screens/<name>.png).
// Included by one test file each.
#ifndef TAVIK_TEST_TAVIKWINDOW_H
#define TAVIK_TEST_TAVIKWINDOW_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "closedport.h"
#include "desktopbus.h"
#include "image.h"
#include "jsontext.h"
#include "monotonic.h"
#include "outputfile.h"
#include "tavikrun.h"
#include "uitest.h"
#include "xvfb.h"

namespace {

const int kLong = 60000;  // ms: generous deadlines for a loaded machine

// The port after "127.0.0.1:" in an operator-sim line.
inline std::string peerOf(const std::string& line) {
    size_t at = line.find("127.0.0.1:");
    if (at == std::string::npos) return "";
    size_t end = line.find_first_not_of("0123456789", at + 10);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

const Pixel kWelcome = {38, 42, 81, 255};  // the welcome background at the top left
const Pixel kListSelected = {0, 102, 204, 255};
const int kAlertButtonY = 424;  // an alert's one button, centred

// An alert box: its light face left and right of the window's centre.
inline bool alertShown(const Image& img) {
    return pixelNear(img.pixelAt(400, 340), 247, 247, 247, 4) &&
           pixelNear(img.pixelAt(620, 430), 247, 247, 247, 4);
}

// Any alert at the window's centre: enough of its light face (the window
// behind it is dimmed, so nothing else there is that light).
inline bool someAlertShown(const Image& img) {
    int face = 0;
    for (int y = 284; y < 484; y += 2)
        for (int x = 377; x < 647; x += 2)
            if (pixelNear(img.pixelAt(x, y), 247, 247, 247, 4)) ++face;
    return face > 2000;
}
const Pixel kOrange = {255, 190, 0, 255};  // guide: on air, booked

inline bool near(const Pixel& p, const Pixel& c, int tolerance) {
    return pixelNear(p, c.r, c.g, c.b, tolerance);
}

// One colour all over: a capture of a window that is not drawn yet.
inline bool blank(const Image& img) {
    Pixel c = img.pixelAt(512, 384);
    for (Pixel p : {img.pixelAt(20, 20), img.pixelAt(1000, 20), img.pixelAt(20, 740), img.pixelAt(1000, 740)})
        if (p.r != c.r || p.g != c.g || p.b != c.b) return false;
    return true;
}

// The side panel is out when its channel list shows a selected row: a row
// across the list's width in the selection colour.
inline bool panelShown(const Image& img) {
    for (int y = 70; y < 700; y += 3) {
        int hits = 0;
        for (int x = 520; x < 930; x += 10)
            if (near(img.pixelAt(x, y), kListSelected, 10)) ++hits;
        if (hits >= 30) return true;
    }
    return false;
}

// The side panel is gone when its top bar (channel, programme, clock) has
// left the window: only the picture's black letterbox is there.
inline bool panelHidden(const Image& img) {
    for (int y = 5; y < 60; ++y)
        for (int x = 515; x < 1020; x += 2) {
            Pixel p = img.pixelAt(x, y);
            if (p.r + p.g + p.b >= 45) return false;
        }
    return true;
}

// The height of the picture: the lit rows of a column left of the panel
// (the picture is aspect-fitted on black).
inline int videoHeight(const Image& img) {
    int first = -1, last = -1;
    for (int y = 0; y < img.pixelHeight(); ++y) {
        Pixel p = img.pixelAt(60, y);
        if (p.r + p.g + p.b > 60) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The bottom edge of the alert box shown in the middle of the window (the
// line below the lowest one of its light face), or -1.
inline int alertBottom(const Image& img) {
    for (int y = 700; y > 384; --y)
        if (pixelNear(img.pixelAt(400, y), 247, 247, 247, 4)) return y + 1;
    return -1;
}

// Pixels of the guide's row band around y (status glyph column) in orange.
inline int orangeGlyphPixels(const Image& img, int y) {
    int hits = 0;
    for (int yy = y - 12; yy <= y + 12; ++yy)
        for (int x = 910; x < 940; ++x)
            if (near(img.pixelAt(x, yy), kOrange, 40)) ++hits;
    return hits;
}

// The centre of the guide row written in orange (the programme on air), or
// -1: its time span's text at the row's left.
inline int onAirRowY(const Image& img) {
    int first = -1, last = -1;
    for (int y = 70; y < 768; ++y) {
        int hits = 0;
        for (int x = 515; x < 640; ++x)
            if (near(img.pixelAt(x, y), kOrange, 40)) ++hits;
        if (hits >= 2) {
            if (first < 0) first = y;
            if (y - first > 30) break;
            last = y;
        }
    }
    return first < 0 ? -1 : (first + last) / 2;
}

// Whether the guide's line at y lies in a day's header: an opaque grey
// band, where a programme row shows the picture's bars through.
inline bool guideHeaderAt(const Image& img, int y) {
    for (int x = 650; x < 900; x += 5)
        if (!pixelNear(img.pixelAt(x, y), 96, 96, 96, 6)) return false;
    return true;
}

// The centres of up to `count` programme rows below the one on air that
// are fully in view, skipping day headers.
inline std::vector<int> programmeRowsBelow(const Image& img, int onAir, size_t count) {
    const int kRow = 44, kHeader = 24, kBottom = 740;
    std::vector<int> rows;
    for (int top = onAir + kRow / 2; rows.size() < count && top + kRow <= kBottom;) {
        if (guideHeaderAt(img, top + kHeader / 2)) {
            top += kHeader;
        } else {
            rows.push_back(top + kRow / 2);
            top += kRow;
        }
    }
    return rows;
}

class TavikWindow : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-app-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        // A window manager: minimise, restore and close as on a desktop;
        // Alt+F4 closes the focused window.
        // Alt+F10 maximises, Alt+F11 is the window manager's fullscreen.
        ASSERT_NO_FATAL_FAILURE(startDesktop(dir,
                                             "  <Key mask=\"A\" key=\"F4\">close</Key>\n"
                                             "  <Key mask=\"A\" key=\"F10\">maximize</Key>\n"
                                             "  <Key mask=\"A\" key=\"F11\">fullscreen</Key>\n",
                                             &x, &wm));
        // The in-process engine's control port: one of its own.
        enginePort = unusedServerPort();
        setUpTavikRun(dir, enginePort);
    }
    // operator-sim with three channels and `options`; the application's
    // settings name its API. A `log` of its own for every simulator; its
    // commands (simCommand) come through a FIFO the test holds open.
    void startSim(const std::string& options, const std::string& log = "sim.log",
                  const std::string& appSettings = "") {
        sim.reset();
        if (simCommands >= 0) close(simCommands);
        std::string fifo = dir + "/" + log + ".commands";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        simCommands = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(simCommands, 0);
        sim = startLogged(operatorSimCommand(TAVIK_BIN_DIR, options), dir + "/" + log, fifo);
        simOut.reset(new OutputFile(dir + "/" + log));
        std::string line;
        ASSERT_TRUE(simOut->waitFor("api http://", 120000, &line));
        apiBase = line.substr(4);
        std::ofstream(dir + "/app.conf") << "api_base = " << apiBase
                                         << "\n"
                                         // On Wi-Fi (no question before playing), no sound card.
                                         << "reachability_pin = 0\naudio_output = adummy\n"
                                         << appSettings;
        setenv("TAVIK_APP_CONFIG", (dir + "/app.conf").c_str(), 1);
    }
    void TearDown() override {
        if (commands >= 0) close(commands);
        if (simCommands >= 0) close(simCommands);
        app.reset();
        bus.reset();
        sim.reset();
        wm.reset();
        x.reset();
        unsetenv("TAVIK_ENGINE_CONFIG");
        // operator-sim reads it too: the next case's must not find this
        // one's, which is removed below.
        unsetenv("TAVIK_APP_CONFIG");
        // The programs' output stays for a look when something failed, and
        // what the application said is printed (the engine's debug lines
        // and libVLC's own messages left out).
        if (HasFailure()) {
            for (const char* name : {"first.log", "second.log", "failed.log", "upgrade.log", "desktop.log",
                                     "nobus.log", "full.log", "keychain.log", "keychain_again.log",
                                     "reminders.log", "reminders_again.log", "reminders_third.log"})
                printLogExcerpt(dir + "/" + name);
            printf("logs kept in %s\n", dir.c_str());
        } else
            runCommand("rm -rf " + shellQuote(dir));
    }
    static void printLogExcerpt(const std::string& path) {
        std::istringstream in(readFile(path));
        std::vector<std::string> kept;
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 7, "[DEBUG:") != 0 && line.compare(0, 5, "[0000") != 0) kept.push_back(line);
        if (kept.empty()) return;
        size_t from = kept.size() > 60 ? kept.size() - 60 : 0;
        printf("---- %s (the last %zu lines without the engine's and the media library's)\n", path.c_str(),
               kept.size() - from);
        for (size_t i = from; i < kept.size(); ++i) printf("%s\n", kept[i].c_str());
    }
    // tavik, its output in <name>.log. With `testCommands` it reads the
    // tests' commands (tavik --test-commands) from a pipe that command()
    // writes to. A `wrapper` (words quoted) runs it, as "WRAPPER tavik ...".
    void startTavik(const std::string& name, bool testCommands = false, const std::string& wrapper = "") {
        std::string program = wrapper + shellQuote(std::string(TAVIK_BIN_DIR) + "/tavik") + " --seconds " +
                              std::to_string(waitMs(200000) / 1000);
        if (!testCommands) {
            app = startLogged(program, dir + "/" + name + ".log");
        } else {
            std::string fifo = dir + "/" + name + ".commands";
            ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
            app = startLogged(program + " --test-commands", dir + "/" + name + ".log", fifo);
            // Meets the shell opening it for tavik; a write to a tavik that
            // is gone fails instead of ending the test.
            signal(SIGPIPE, SIG_IGN);
            commands = open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(commands, 0);
        }
        appOut.reset(new OutputFile(dir + "/" + name + ".log"));
        id = XvfbDisplay::findWindow("Tavik", 60);
    }
    bool command(const std::string& line) {
        std::string text = line + "\n";
        return write(commands, text.data(), text.size()) == (ssize_t)text.size();
    }
    bool simCommand(const std::string& line) {
        std::string text = line + "\n";
        return write(simCommands, text.data(), text.size()) == (ssize_t)text.size();
    }
    // Moves tavik's device clock to `seconds` past the reminder's fire
    // date (counting what it was moved already).
    void clockPast(const Json::Value& reminder, int seconds = 2) {
        int64_t ahead =
            (reminder["fireDate"].asInt64() - (int64_t)time(nullptr) * 1000) / 1000 + seconds - clockAhead;
        ASSERT_GT(ahead, 0);
        ASSERT_TRUE(command("clock +" + std::to_string(ahead)));
        ASSERT_TRUE(appOut->waitFor("clock ahead " + std::to_string(ahead) + " s", 20000));
        clockAhead += ahead;
    }
    // Skips the tips: a later run's defaults.
    void tipsSeen() {
        runCommand("mkdir -p " + shellQuote(dir + "/config/tavik"));
        std::ofstream(dir + "/config/tavik/defaults.json") << "{\"GestureTipsImages\": true}\n";
    }
    // Opens the guide and books `count` later programmes of the channel
    // playing, one row after the other below the one on air (past any day
    // header; the row just below is left out when there is room, as it may
    // start within the two minutes a booking needs): each glyph turns
    // orange and each reminder is stored. The stored reminders, earliest
    // first, in `reminders`.
    void bookLaterProgrammes(size_t count, Json::Value* reminders) {
        clickAt(981, 416);
        int onAir = -1;
        ASSERT_TRUE(shotUntil(
            "tavik_guide",
            [&](const Image& i) {
                int y = onAirRowY(i);
                bool steady = y > 0 && y == onAir;
                onAir = y;
                return steady;
            },
            10000))
            << "no programme on air in the guide";
        Image img;
        ASSERT_TRUE(shot("tavik_guide", &img));
        std::vector<int> rows = programmeRowsBelow(img, onAir, count + 1);
        ASSERT_GE(rows.size(), count) << "not enough later programmes in view";
        rows.erase(rows.begin(), rows.end() - count);
        for (size_t i = 0; i < count; ++i) {
            int row = rows[i];
            EXPECT_EQ(0, orangeGlyphPixels(img, row)) << "already booked?";
            clickAt(700, row);
            EXPECT_TRUE(shotUntil(
                i == 0 ? "tavik_guide_booked" : "tavik_guide_booked_" + std::to_string(i),
                [&](const Image& b) { return orangeGlyphPixels(b, row) > 10; }, 10000))
                << "the booked row does not show it";
        }
        std::string store = dir + "/data/tavik/reminders.json";
        Json::Value stored;
        EXPECT_TRUE(pollUntil(
            [&] { return JsonText::parse(readFile(store), &stored) && stored["reminders"].size() == count; },
            10000))
            << readFile(store);
        std::vector<Json::Value> list(stored["reminders"].begin(), stored["reminders"].end());
        std::stable_sort(list.begin(), list.end(), [](const Json::Value& a, const Json::Value& b) {
            return a["fireDate"].asInt64() < b["fireDate"].asInt64();
        });
        *reminders = Json::Value(Json::arrayValue);
        for (const Json::Value& r : list) reminders->append(r);
    }
    // The window as the X server shows it, kept as screens/<name>.png.
    bool shot(const std::string& name, Image* out) {
        std::string path = screensDir() + "/" + name + ".png";
        if (!XvfbDisplay::capture(id, path)) return false;
        *out = Image::loadFile(path);
        return !out->isNull() && out->pixelWidth() >= 1024;
    }
    void xdo(const std::string& args) { runCommand("xdotool " + args + " 2>/dev/null"); }
    std::string windowSize() { return XvfbDisplay::windowGeometry(id); }
    void clickAt(int px, int py) {
        xdo("mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py) + " click 1");
    }
    // Polls captures until `ok` holds for one (kept as <name>.png).
    bool shotUntil(const std::string& name, const std::function<bool(const Image&)>& ok, int timeoutMs,
                   Image* out = nullptr) {
        Image img;
        bool done = pollUntil([&] { return shot(name, &img) && ok(img); }, timeoutMs);
        if (out != nullptr) *out = img;
        return done;
    }
    // The picture left of the side panel changes between two captures.
    bool videoChanges(const std::string& name) {
        return shotUntil(
            name,
            [&](const Image& first) {
                usleep(400 * 1000);
                Image later;
                if (!shot(name, &later)) return false;
                int changed = 0;
                for (int y = 100; y < 670; y += 10)
                    for (int x = 10; x < 500; x += 10) {
                        Pixel a = first.pixelAt(x, y), b = later.pixelAt(x, y);
                        bool black = a.r + a.g + a.b < 60 && b.r + b.g + b.b < 60;
                        if (!black && (abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 30)) ++changed;
                    }
                return changed >= 200;
            },
            kLong);
    }
    // The welcome screen: its background, its frames changing in the
    // middle at the bottom, then its fade into the video screens (black at
    // the top left, where the picture's letterbox lies).
    void expectWelcomeAnimation(const std::string& name) {
        int welcome = 0, frames = 0, fading = 0;
        bool after = false;
        Image firstFrame, img;
        int64_t start = monotonicMs(), end = start + waitMs(kLong), welcomeFrom = -1, welcomeTo = -1,
                afterAt = -1;
        auto keep = [&](const std::string& as) {
            runCommand("cp " + shellQuote(screensDir() + "/" + name + ".png") + " " +
                       shellQuote(screensDir() + "/" + name + "_" + as + ".png"));
        };
        while (!after && monotonicMs() < end) {
            if (!shot(name, &img) || blank(img)) continue;
            Pixel corner = img.pixelAt(20, 20);
            if (near(corner, kWelcome, 12)) {
                if (welcome++ == 0) welcomeFrom = monotonicMs() - start;
                welcomeTo = monotonicMs() - start;
                // The frame in the image view: lit pixels of its ring.
                int lit = 0, differing = 0;
                for (int y = 620; y < 690; y += 2)
                    for (int x = 480; x < 545; x += 2) {
                        Pixel p = img.pixelAt(x, y);
                        if (p.r + p.g + p.b > 300) ++lit;
                        if (!firstFrame.isNull()) {
                            Pixel q = firstFrame.pixelAt(x, y);
                            if (abs(p.r - q.r) + abs(p.g - q.g) + abs(p.b - q.b) > 60) ++differing;
                        }
                    }
                if (lit > 10 && firstFrame.isNull()) {
                    firstFrame = img;
                    frames = 1;
                    keep("welcome");
                } else if (differing > 5 && frames == 1) {
                    frames = 2;
                    keep("welcome_later");
                }
            } else if (welcome > 0 && pixelNear(corner, 0, 0, 0, 6)) {
                after = true;
                afterAt = monotonicMs() - start;
            } else if (welcome > 0 && !pixelNear(corner, 245, 245, 245, 3)) {
                if (fading++ == 0) keep("fading");
            }
        }
        std::string seen = std::to_string(welcome) + " captures of the welcome screen from " +
                           std::to_string(welcomeFrom) + " to " + std::to_string(welcomeTo) + " ms";
        EXPECT_GE(welcome, 2) << seen;
        EXPECT_EQ(2, frames) << "the welcome animation does not move: " << seen;
        // The blend is visible for about a second (the video screens turn
        // opaque over 1 s); captures closer together than that must catch
        // it. A loaded machine may capture too seldom to tell.
        if (fading == 0 && after && afterAt - welcomeTo < 500)
            ADD_FAILURE() << "no fade: the welcome screen at " << welcomeTo << " ms, the next screen at "
                          << afterAt << " ms";
        EXPECT_TRUE(after) << "the welcome screen does not give way: " << describe(img.pixelAt(20, 20));
    }

    std::string dir, id, apiBase;
    int enginePort = 0;
    int commands = -1;       // tavik's command pipe
    int simCommands = -1;    // operator-sim's
    int64_t clockAhead = 0;  // seconds tavik's clock was moved
    std::unique_ptr<XvfbDisplay> x;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<ChildProcess> wm, sim, app;
    std::unique_ptr<OutputFile> simOut, appOut;
};

}  // namespace

#endif
