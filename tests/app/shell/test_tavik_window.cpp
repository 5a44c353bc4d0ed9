// tavik as a person runs it: on a private X server with a window manager
// (jwm, so minimising and closing go the way a desktop does them), against
// operator-sim with three channels, driven by xdotool and checked on
// window captures (screens/tavik_*.png).
//
// First run: the tips are paged through and closed; the welcome animation
// runs and fades into the video screens; the start channel plays; a double
// click on the video hides the side panel and another shows it; the guide
// books a later programme (shown in its row and written to the reminder
// store); the Right arrow changes channel; the settings' Wi-Fi switch is
// stored; the QR code's alert keeps the arrow keys from the channels and
// Esc closes it; maximising lays the screens out again with a larger
// picture; F11 and the window manager's fullscreen cover the screen and
// Esc leaves; minimising stops the engine (the tracker sees it leave, its port
// closes) and restoring starts it and the picture again; Alt+F4 closes the
// window. Second run: no tips, the welcome animation at once, and the
// channel the first run was watching plays; Ctrl+Q quits.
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
#include "uitest.h"
#include "xvfb.h"

namespace {

const int kLong = 60000;  // ms: generous deadlines for a loaded machine

// A program's output kept in a file, read back line by line: unlike a pipe
// nobody reads, a file never stalls the program (the engine logs a lot).
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : m_path(path) {}
    const std::string& path() const { return m_path; }
    // The next whole line after the last one found that contains `text`,
    // within timeoutMs (scaled).
    bool waitFor(const std::string& text, int timeoutMs, std::string* line = nullptr) {
        int64_t end = monotonicMs() + waitMs(timeoutMs);
        for (;;) {
            std::ifstream in(m_path.c_str(), std::ios::binary);
            in.seekg((std::streamoff)m_offset);
            std::stringstream rest;
            rest << in.rdbuf();
            std::string tail = rest.str();
            size_t at = tail.find(text);
            size_t stop = at == std::string::npos ? at : tail.find('\n', at);
            if (stop != std::string::npos) {
                size_t start = tail.rfind('\n', at);
                start = start == std::string::npos ? 0 : start + 1;
                if (line != nullptr) *line = tail.substr(start, stop - start);
                m_offset += stop + 1;
                return true;
            }
            if (monotonicMs() >= end) return false;
            usleep(100 * 1000);
        }
    }
    // Later searches start at what is written now.
    void skipToEnd() {
        std::ifstream in(m_path.c_str(), std::ios::binary | std::ios::ate);
        if (in) m_offset = (size_t)in.tellg();
    }

private:
    std::string m_path;
    size_t m_offset = 0;
};

// A program (a shell command line, its words quoted) with standard output
// and error going to `log`, and standard input from `input` when given.
std::unique_ptr<ChildProcess> startLogged(const std::string& command, const std::string& log,
                                          const std::string& input = "") {
    std::string from = input.empty() ? "" : " <" + shellQuote(input);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess({"/bin/sh", "-c", "exec " + command + from + " >" + shellQuote(log) + " 2>&1"}));
}

// Polls `done` for timeoutMs (scaled).
bool pollUntil(const std::function<bool()>& done, int timeoutMs) {
    int64_t end = monotonicMs() + waitMs(timeoutMs);
    while (!done()) {
        if (monotonicMs() >= end) return false;
        usleep(100 * 1000);
    }
    return true;
}

// The port after "127.0.0.1:" in an operator-sim line.
std::string peerOf(const std::string& line) {
    size_t at = line.find("127.0.0.1:");
    if (at == std::string::npos) return "";
    size_t end = line.find_first_not_of("0123456789", at + 10);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

const Pixel kWelcome = {38, 42, 81, 255};  // the welcome background at the top left
const Pixel kListSelected = {0, 153, 255, 255};
const Pixel kOrange = {255, 190, 0, 255};  // guide: on air, booked
const int kAlertButtonY = 424;             // an alert's one button, centred

// An alert box: its light face left and right of the window's centre.
bool alertShown(const Image& img) {
    return pixelNear(img.pixelAt(400, 340), 247, 247, 247, 4) &&
           pixelNear(img.pixelAt(620, 430), 247, 247, 247, 4);
}

// Any alert at the window's centre: enough of its light face (the window
// behind it is dimmed, so nothing else there is that light).
bool someAlertShown(const Image& img) {
    int face = 0;
    for (int y = 284; y < 484; y += 2)
        for (int x = 377; x < 647; x += 2)
            if (pixelNear(img.pixelAt(x, y), 247, 247, 247, 4)) ++face;
    return face > 2000;
}

bool near(const Pixel& p, const Pixel& c, int tolerance) {
    return pixelNear(p, c.r, c.g, c.b, tolerance);
}

// One colour all over: a capture of a window that is not drawn yet.
bool blank(const Image& img) {
    Pixel c = img.pixelAt(512, 384);
    for (Pixel p : {img.pixelAt(20, 20), img.pixelAt(1000, 20), img.pixelAt(20, 740), img.pixelAt(1000, 740)})
        if (p.r != c.r || p.g != c.g || p.b != c.b) return false;
    return true;
}

// The side panel is out when its channel list shows a selected row: a row
// across the list's width in the selection colour.
bool panelShown(const Image& img) {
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
bool panelHidden(const Image& img) {
    for (int y = 5; y < 60; ++y)
        for (int x = 515; x < 1020; x += 2) {
            Pixel p = img.pixelAt(x, y);
            if (p.r + p.g + p.b >= 45) return false;
        }
    return true;
}

// Pixels of the guide's row band around y (status glyph column) in orange.
int orangeGlyphPixels(const Image& img, int y) {
    int hits = 0;
    for (int yy = y - 12; yy <= y + 12; ++yy)
        for (int x = 910; x < 940; ++x)
            if (near(img.pixelAt(x, yy), kOrange, 40)) ++hits;
    return hits;
}

// The centre of the guide row written in orange (the programme on air), or
// -1: its time span's text at the row's left.
int onAirRowY(const Image& img) {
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
bool guideHeaderAt(const Image& img, int y) {
    for (int x = 650; x < 900; x += 5)
        if (!pixelNear(img.pixelAt(x, y), 96, 96, 96, 6)) return false;
    return true;
}

// The height of the picture: the lit rows of a column left of the panel
// (the picture is aspect-fitted on black).
int videoHeight(const Image& img) {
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

// The centres of up to `count` programme rows below the one on air that
// are fully in view, skipping day headers.
std::vector<int> programmeRowsBelow(const Image& img, int onAir, size_t count) {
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

// The bottom edge of the alert box shown in the middle of the window (the
// line below the lowest one of its light face), or -1.
int alertBottom(const Image& img) {
    for (int y = 700; y > 384; --y)
        if (pixelNear(img.pixelAt(400, y), 247, 247, 247, 4)) return y + 1;
    return -1;
}

class TavikWindow : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-app-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        ASSERT_EQ(0, system("command -v jwm >/dev/null")) << "jwm missing: run scripts/setup";
        x.reset(new XvfbDisplay("1280x900x24"));
        ASSERT_TRUE(x->ok());
        // A window manager: minimise, restore and close as on a desktop;
        // Alt+F4 closes the focused window.
        // Alt+F10 maximises, Alt+F11 is the window manager's fullscreen.
        wm = XvfbDisplay::startWindowManager(dir + "/wm",
                                             "  <Key mask=\"A\" key=\"F4\">close</Key>\n"
                                             "  <Key mask=\"A\" key=\"F10\">maximize</Key>\n"
                                             "  <Key mask=\"A\" key=\"F11\">fullscreen</Key>\n",
                                             dir + "/wm.log");
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        // The in-process engine's control port: one of its own.
        enginePort = unusedServerPort();
        std::ofstream(dir + "/engine.conf") << "http_port = " << enginePort << "\n";
        setenv("TAVIK_ENGINE_CONFIG", (dir + "/engine.conf").c_str(), 1);
    }
    // operator-sim with three channels and `options`; the application's
    // settings name its API. A `log` of its own for every simulator.
    void startSim(const std::string& options, const std::string& log = "sim.log",
                  const std::string& appSettings = "") {
        sim.reset();
        sim = startLogged(shellQuote(std::string(TAVIK_BIN_DIR) + "/operator-sim") +
                              " --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 "
                              "--clip-port 0 --stream-ids 101,102,103 " +
                              options,
                          dir + "/" + log);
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
            for (const char* name :
                 {"first.log", "second.log", "failed.log", "upgrade.log", "desktop.log", "nobus.log"})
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
    // writes to.
    void startTavik(const std::string& name, bool testCommands = false) {
        std::string program = shellQuote(std::string(TAVIK_BIN_DIR) + "/tavik") + " --seconds " +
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
    int64_t clockAhead = 0;  // seconds tavik's clock was moved
    std::unique_ptr<XvfbDisplay> x;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<ChildProcess> wm, sim, app;
    std::unique_ptr<OutputFile> simOut, appOut;
};

TEST_F(TavikWindow, FirstRunWatchesBooksAndChangesChannelTheSecondRunResumesIt) {
    // A slow logon (3 s) keeps the welcome animation up long enough to be
    // seen on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(startSim("--api-delay 3000"));
    // ---- First run.
    startTavik("first");
    ASSERT_FALSE(id.empty());
    Image img;
    EXPECT_TRUE(shotUntil(
        "tavik_first_run_tips", [](const Image& i) { return pixelNear(i.pixelAt(20, 20), 245, 245, 245, 3); },
        10000, &img))
        << "no tips page: " << describe(img.pixelAt(20, 20));
    // Wheel steps to the last page (its dot darkens), then its button. A
    // step or click that the window did not take (still being placed by
    // the window manager) is sent again.
    xdo("windowactivate --sync " + id);
    auto page = [](const Image& i) {
        for (int dot = 0; dot < 4; ++dot)
            if (pixelNear(i.pixelAt((1024 - 4 * 7 - 3 * 20) / 2 + dot * 27 + 3, 751), 168, 168, 168, 4))
                return dot;
        return -1;
    };
    int at = page(img);
    for (int steps = 0; at < 3 && steps < 10; ++steps) {
        xdo("mousemove --window " + id + " 512 384 click 5");
        int before = at;
        shotUntil(
            "tavik_first_run_tips", [&](const Image& i) { return (at = page(i)) != before; }, 5000);
    }
    ASSERT_EQ(3, at) << "the tips did not page to the last one";
    EXPECT_TRUE(shotUntil(
        "tavik_first_run_tips",
        [](const Image& i) { return pixelNear(i.pixelAt(445, 698), 212, 66, 103, 12); }, 10000))
        << "no enter button";
    bool closed = false;
    for (int clicks = 0; !closed && clicks < 3; ++clicks) {
        clickAt(512, 698);
        closed = shotUntil(
            "tavik_first_run_tips_closed",
            [](const Image& i) { return !pixelNear(i.pixelAt(20, 20), 245, 245, 245, 3); }, 5000);
    }
    ASSERT_TRUE(closed) << "the enter button did not close the tips";
    expectWelcomeAnimation("tavik_first_run");
    std::string line;
    ASSERT_TRUE(appOut->waitFor("logged on", 30000, &line));
    EXPECT_NE(std::string::npos, line.find("3 channels")) << line;
    // The start channel (the first of the list) plays.
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    ASSERT_TRUE(simOut->waitFor("stream 101,", kLong, &line)) << "the engine did not join stream 101";
    std::string engine = peerOf(line);
    EXPECT_TRUE(loopbackPortAnswers(enginePort)) << "the engine's control port from TAVIK_ENGINE_CONFIG";
    ASSERT_TRUE(appOut->waitFor("frames shown", kLong));
    EXPECT_TRUE(videoChanges("tavik_first_run_playing")) << "the video area does not change";

    // A double click on the video hides the side panel; another shows it.
    EXPECT_TRUE(shotUntil("tavik_panel_shown", panelShown, 10000));
    xdo("mousemove --window " + id + " 250 380 click --repeat 2 --delay 120 1");
    EXPECT_TRUE(shotUntil("tavik_panel_hidden", panelHidden, 10000)) << "a double click left the panel out";
    xdo("mousemove --window " + id + " 250 380 click --repeat 2 --delay 120 1");
    EXPECT_TRUE(shotUntil("tavik_panel_shown_again", panelShown, 10000))
        << "a double click did not bring it back";

    // The guide: the programme on air is written in orange; the one after
    // the next (a day's header may lie between) is booked with a click: its
    // glyph turns orange and the reminder is stored.
    Json::Value reminders;
    ASSERT_NO_FATAL_FAILURE(bookLaterProgrammes(1, &reminders));
    const Json::Value& booked = reminders[0];
    EXPECT_EQ("cctv1", booked["userInfo"]["liveProgram_ID"].asString());
    EXPECT_GT(booked["fireDate"].asInt64(), (int64_t)time(nullptr) * 1000) << "a later programme";
    EXPECT_NE(std::string::npos, booked["alertBody"].asString().find("cctv1 show"))
        << booked["alertBody"].asString();

    // The Right arrow: the next channel of the list, whose stream the
    // engine joins.
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));
    ASSERT_TRUE(simOut->waitFor("CONNECT from " + engine + ", stream 103,", kLong));
    EXPECT_TRUE(videoChanges("tavik_first_run_news_two"));

    // The settings button of the side panel (the page with the QR code
    // shows), then the Wi-Fi switch: on since the launch wrote it, now off.
    std::string defaultsFile = dir + "/config/tavik/defaults.json";
    Json::Value defaults;
    ASSERT_TRUE(JsonText::parse(readFile(defaultsFile), &defaults));
    EXPECT_TRUE(defaults["Local_WifiNotificate"].asBool()) << "the reminder starts on";
    clickAt(981, 523);
    EXPECT_TRUE(shotUntil(
        "tavik_first_run_settings",
        [](const Image& i) { return pixelNear(i.pixelAt(540, 230), 255, 255, 255, 2); }, 10000))
        << "no settings page";
    clickAt(879, 87);
    EXPECT_TRUE(pollUntil(
        [&] {
            return JsonText::parse(readFile(defaultsFile), &defaults) &&
                   defaults["Local_WifiNotificate"] == false;
        },
        10000))
        << "the Wi-Fi switch was not stored: " << readFile(defaultsFile);
    EXPECT_TRUE(shot("tavik_first_run_settings", &img));

    // The QR code asks before saving, in an alert: keys stop there (an
    // arrow changes no channel) and Esc is its cancel button.
    clickAt(725, 410);
    EXPECT_TRUE(shotUntil("tavik_qr_alert", someAlertShown, 10000)) << "no alert for the QR code";
    xdo("windowactivate --sync " + id);
    appOut->skipToEnd();
    xdo("key Right");
    EXPECT_FALSE(appOut->waitFor("playing:", 3000)) << "an arrow key under the alert changed channel";
    xdo("key Escape");
    EXPECT_TRUE(shotUntil(
        "tavik_qr_alert_closed", [](const Image& i) { return !someAlertShown(i); }, 10000))
        << "Esc left the alert up";

    // Maximised by the window manager: laid out again at the new size, the
    // picture larger (not the same picture scaled with bars around it).
    ASSERT_TRUE(shot("tavik_before_maximise", &img));
    int normalHeight = videoHeight(img);
    EXPECT_EQ(576, normalHeight) << "16:9 across 1024 points";
    std::string normalSize = windowSize();
    xdo("key alt+F10");
    EXPECT_TRUE(shotUntil(
        "tavik_maximised",
        [&](const Image& i) {
            return i.pixelWidth() > 1200 && videoHeight(i) >= i.pixelWidth() * 9 / 16 - 2;
        },
        10000, &img))
        << "the picture " << videoHeight(img) << " high in a window " << windowSize();
    std::string maximisedSize = windowSize();
    EXPECT_NE(normalSize, maximisedSize);
    // Fullscreen (F11, then the window manager's) covers the screen; Esc
    // leaves it.
    xdo("key F11");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == "1280x900"; }, 10000)) << windowSize();
    EXPECT_TRUE(shotUntil(
        "tavik_fullscreen", [](const Image& i) { return i.pixelHeight() == 900 && videoHeight(i) == 720; },
        10000));
    xdo("key Escape");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == maximisedSize; }, 10000))
        << "Esc left " << windowSize();
    xdo("key alt+F11");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == "1280x900"; }, 10000)) << windowSize();
    EXPECT_TRUE(shotUntil(
        "tavik_wm_fullscreen", [](const Image& i) { return i.pixelHeight() == 900 && videoHeight(i) == 720; },
        10000));
    // Esc leaves the window manager's fullscreen too, and the window
    // manager gives back the maximised window it replaced.
    xdo("key Escape");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == maximisedSize; }, 10000)) << "Esc left " << windowSize();
    EXPECT_TRUE(shot("tavik_fullscreen_left", &img));

    // Minimised: the player and the engine stop (the tracker sees the
    // engine leave, its port closes). Restored: both start again.
    xdo("windowminimize " + id);
    EXPECT_TRUE(appOut->waitFor("in the background", 20000));
    EXPECT_TRUE(simOut->waitFor("LEAVE from " + engine, 20000)) << "the engine did not leave the stream";
    EXPECT_TRUE(pollUntil([&] { return !loopbackPortAnswers(enginePort); }, 20000))
        << "the engine still answers";
    xdo("windowactivate " + id);
    EXPECT_TRUE(appOut->waitFor("active again", 20000));
    ASSERT_TRUE(simOut->waitFor(", stream 103,", kLong, &line)) << "the engine did not join again";
    EXPECT_NE(engine, peerOf(line)) << "a new engine, on a new port";
    EXPECT_TRUE(pollUntil([&] { return loopbackPortAnswers(enginePort); }, 20000));
    EXPECT_TRUE(videoChanges("tavik_first_run_restored")) << "no picture after the restore";

    // Closed through the window manager: the channel watched is kept.
    xdo("windowactivate --sync " + id);
    xdo("key alt+F4");
    EXPECT_TRUE(appOut->waitFor("closed", 20000));
    EXPECT_EQ(0, app->stop(0, 20000));
    ASSERT_TRUE(JsonText::parse(readFile(defaultsFile), &defaults));
    EXPECT_EQ("103", defaults["Local_LATESTLIVEPRO"]["live"]["streamId"].asString());

    // ---- Second run: no tips; the welcome at once; the same channel.
    simOut->skipToEnd();
    startTavik("second");
    ASSERT_FALSE(id.empty());
    expectWelcomeAnimation("tavik_second_run");
    ASSERT_TRUE(appOut->waitFor("logged on", 30000));
    EXPECT_TRUE(appOut->waitFor("playing: News Two (stream 103)", kLong));
    EXPECT_TRUE(simOut->waitFor("tracker: CONNECT from", kLong, &line));
    EXPECT_NE(std::string::npos, line.find(", stream 103,")) << line;
    EXPECT_TRUE(videoChanges("tavik_second_run"));
    // Ctrl+Q quits as the close button does.
    xdo("windowactivate --sync " + id);
    xdo("key ctrl+q");
    EXPECT_TRUE(appOut->waitFor("closed", 20000)) << "Ctrl+Q did not close the window";
    EXPECT_EQ(0, app->stop(0, 20000));
}

// The operator refuses the logon: the error alert shows over the welcome
// screen, with one button that closes it, and nothing plays. Then the
// operator asks for an upgrade: the prompt's button opens the first of its
// links that answers (the opener is a script that writes its argument
// down), and the prompt comes back when the window is restored.
TEST_F(TavikWindow, LogonFailureAndUpgradeShowTheirAlerts) {
    runCommand("mkdir -p " + shellQuote(dir + "/config/tavik"));
    std::ofstream(dir + "/config/tavik/defaults.json") << "{\"GestureTipsImages\": true}\n";
    ASSERT_NO_FATAL_FAILURE(startSim("--logon fail"));
    startTavik("failed");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("logon failed", kLong));
    EXPECT_TRUE(shotUntil("tavik_logon_failed", alertShown, 10000)) << "no alert";
    clickAt(512, kAlertButtonY);
    EXPECT_TRUE(shotUntil(
        "tavik_logon_failed_closed",
        [](const Image& i) { return !alertShown(i) && near(i.pixelAt(20, 20), kWelcome, 12); }, 10000))
        << "the alert's button left it up";
    EXPECT_FALSE(simOut->waitFor("tracker: CONNECT", 2000)) << "an engine joined without a logon";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));

    std::string opened = dir + "/opened.txt";
    std::ofstream(dir + "/opener.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << shellQuote(opened) << "\n";
    runCommand("chmod +x " + shellQuote(dir + "/opener.sh"));
    std::string refused = "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/gone";
    ASSERT_NO_FATAL_FAILURE(startSim("--logon upgrade --upgrade-urls " + refused + ",/download",
                                     "sim_upgrade.log", "url_opener = " + dir + "/opener.sh\n"));
    startTavik("upgrade");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("logon: upgrade required", kLong));
    EXPECT_TRUE(shotUntil("tavik_upgrade_prompt", alertShown, 10000)) << "no upgrade prompt";
    clickAt(512, kAlertButtonY);
    EXPECT_TRUE(pollUntil([&] { return readFile(opened) == apiBase + "/download\n"; }, 20000))
        << "opened: " << readFile(opened);
    EXPECT_TRUE(shotUntil(
        "tavik_upgrade_prompt_closed", [](const Image& i) { return !alertShown(i); }, 10000));
    xdo("windowminimize " + id);
    EXPECT_TRUE(appOut->waitFor("in the background", 20000));
    xdo("windowactivate " + id);
    EXPECT_TRUE(appOut->waitFor("active again", 20000));
    EXPECT_TRUE(shotUntil("tavik_upgrade_prompt_again", alertShown, 10000)) << "not asked again";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

// Reminders with the desktop's notification service: dunst on a private
// session bus. Three programmes of News One are booked and News Two is put
// on. The first reminder comes due with the window in front: the in-window
// alert, and nothing on the desktop. The second comes due with the window
// minimised: a desktop notice (summary, body, action and icon as the
// server received them, then its menu and history); choosing its action
// brings the window back and News One plays. The third comes due, with
// News Two on again, while another window (xev's) is in front: a notice
// too, whose action gives the window the focus and plays News One.
TEST_F(TavikWindow, ReminderReachesTheDesktopAndItsActionPlaysTheChannel) {
    tipsSeen();
    ASSERT_NO_FATAL_FAILURE(startSim(""));
    bus.reset(new SessionBus(dir));
    ASSERT_TRUE(bus->ok());
    bus->monitor();
    ASSERT_TRUE(bus->startServer()) << readFile(dir + "/dunst.log");
    ASSERT_NO_FATAL_FAILURE(startTavik("desktop", true));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    ASSERT_TRUE(appOut->waitFor("frames shown", kLong));
    Json::Value reminders;
    ASSERT_NO_FATAL_FAILURE(bookLaterProgrammes(3, &reminders));
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));

    // In front: the alert in the window, nothing on the desktop.
    xdo("windowactivate --sync " + id);
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[0]));
    Image img;
    EXPECT_TRUE(shotUntil("tavik_reminder_in_front", alertShown, 20000)) << "no alert in the window";
    EXPECT_EQ(0, SessionBus::displayed());
    EXPECT_EQ(std::string::npos, bus->notifyCalls().find("member=Notify")) << "a notice was sent";
    // Cancel (the left button) leaves News Two playing.
    ASSERT_TRUE(shot("tavik_reminder_in_front", &img));
    int bottom = alertBottom(img);
    ASSERT_GT(bottom, 0);
    clickAt(512 - 270 / 4, bottom - 22);
    EXPECT_TRUE(shotUntil(
        "tavik_reminder_cancelled", [](const Image& i) { return !alertShown(i); }, 10000));

    // Minimised: the notice on the desktop.
    xdo("windowminimize " + id);
    ASSERT_TRUE(appOut->waitFor("in the background", 20000));
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[1]));
    ASSERT_TRUE(pollUntil([] { return SessionBus::displayed() == 1; }, 20000))
        << "no notice on the desktop; dunst said:\n"
        << readFile(dir + "/dunst.log");
    runCommand("import -window root " + shellQuote(screensDir() + "/tavik_reminder_notice.png") +
               " 2>/dev/null");
    const Json::Value& booked = reminders[1];
    time_t start = (time_t)(booked["fireDate"].asInt64() / 1000) + 120;
    struct tm local;
    char hhmm[8];
    localtime_r(&start, &local);
    strftime(hhmm, sizeof(hhmm), "%H:%M", &local);
    std::string summary = std::string(hhmm) + " " + booked["userInfo"]["EPG_name"].asString() + " (News One)";
    std::string body = booked["alertBody"].asString();
    std::string calls = bus->notifyCalls();
    EXPECT_NE(std::string::npos, calls.find("member=Notify string \"Tavik\" uint32 0 string \"\" string \"" +
                                            summary + "\" string \"" + body +
                                            "\" array [ string \"default\" string \"Watch now\" string "
                                            "\"watch\" string \"Watch now\" ]"))
        << summary << "\n"
        << body << "\n"
        << calls.substr(0, 1500);
    // The program's icon (the logo, 130 pixels square) as the notice's image.
    EXPECT_NE(std::string::npos,
              calls.find("string \"image-data\" variant struct { int32 130 int32 130 int32 520 "))
        << calls.substr(0, 1500);

    // Its action: the window comes back and the booked channel plays.
    bus->chooseAction(",watch]");
    EXPECT_TRUE(appOut->waitFor("active again", 20000)) << "menu offered:\n" << bus->menuText();
    EXPECT_NE(std::string::npos, bus->menuText().find("#Watch now (" + summary + ") [")) << bus->menuText();
    EXPECT_TRUE(appOut->waitFor("playing: News One (stream 101)", 20000));
    EXPECT_TRUE(simOut->waitFor(", stream 101,", kLong)) << "the engine did not join stream 101";
    EXPECT_TRUE(videoChanges("tavik_reminder_watching")) << "no picture after the notice's action";
    std::string history = SessionBus::history();
    EXPECT_NE(std::string::npos, history.find("\"data\" : \"" + summary + "\"")) << history;
    EXPECT_EQ(0, SessionBus::displayed());
    // The window came back once: the restore's passing states did not
    // read as a minimise (which would stop the engine under the switch).
    std::string output = readFile(dir + "/desktop.log");
    size_t accepted = output.find("reminder accepted on the desktop");
    ASSERT_NE(std::string::npos, accepted);
    EXPECT_EQ(std::string::npos, output.find("in the background", accepted));

    // Behind another window, which has the focus: a notice as well; its
    // action raises the window and gives it the focus, and the channel
    // plays with no restore.
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));
    std::unique_ptr<ChildProcess> other = startLogged("xev", dir + "/xev.log");
    std::string otherId = XvfbDisplay::findWindow("Event Tester", 20);
    ASSERT_FALSE(otherId.empty()) << "no second window";
    xdo("windowactivate --sync " + otherId);
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[2]));
    ASSERT_TRUE(pollUntil([] { return SessionBus::displayed() == 1; }, 20000))
        << "no notice for a window behind another";
    size_t before = readFile(dir + "/desktop.log").size();
    bus->chooseAction(",watch]");
    EXPECT_TRUE(appOut->waitFor("playing: News One (stream 101)", 20000));
    auto active = [&] {
        std::string w = runCommand("xdotool getactivewindow 2>/dev/null");
        while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
        return w;
    };
    EXPECT_TRUE(pollUntil([&] { return active() == id; }, 10000)) << "the focus is on " << active();
    EXPECT_TRUE(videoChanges("tavik_reminder_raised"));
    output = readFile(dir + "/desktop.log").substr(before);
    EXPECT_EQ(std::string::npos, output.find("in the background")) << output;
    EXPECT_EQ(std::string::npos, output.find("active again")) << output;
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

// No session bus: a reminder that comes due with the window minimised is
// the in-window alert after all (seen once the window is back), the log
// says why once, and its OK plays the booked channel.
TEST_F(TavikWindow, ReminderWithoutNotificationServiceShowsInTheWindow) {
    tipsSeen();
    ASSERT_NO_FATAL_FAILURE(startSim(""));
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(startTavik("nobus", true));
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    Json::Value reminders;
    ASSERT_NO_FATAL_FAILURE(bookLaterProgrammes(1, &reminders));
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));
    xdo("windowminimize " + id);
    ASSERT_TRUE(appOut->waitFor("in the background", 20000));
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[0]));
    EXPECT_TRUE(appOut->waitFor("no desktop notification service", 20000));
    EXPECT_TRUE(appOut->waitFor("reminder received", 20000));
    xdo("windowactivate " + id);
    EXPECT_TRUE(appOut->waitFor("active again", 20000));
    Image img;
    EXPECT_TRUE(shotUntil("tavik_reminder_no_bus", alertShown, 20000)) << "no alert in the window";
    ASSERT_TRUE(shot("tavik_reminder_no_bus", &img));
    int bottom = alertBottom(img);
    ASSERT_GT(bottom, 0);
    clickAt(512 + 270 / 4, bottom - 22);
    EXPECT_TRUE(appOut->waitFor("playing: News One (stream 101)", 20000)) << "OK did not play the channel";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

}  // namespace
