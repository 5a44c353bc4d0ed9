// The player in a real window under Xvfb, with the real engine in-process
// against operator-sim: the screen shows decoded, changing video in the
// video rectangle; an xdotool drag across the window and the Right arrow
// switch to the next channel (the tracker then sees the engine ask for the
// new stream, and the picture comes back); Up, Down and the wheel show the
// volume level. zap-recorder records channel changes and the signal-lost
// view about 20 times a second. Screens are captured from the X server and
// kept in screens/ beside the binary.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "childprocess.h"
#include "closedport.h"
#include "enginetestutil.h"
#include "image.h"
#include "runcommand.h"
#include "testfiles.h"
#include "volumelevelcheck.h"
#include "xvfb.h"

namespace {

const int kWidth = 960;
const int kHeight = 540;

// One status line of player-window.
struct Status {
    std::string stream;
    long frames = -1;
    long shown = -1;
    int vx = 0, vy = 0, vw = 0, vh = 0;
    int loading = -1;
    int lost = -1;
    int replays = -1;
    float volume = -1;
};

bool parseStatus(const std::string& line, Status* s) {
    size_t at = line.find("stream=");
    if (at == std::string::npos) return false;
    char stream[32] = {0};
    if (sscanf(line.c_str() + at, "stream=%31s frames=%ld shown=%ld", stream, &s->frames, &s->shown) != 3)
        return false;
    s->stream = stream;
    size_t v = line.find("video=");
    size_t l = line.find("loading=");
    if (v == std::string::npos || l == std::string::npos) return false;
    if (sscanf(line.c_str() + v, "video=%d,%d,%d,%d", &s->vx, &s->vy, &s->vw, &s->vh) != 4) return false;
    s->loading = atoi(line.c_str() + l + 8);
    size_t lost = line.find("lost=");
    if (lost != std::string::npos) s->lost = atoi(line.c_str() + lost + 5);
    size_t replays = line.find("replays=");
    if (replays != std::string::npos) s->replays = atoi(line.c_str() + replays + 8);
    size_t volume = line.find("volume=");
    if (volume != std::string::npos) s->volume = (float)atof(line.c_str() + volume + 7);
    return true;
}

class PlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bin = TAVIK_BIN_DIR;
        char dir[] = "/tmp/playerwindowXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        xvfb_.reset(new XvfbDisplay("1280x720x24"));
        ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
        display_ = xvfb_->display();
        // A window manager, as on a desktop: it reparents, maps and
        // focuses the window its own way.
        wm_ = XvfbDisplay::startWindowManager(dir_ + "/wm", "", dir_ + "/wm.log");
        usleep(300 * 1000);
        std::string line;

        // The tracker on a port of its own choosing, kept when the
        // simulator is started again.
        trackerPort_ = unusedServerPort();
        ASSERT_TRUE(startSimulator());
        int trackerPort = trackerPort_;

        std::string config = dir_ + "/app.conf";
        FILE* f = fopen(config.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("audio_output = adummy\nreachability_pin = 0\n", f);
        fclose(f);
        player_.reset(new ChildProcess(
            {"/usr/bin/env", "DISPLAY=" + display_, "TAVIK_APP_CONFIG=" + config, "XDG_CONFIG_HOME=" + dir_,
             "XDG_DATA_HOME=" + dir_, bin + "/player-window", "--tracker",
             "127.0.0.1:" + std::to_string(trackerPort), "--http-port", std::to_string(unusedServerPort()),
             "--streams", "101,102,103", "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)},
            true));
        ASSERT_TRUE(player_->waitForLine("player-window: channel 101", 20000));
        window_ = XvfbDisplay::findWindow("Tavik player", 20);
        ASSERT_FALSE(window_.empty()) << "no window on " << display_;
    }
    void TearDown() override {
        if (player_) player_->stop(SIGTERM, 20000);
        player_.reset();
        sim_.reset();
        wm_.reset();
        xvfb_.reset();
        if (!dir_.empty()) runCommand("rm -rf " + shellQuote(dir_));
    }

    bool startSimulator() {
        std::string bin = TAVIK_BIN_DIR;
        sim_.reset(new ChildProcess(
            {bin + "/operator-sim", "--tracker-port", std::to_string(trackerPort_), "--stun-port", "0",
             "--api-port", "0", "--guide-port", "0", "--ts", testChannelPath(), "--stream-ids", "101,102,103",
             "--ahead", simAhead_, "--source-rate", simSourceRate_},
            true));
        return sim_->waitForLine("tracker: udp ", 60000);
    }
    std::string xdo(const std::string& args) {
        std::string out = runCommand("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        size_t nl = out.find('\n');
        return nl == std::string::npos ? out : out.substr(0, nl);
    }
    // The window as the X server shows it, saved as screens/<name>.png.
    Image grab(const std::string& name) {
        std::string path = screensDir() + "/" + name + ".png";
        XvfbDisplay::capture(window_, path);
        return Image::loadFile(path);
    }
    // Waits for a status line that satisfies `ok` (timeoutMs scaled).
    bool waitForStatus(const std::function<bool(const Status&)>& ok, int timeoutMs, Status* out) {
        int64_t end = monotonicMs() + waitMs(timeoutMs);
        std::string line;
        while (monotonicMs() < end) {
            if (!player_->waitForLine("player-window: stream=", (int)(end - monotonicMs()), &line))
                return false;
            Status s;
            if (parseStatus(line, &s) && ok(s)) {
                *out = s;
                return true;
            }
        }
        return false;
    }
    // Pixels of the video rectangle (every 8th point) that are not black,
    // and how many differ from `other` by more than a little.
    static void sample(const Image& img, const Status& s, const Image* other, int* lit, int* changed,
                       int* total) {
        *lit = *changed = *total = 0;
        for (int y = s.vy + 4; y < s.vy + s.vh - 4; y += 8)
            for (int x = s.vx + 4; x < s.vx + s.vw - 4; x += 8) {
                Pixel p = img.pixelAt(x, y);
                ++*total;
                if (p.r + p.g + p.b > 60) ++*lit;
                if (other != nullptr) {
                    Pixel q = other->pixelAt(x, y);
                    if (abs(p.r - q.r) + abs(p.g - q.g) + abs(p.b - q.b) > 30) ++*changed;
                }
            }
    }

    // Whether the video rectangle moves: two captures `gapMs` apart, the
    // second mostly lit and differing from the first in enough places.
    bool pictureMoves(const Status& geometry, int gapMs, const std::string& name) {
        Image a = grab(name + "-a");
        usleep(gapMs * 1000);
        Image b = grab(name + "-b");
        if (a.isNull() || b.isNull()) return false;
        int lit = 0, changed = 0, total = 0;
        sample(b, geometry, &a, &lit, &changed, &total);
        return total > 0 && lit > total / 4 && changed > total / 50;
    }
    // Waits up to timeoutMs for a moving picture; the time it took.
    bool waitForMovingPicture(const Status& geometry, int timeoutMs, const std::string& name,
                              int64_t* tookMs) {
        int64_t start = monotonicMs();
        while (monotonicMs() - start < timeoutMs) {
            if (pictureMoves(geometry, 300, name)) {
                *tookMs = monotonicMs() - start;
                return true;
            }
        }
        return false;
    }
    // Waits for `stream`'s picture with the loading view gone, then for a
    // second more of it (25 pictures).
    bool waitForPlaying(const std::string& stream, Status* out) {
        Status up;
        if (!waitForStatus([&](const Status& st) { return st.stream == stream && st.loading == 0; }, 60000, &up))
            return false;
        return waitForStatus(
            [&](const Status& st) { return st.stream == stream && st.loading == 0 && st.shown > up.shown + 25; },
            20000, out);
    }
    // Presses an arrow key in the window and waits for the change it asks.
    bool pressAndWaitForChange(const std::string& key, const std::string& stream) {
        xdo("windowfocus --sync " + window_);
        xdo("key --clearmodifiers " + key);
        return player_->waitForLine("player-window: channel " + stream, 10000);
    }

    int trackerPort_ = 0;
    std::string dir_;
    std::string display_;
    std::string window_;
    std::unique_ptr<XvfbDisplay> xvfb_;
    std::unique_ptr<ChildProcess> wm_;
    std::unique_ptr<ChildProcess> sim_;
    // Seconds past the live edge the sources offer, which the engine may
    // fetch at once.
    std::string simAhead_ = "20";
    // The sources' upload rate in kbit/s (0: as fast as the engine asks).
    std::string simSourceRate_ = "0";
    std::unique_ptr<ChildProcess> player_;
};

TEST_F(PlayerWindowTest, ShowsChangingVideoAndSwitchesChannelsByDragAndArrowKey) {
    Status s;
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.shown >= 25 && st.loading == 0; }, 60000, &s))
        << "no picture drawn";
    EXPECT_EQ("101", s.stream);
    ASSERT_GT(s.vw, 0);
    Image first = grab("player-window-101-a");
    usleep(1500 * 1000);
    Image second = grab("player-window-101-b");
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    int lit = 0, changed = 0, total = 0;
    sample(second, s, &first, &lit, &changed, &total);
    EXPECT_GT(lit, total / 4) << "the video rectangle is mostly black";
    EXPECT_GT(changed, 0) << "the picture does not move";
    // Outside the picture (the letterbox bars, when the window is wider or
    // taller than the video) stays black.
    if (s.vy > 2) {
        Pixel bar = second.pixelAt(kWidth / 2, s.vy / 2);
        EXPECT_LT(bar.r + bar.g + bar.b, 30);
    }

    // A drag to the right across the left half of the window (the side
    // panel covers the right half): the next channel. The window is active
    // first, so that the window manager passes the press on instead of
    // taking it to raise the window, and the drag takes a person's time
    // (about 0.3 s) rather than arriving as one burst on a busy machine.
    xdo("windowactivate --sync " + window_);
    const std::string move = " sleep 0.06 mousemove --window " + window_;
    xdo("mousemove --window " + window_ + " 100 270 sleep 0.2 mousedown 1" + move + " 130 272" + move +
        " 200 272" + move + " 300 270" + move + " 400 270 sleep 0.06 mouseup 1");
    ASSERT_TRUE(player_->waitForLine("player-window: channel 102", 10000)) << "the drag switched nothing";
    ASSERT_TRUE(sim_->waitForLine(", stream 102,", 30000)) << "the engine did not ask the tracker for 102";
    ASSERT_TRUE(waitForPlaying("102", &s)) << "no picture after the switch";
    Image after = grab("player-window-102");
    sample(after, s, nullptr, &lit, &changed, &total);
    EXPECT_GT(lit, total / 4);

    // The Right arrow: the next channel again.
    xdo("windowfocus --sync " + window_);
    xdo("key --clearmodifiers Right");
    ASSERT_TRUE(player_->waitForLine("player-window: channel 103", 10000))
        << "the arrow key switched nothing";
    ASSERT_TRUE(sim_->waitForLine(", stream 103,", 30000));
    ASSERT_TRUE(waitForPlaying("103", &s));
    grab("player-window-103");
}

}  // namespace

namespace {

// Channel changes on a loaded machine (busy CPUs make the decoder and the
// video output late, which is when a change used to leave a frozen
// picture): after every change the window must show a moving picture
// within a few seconds. Changes alternate between quick runs (several
// keys in a row) and slow ones (the picture watched a while).
TEST_F(PlayerWindowTest, EveryChannelChangeUnderLoadReachesAMovingPicture) {
    Status s;
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.shown >= 25 && st.loading == 0; }, 60000, &s))
        << "no picture drawn";
    const Status geometry = s;
    const char* burners = getenv("TAVIK_TEST_CPU_BURNERS");
    int cpus = burners != nullptr ? atoi(burners) : (int)sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 2) cpus = 2;
    ChildProcess load({"/usr/bin/stress-ng", "--cpu", std::to_string(cpus), "--timeout", "600", "--quiet"},
                      true);
    ASSERT_TRUE(load.running());

    // 101 -> 102 -> 103 -> 102 -> 101 -> 102 ...: Right twice, Left twice.
    const char* streams[] = {"101", "102", "103", "102"};
    const int kChanges = 16;
    int at = 0, stuck = 0, stalled = 0, frozenLater = 0;
    int64_t slowest = 0;
    std::string stuckList;
    for (int n = 0; n < kChanges;) {
        // Every fourth round is quick: three changes about 0.2 s apart,
        // only the last one watched.
        int inRow = (n % 8 == 4) ? 3 : 1;
        for (int k = 0; k < inRow && n < kChanges; ++k, ++n) {
            bool right = at % 4 < 2;
            at = (at + 1) % 4;
            ASSERT_TRUE(pressAndWaitForChange(right ? "Right" : "Left", streams[at])) << "change " << n + 1;
            if (k + 1 < inRow) usleep(200 * 1000);
        }
        std::string name = "player-window-change-" + std::to_string(n);
        int64_t took = 0;
        if (!waitForMovingPicture(geometry, 12000, name, &took)) {
            ++stuck;
            stuckList += " " + std::to_string(n);
            continue;
        }
        if (took > slowest) slowest = took;
        // Slow rounds: the picture still moves a few seconds on; one that
        // stopped (the stream stalled under the load) must come back by
        // itself (the signal-lost view asks for the channel again).
        if (n % 4 == 2) {
            usleep(2000 * 1000);
            if (!pictureMoves(geometry, 400, name + "-later")) {
                ++stalled;
                int64_t back = 0;
                if (waitForMovingPicture(geometry, 20000, name + "-back", &back)) {
                    stuckList +=
                        " " + std::to_string(n) + "(stalled, back after " + std::to_string(back) + " ms)";
                } else {
                    ++frozenLater;
                    stuckList += " " + std::to_string(n) + "(stopped for good)";
                }
            }
        }
    }
    load.stop(SIGTERM, 5000);
    printf(
        "channel changes: %d under %d CPU burners, stuck %d, stalled later %d (not back %d), slowest to a "
        "moving "
        "picture %lld ms%s\n",
        kChanges, cpus, stuck, stalled, frozenLater, (long long)slowest, stuckList.c_str());
    EXPECT_EQ(0, stuck) << "changes without a moving picture within 12 s:" << stuckList;
    EXPECT_EQ(0, frozenLater) << "pictures that stopped and never came back:" << stuckList;
}

}  // namespace

namespace {

// The stream stops (the simulator goes away): the picture does not stay
// frozen as if it played, the signal-lost view comes; with the simulator
// back, the picture comes back by itself.
TEST_F(PlayerWindowTest, AStoppedStreamShowsSignalLostAndComesBackByItself) {
    Status s;
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.shown >= 25 && st.loading == 0; }, 60000, &s))
        << "no picture drawn";
    const Status geometry = s;
    int64_t took = 0;
    ASSERT_TRUE(waitForMovingPicture(geometry, 10000, "player-window-before-loss", &took));

    sim_->stop(SIGKILL, 5000);
    int64_t stoppedAt = monotonicMs();
    // The engine plays out what it holds, then nothing new comes.
    int64_t lastMoving = stoppedAt;
    bool lost = false;
    while (!lost && monotonicMs() - stoppedAt < 60000) {
        if (pictureMoves(geometry, 300, "player-window-losing")) lastMoving = monotonicMs();
        for (const std::string& line : player_->availableLines()) {
            Status st;
            if (parseStatus(line, &st) && st.lost == 1) lost = true;
        }
    }
    int64_t lostAt = monotonicMs();
    ASSERT_TRUE(lost) << "no signal-lost view within 60 s of the simulator's end";
    // The loading view fades in over the picture: looked at until it is up.
    int lit = 0, changed = 0, total = 0;
    int64_t fadeFrom = monotonicMs();
    do {
        Image view = grab("player-window-signal-lost");
        sample(view, geometry, nullptr, &lit, &changed, &total);
    } while (lit >= total / 4 && monotonicMs() - fadeFrom < waitMs(3000));
    EXPECT_LT(lit, total / 4) << "the frozen picture is still shown";
    printf(
        "simulator stopped: picture moving until %lld ms, signal-lost view at %lld ms (%lld ms after it)\n",
        (long long)(lastMoving - stoppedAt), (long long)(lostAt - stoppedAt),
        (long long)(lostAt - lastMoving));
    // 3.5 s without a new frame, plus the captures' and status lines' own
    // second or so.
    EXPECT_LE(lostAt - lastMoving, 6000) << "signal-lost view more than 5 s after the picture stopped";

    ASSERT_TRUE(startSimulator());
    int64_t restartedAt = monotonicMs();
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.lost == 0 && st.loading == 0; }, 90000, &s))
        << "the picture did not come back by itself";
    ASSERT_TRUE(waitForMovingPicture(geometry, 10000, "player-window-back", &took));
    printf("simulator started again: moving picture back after %lld ms\n",
           (long long)(monotonicMs() - restartedAt));
}

}  // namespace

namespace {

// The volume level in the real window: Down and Up and the wheel over the
// video (buttons 5 and 4) each change the volume by 0.02 a step, as the
// status line tells, and show the level box over the video beside the
// panel with its bar as full as the volume; a moment after the last change
// it is gone. The wheel over the panel's channel list leaves the volume.
TEST_F(PlayerWindowTest, UpDownAndTheWheelShowTheVolumeLevel) {
    Status s;
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.shown >= 25 && st.loading == 0; }, 60000, &s))
        << "no picture drawn";
    ASSERT_NEAR(1.0f, s.volume, 0.001f) << "the player starts at full volume";
    // 960 x 540 takes the pad sizes: a 240 x 48 box, 40 from the top,
    // centred in the half of the window left of the panel.
    const int bw = 240, bh = 48, bx = (kWidth / 2 - bw) / 2, by = 40;
    auto level = [&](const std::string& name) {
        Image img = grab(name);
        return img.isNull() ? LevelReading() : readVolumeLevel(img, bx, by, bw, bh);
    };
    // Captures for up to `ms` until the level box shows `volume`.
    auto levelShows = [&](const std::string& name, float volume, int ms, LevelReading* seen) {
        int64_t end = monotonicMs() + waitMs(ms);
        do {
            *seen = level(name);
            if (seen->shown && std::fabs(seen->level - volume) < 0.04f) return true;
        } while (monotonicMs() < end);
        return false;
    };
    // Polls until the box has faded, then keeps a capture a moment later.
    auto levelGone = [&](const std::string& name) {
        int64_t end = monotonicMs() + waitMs(4000);
        while (level(name).shown)
            if (monotonicMs() >= end) return false;
        usleep(400 * 1000);
        return !level(name).shown;
    };
    EXPECT_TRUE(levelGone("player-window-volume-none")) << "a level before any change";

    const std::string video = "mousemove --window " + window_ + " 240 300 ";
    struct Step {
        const char* name;
        std::string input;
        float volume;
    } steps[] = {
        {"down", "key --clearmodifiers --repeat 10 --repeat-delay 40 Down", 0.80f},
        {"wheel-down", video + "click --repeat 10 --delay 40 5", 0.60f},
        {"up", "key --clearmodifiers --repeat 5 --repeat-delay 40 Up", 0.70f},
        {"wheel-up", video + "click --repeat 5 --delay 40 4", 0.80f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::string name = std::string("player-window-volume-") + step.name;
        xdo("windowfocus --sync " + window_);
        xdo(step.input);
        LevelReading seen;
        EXPECT_TRUE(levelShows(name, step.volume, 1200, &seen))
            << "level " << (seen.shown ? std::to_string(seen.level) : "not shown");
        EXPECT_TRUE(waitForStatus([&](const Status& st) { return std::fabs(st.volume - step.volume) < 0.005f; },
                                  5000, &s))
            << "volume " << s.volume;
        EXPECT_TRUE(levelGone(name + "-gone")) << "the level stays up";
    }

    // Over the panel's list the wheel scrolls the list, not the volume.
    xdo("mousemove --window " + window_ + " 720 300 click --repeat 3 --delay 40 5");
    usleep(waitMs(600) * 1000);
    EXPECT_FALSE(level("player-window-volume-panel").shown);
    ASSERT_TRUE(waitForStatus([](const Status&) { return true; }, 5000, &s));
    EXPECT_NEAR(0.80f, s.volume, 0.005f);
}

// One change as zap-recorder saw it (times in ms from the key, -1: never).
struct Zap {
    long gone = -1, box = -1, first = -1, moving = -1, still = -1;
    int wrongSize = -1, relapse = -1;
};

bool parseZap(const std::string& line, Zap* z) {
    size_t at = line.find("zap ");
    if (at == std::string::npos) return false;
    const char* p = line.c_str() + at;
    long oldMoving = 0;
    int n = 0;
    char key[16];
    return sscanf(p,
                  "zap %d key=%15s gone=%ld box=%ld oldmoving=%ld first=%ld moving=%ld still=%ld wrongsize=%d "
                  "relapse=%d",
                  &n, key, &z->gone, &z->box, &oldMoving, &z->first, &z->moving, &z->still, &z->wrongSize,
                  &z->relapse) == 10;
}

// Channel changes recorded about 20 times a second (zap-recorder presses
// the keys): after each key the old picture leaves the screen and the
// loading view's box shows before anything of the new channel; the new
// channel's picture then comes moving and at its final size, never first
// as a standing picture or pillarboxed while the player does not know the
// video's size yet (the decoder's pictures carry padding rows: 640 x 368
// for the channel's 640 x 360).
TEST_F(PlayerWindowTest, EachChangeShowsTheLoadingViewThenAMovingPictureAtItsFinalSize) {
    Status s;
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.shown >= 25 && st.loading == 0; }, 60000, &s))
        << "no picture drawn";
    xdo("windowactivate --sync " + window_);
    std::string shots = screensDir() + "/player-window-zaps";
    runCommand("rm -rf " + shellQuote(shots) + " && mkdir -p " + shellQuote(shots));
    const int kChanges = 6;
    ChildProcess recorder({"/usr/bin/env", "DISPLAY=" + display_, std::string(TAVIK_BIN_DIR) + "/zap-recorder",
                           "--window", window_, "--changes", std::to_string(kChanges), "--watch-ms", "1500",
                           "--max-ms", std::to_string(waitMs(15000)), "--shots", shots});
    std::string out = recorder.readAll(kChanges * 20000);
    int seen = 0;
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? out.size() : nl + 1;
        Zap z;
        if (!parseZap(line, &z)) continue;
        ++seen;
        SCOPED_TRACE(line);
        EXPECT_GE(z.gone, 0) << "the old picture stayed";
        EXPECT_GE(z.box, 0) << "no loading view";
        ASSERT_GE(z.moving, 0) << "no moving picture";
        EXPECT_LT(z.box, z.first) << "the new picture came before the loading view";
        EXPECT_EQ(0, z.wrongSize) << "a picture not at its final size (see " << shots << ")";
        // A standing first picture lasted 0.9 to 1.5 s here. The loading
        // view's 0.2 s fade-out counts as standing to the recorder, and a
        // capture or two of a decoder late under load is not one. The
        // bound scales like the waits: a sanitizer build on two busy cores
        // once showed a first picture standing 0.9 s with nothing wrong.
        EXPECT_LT(z.still, waitMs(600)) << "the first picture stood still";
        EXPECT_EQ(0, z.relapse);
    }
    EXPECT_EQ(kChanges, seen) << out;
}

// Sources that offer nothing past the live edge and upload at only about
// one and a half times the stream's rate. The tracker names a start 15 to
// 20 s behind the live edge; sources at full speed would hand the engine
// all of that at once, the picture would run on for as long after the
// simulator stopped, and the replays would come after the engine had given
// up on the silent tracker (about 20 s after its last answer), when it no
// longer has the stream's keys and a replay gets nothing to decode. Capped,
// the engine holds little more than the player has played, and a stopped
// simulator shows as a lost signal within seconds. With 20 s on offer the
// engine would hold 20 s to play out first, as with sources at full speed.
class PlayerWindowAtTheLiveEdgeTest : public PlayerWindowTest {
protected:
    PlayerWindowAtTheLiveEdgeTest() {
        simAhead_ = "0";
        simSourceRate_ = "2000";
    }
};

// The simulator stops (SIGSTOP: no datagram answered any more). The
// engine plays out what it holds, the picture stops and the signal-lost
// view comes; its replays of the channel then get only the engine's old
// buffer (a reader starts well behind the live edge), which decodes behind
// the view but must not show as if the signal were back. With the
// simulator running again the picture comes back by itself.
TEST_F(PlayerWindowAtTheLiveEdgeTest, TheSignalLostViewStaysWhileReplaysGetOnlyTheOldBuffer) {
    Status s;
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.shown >= 25 && st.loading == 0; }, 60000, &s))
        << "no picture drawn";
    kill(sim_->pid(), SIGSTOP);
    int64_t stoppedAt = monotonicMs();
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.lost == 1; }, 90000, &s))
        << "no signal-lost view after the simulator stopped";
    int64_t lostAt = monotonicMs();
    const long framesAtLoss = s.frames;
    // Replays come 3, then 6 s after the loss. The screen is watched from
    // the loss until the second replay and the old buffer it got decoded,
    // and a few seconds more.
    const int kReplaysWithinMs = 40000;
    std::string shots = screensDir() + "/player-window-lost";
    runCommand("rm -rf " + shellQuote(shots) + " && mkdir -p " + shellQuote(shots));
    ChildProcess recorder({"/usr/bin/env", "DISPLAY=" + display_,
                           std::string(TAVIK_BIN_DIR) + "/zap-recorder", "--window", window_, "--observe",
                           std::to_string(waitMs(kReplaysWithinMs) / 1000 + 10), "--shots", shots});
    Status after = s;
    bool replayed =
        waitForStatus([&](const Status& st) { return st.replays >= 2 && st.frames > framesAtLoss + 25; },
                      kReplaysWithinMs, &after);
    int64_t watchUntil = monotonicMs() + waitMs(3000);
    waitForStatus([&](const Status&) { return monotonicMs() >= watchUntil; }, 10000, &after);
    recorder.stop(SIGTERM, 5000);
    std::string out = recorder.readAll(5000);
    int seconds = 0, moving = 0, dark = 0, captures = 0;
    size_t at = 0;
    while ((at = out.find("observe t=", at)) != std::string::npos) {
        int c = 0, d = 0, p = 0, m = 0;
        long t = 0;
        if (sscanf(out.c_str() + at, "observe t=%ld captures=%d dark=%d picture=%d moving=%d", &t, &c, &d, &p,
                   &m) == 5) {
            ++seconds;
            captures += c;
            dark += d;
            moving += m;
        }
        ++at;
    }
    printf(
        "signal lost %lld ms after the stop; %d replays, frames decoded meanwhile %ld; %d captures over %d "
        "s, "
        "%d dark, %d moving\n",
        (long long)(lostAt - stoppedAt), after.replays, after.frames - framesAtLoss, captures, seconds, dark,
        moving);
    // Both replays reached the engine and its old buffer decoded behind
    // the view: the case this test is about.
    EXPECT_TRUE(replayed) << "no two replays that decoded the old buffer within "
                          << waitMs(kReplaysWithinMs) / 1000 << " s of the loss (replays " << after.replays
                          << ", frames decoded " << after.frames - framesAtLoss << "): the case was not met";
    EXPECT_GE(seconds, 5) << out;
    EXPECT_EQ(0, moving) << "a moving picture while no stream data came in (captures in " << shots << ")";
    EXPECT_GT(dark, captures * 9 / 10) << "the signal-lost view did not stay";
    EXPECT_EQ(1, after.lost);

    kill(sim_->pid(), SIGCONT);
    ASSERT_TRUE(waitForStatus([](const Status& st) { return st.lost == 0 && st.loading == 0; }, 90000, &s))
        << "the picture did not come back with the simulator";
    int64_t took = 0;
    EXPECT_TRUE(waitForMovingPicture(s, 10000, "player-window-lost-back", &took));
}

}  // namespace
