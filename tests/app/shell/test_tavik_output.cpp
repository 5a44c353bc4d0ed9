// tavik's own output, on a private X server with a window manager against
// operator-sim with three channels.
//
// Outputs nobody reads: standard output and error are pipes that are full
// before tavik starts and that nobody reads. It still plays, draws and
// changes channel on the Right arrow; once the pipes are read again, notes
// count the lines that were dropped; full again, SIGTERM ends it at once.
//
// No sound device: alsa-lib finds no card (a settings file of its own
// defines none) and no sound server answers. tavik plays with the silent
// output and says so once; libVLC's and alsa-lib's lines stay few. With
// ALSA's null device it plays through ALSA; with ALSA named in the settings
// and no card, the repeated failures are counted, not printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "closedport.h"
#include "image.h"
#include "monotonic.h"
#include "outputfile.h"
#include "tavikrun.h"
#include "uitest.h"
#include "unreadoutput.h"
#include "xvfb.h"

namespace {

const int kLong = 60000;  // ms: generous deadlines for a loaded machine

int countLines(const std::string& text, const std::function<bool(const std::string&)>& which) {
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += which(line) ? 1 : 0;
    return n;
}

class TavikOutput : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-output-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        ASSERT_NO_FATAL_FAILURE(startDesktop(dir, "", &x, &wm));
        setUpTavikRun(dir, unusedServerPort());
        // The tips were seen before: the logon starts at once.
        runCommand("mkdir -p " + shellQuote(dir + "/config/tavik"));
        std::ofstream(dir + "/config/tavik/defaults.json") << "{\"GestureTipsImages\": true}\n";
    }
    void TearDown() override {
        app.reset();
        sim.reset();
        wm.reset();
        x.reset();
        unsetenv("TAVIK_ENGINE_CONFIG");
        unsetenv("TAVIK_APP_CONFIG");
        if (HasFailure()) {
            printf("logs kept in %s\n", dir.c_str());
        } else {
            runCommand("rm -rf " + shellQuote(dir));
        }
    }
    // operator-sim, its output in a file of its own; the application's
    // settings name its API, then `appSettings`.
    void startSim(const std::string& appSettings) {
        app.reset();
        sim.reset();
        std::string log = dir + "/sim-" + std::to_string(++sims) + ".log";
        sim = startLogged(operatorSimCommand(TAVIK_BIN_DIR, ""), log);
        simOut.reset(new OutputFile(log));
        std::string line;
        ASSERT_TRUE(simOut->waitFor("api http://", 120000, &line));
        std::ofstream(dir + "/app.conf") << "api_base = " << line.substr(4) << "\nreachability_pin = 0\n"
                                         << appSettings;
        setenv("TAVIK_APP_CONFIG", (dir + "/app.conf").c_str(), 1);
    }
    // tavik in a window, `shell` redirections and variables around it.
    void startTavik(const std::string& redirections, const std::string& variables = "") {
        std::string program = shellQuote(std::string(TAVIK_BIN_DIR) + "/tavik") + " --seconds " +
                              std::to_string(waitMs(200000) / 1000);
        // bash: redirections from descriptors above 9.
        app.reset(new ChildProcess({"/bin/bash", "-c", variables + " exec " + program + redirections}));
        id = XvfbDisplay::findWindow("Tavik", 60);
    }
    void xdo(const std::string& args) { runCommand("xdotool " + args + " 2>/dev/null"); }
    // Video plays left of the side panel: two captures 400 ms apart, lit
    // over most of that area (not the dark screen of a channel still
    // loading), differ there (kept as screens/<name>.png).
    bool pictureMoves(const std::string& name) {
        std::string path = screensDir() + "/" + name + ".png";
        auto capture = [&](Image* img) {
            if (!XvfbDisplay::capture(id, path)) return false;
            *img = Image::loadFile(path);
            return !img->isNull() && img->pixelWidth() >= 1024;
        };
        return pollUntil(
            [&] {
                Image a, b;
                if (!capture(&a)) return false;
                usleep(400 * 1000);
                if (!capture(&b)) return false;
                int points = 0, lit = 0, moved = 0;
                for (int py = 100; py < 670; py += 10)
                    for (int px = 10; px < 500; px += 10) {
                        Pixel p = a.pixelAt(px, py), q = b.pixelAt(px, py);
                        ++points;
                        if (p.r + p.g + p.b >= 60 && q.r + q.g + q.b >= 60) ++lit;
                        if (!pixelNear(p, q.r, q.g, q.b, 30)) ++moved;
                    }
                return lit * 2 >= points && moved >= 200;
            },
            kLong);
    }

    std::string dir, id;
    int sims = 0;
    std::unique_ptr<XvfbDisplay> x;
    std::unique_ptr<ChildProcess> wm, sim, app;
    std::unique_ptr<OutputFile> simOut;
};

TEST_F(TavikOutput, FullOutputsNobodyReadsStopNeitherAChannelChangeNorSigterm) {
    ASSERT_NO_FATAL_FAILURE(startSim("audio_output = adummy\n"));
    UnreadOutput out, err;
    ASSERT_TRUE(out.open("pipe"));
    ASSERT_TRUE(err.open("pipe"));
    const std::string filler = "written before tavik started\n";
    ASSERT_TRUE(out.fill(filler));
    ASSERT_TRUE(err.fill(filler));
    startTavik(" 1>&" + std::to_string(out.writer) + " 2>&" + std::to_string(err.writer));
    ASSERT_FALSE(id.empty()) << "no window";
    ASSERT_TRUE(simOut->waitFor(", stream 101,", kLong)) << "the engine did not join the start channel";
    EXPECT_TRUE(pictureMoves("tavik_full_output_playing")) << "the window does not draw";

    // The Right arrow: the next channel of the list, whose stream the
    // engine joins.
    xdo("windowactivate --sync " + id);
    int64_t pressed = monotonicMs();
    xdo("key Right");
    ASSERT_TRUE(simOut->waitFor(", stream 103,", kLong)) << "the channel did not change";
    printf("channel change with full outputs: the engine joined %lld ms after the key\n",
           (long long)(monotonicMs() - pressed));
    EXPECT_TRUE(pictureMoves("tavik_full_output_changed"));

    // Read again, each output says how many lines it dropped, on a line of
    // its own.
    struct {
        UnreadOutput* output;
        const char* note;
    } outputs[] = {{&out, " log lines dropped: standard output was full\n"},
                   {&err, " log lines dropped: standard error was full\n"}};
    for (auto& o : outputs) {
        SCOPED_TRACE(o.note);
        std::string text;
        size_t note = std::string::npos;
        EXPECT_TRUE(pollUntil(
            [&] {
                text += o.output->drain();
                note = text.find(o.note);
                return note != std::string::npos;
            },
            10000))
            << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        if (note == std::string::npos) continue;
        size_t start = text.rfind('\n', note);
        ASSERT_NE(std::string::npos, start);
        std::string noteLine = text.substr(start + 1, note + strlen(o.note) - start - 2);
        EXPECT_EQ(0u, noteLine.find("[app:relay] ")) << noteLine;
        EXPECT_GT(atol(noteLine.c_str() + 12), 0) << noteLine;
    }

    // Full again: SIGTERM ends it at once.
    ASSERT_TRUE(out.fill(filler));
    ASSERT_TRUE(err.fill(filler));
    int64_t signalled = monotonicMs();
    app->stop(SIGTERM, 5000);
    int64_t ended = monotonicMs() - signalled;
    printf("SIGTERM with full outputs: tavik ended after %lld ms\n", (long long)ended);
    EXPECT_LT(ended, waitMs(5000)) << "SIGTERM did not end tavik";
}

TEST_F(TavikOutput, WithoutSoundDeviceTheLogSaysSoOnceAndLibvlcStaysShort) {
    struct {
        const char* name;
        const char* alsaSettings;  // alsa-lib's whole configuration
        const char* appSettings;
        int noSound;      // "no sound" lines
        int throughAlsa;  // "sound through alsa" lines
    } cases[] = {
        {"no card", "\n", "", 1, 0},
        {"ALSA's null device", "pcm.!default {\n    type null\n}\n", "", 0, 1},
        {"ALSA named in the settings, no card", "\n", "audio_output = alsa\n", 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startSim(c.appSettings));
        std::string alsa = dir + "/alsa.conf", log = dir + "/stderr.log";
        std::ofstream(alsa) << c.alsaSettings;
        startTavik(" 2>" + shellQuote(log), "ALSA_CONFIG_PATH=" + shellQuote(alsa) + " PULSE_SERVER=" +
                                                shellQuote("unix:" + dir + "/no-sound-server"));
        ASSERT_FALSE(id.empty()) << "no window";
        ASSERT_TRUE(app->waitForLine("playing: News One", kLong));
        // A while of playing: ten seconds of pictures (25 a second), and
        // the sound that goes with them.
        int64_t start = monotonicMs();
        std::string line;
        long shown = 0;
        while (shown < 250 && app->waitForLine("frames shown: ", kLong, &line))
            shown = atol(line.c_str() + line.find(": ") + 2);
        EXPECT_GE(shown, 250) << "tavik did not play";
        int64_t played = monotonicMs() - start;
        app->stop(SIGTERM, 20000);

        std::string text = readFile(log);
        int libvlc = countLines(text, [](const std::string& l) {
            // Its lines through the log, its own console's ("[0000...]")
            // and alsa-lib's.
            return l.compare(0, 12, "[app:libvlc]") == 0 || l.compare(0, 5, "[0000") == 0 ||
                   l.compare(0, 8, "ALSA lib") == 0;
        });
        printf("%s: %d lines of libVLC and alsa-lib in %lld ms of playing\n", c.name, libvlc,
               (long long)played);
        EXPECT_EQ(c.noSound,
                  countLines(text, [](const std::string& l) { return l.find("no sound") != l.npos; }));
        EXPECT_EQ(c.throughAlsa, countLines(text, [](const std::string& l) {
                      return l.find("sound through alsa") != l.npos;
                  }));
        // A few lines of each kind of error; without a card, libVLC tried
        // the device some 40 times a second, a dozen lines each time.
        EXPECT_LE(libvlc, 60) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    }
}

}  // namespace
