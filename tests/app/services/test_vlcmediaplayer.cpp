// The player's libVLC side with real libVLC: video decoded into the frame
// buffer as I420 planes of the right colour and size, state reports on the
// main loop, and the list of the last 10 media. The frame buffer's picture
// hand-out on its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "appsettings.h"
#include "closedport.h"
#include "runcommand.h"
#include "runloop.h"
#include "testwait.h"
#include "vlcmediaplayer.h"

// libVLC keeps module and thread data past exit; they are not this code's.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its unmangled name, hence the C linkage. Each line
    // of the text is a pattern, and leaks whose call stack matches one are not reported.
    return "leak:libvlc\nleak:libvlccore\nleak:/vlc/plugins/\n";
}

namespace {

// An upper limit in seconds, not a delay: the waits end as soon as their condition holds.
const double kLiveness = 30 * testWaitScale();

// The chroma is both input and output: the decoder's proposal goes in and the format to deliver
// comes back. A return of 0 refuses the format, as for a side of zero, a side above 4096 or the
// two chromas at the end of the table.
TEST(VideoFrameBufferTest, SizesAndChromasOfTheFormatSetUp) {
    VideoFrameBuffer frames;
    struct {
        const char* chroma;
        unsigned w, h;
        bool ok;
        const char* wanted;
    } cases[] = {{"I420", 0, 10, false, ""},         {"I420", 10, 0, false, ""},
                 {"I420", 4097, 10, false, ""},      {"I420", 10, 4097, false, ""},
                 {"I420", 4096, 4096, true, "I420"}, {"J420", 33, 17, true, "J420"},
                 {"I422", 32, 32, true, "I420"},     {"RV32", 32, 32, true, "I420"},
                 {"VAOP", 32, 32, false, ""},        {"VDV0", 32, 32, false, ""}};
    for (const auto& c : cases) {
        // Four characters are copied into five zeroed bytes, so the last one still ends the string
        // for the comparison below.
        char chroma[5] = {0};
        memcpy(chroma, c.chroma, 4);
        unsigned pitches[3] = {0, 0, 0}, lines[3] = {0, 0, 0};
        unsigned count = frames.configure(chroma, c.w, c.h, pitches, lines);
        EXPECT_EQ(c.ok, count > 0) << c.chroma << " " << c.w << "x" << c.h;
        if (!c.ok) continue;
        EXPECT_STREQ(c.wanted, chroma) << "the decoder's 4:2:0 is taken as it is, anything else as I420";
        EXPECT_GE(count, 20u) << "room for the pictures a decoder writing in place keeps";
        // Worked through for 33 x 17: 33 rounds up to a pitch of 64 and 17 to 32 lines, and the
        // two colour planes have half of each, 32 and 16.
        if (c.w == 33) {
            EXPECT_EQ(64u, pitches[0]) << "rows rounded up to 32 bytes";
            EXPECT_EQ(32u, lines[0]) << "lines rounded up to 16";
            EXPECT_EQ(32u, pitches[1]);
            EXPECT_EQ(16u, lines[1]);
            EXPECT_EQ(pitches[1], pitches[2]);
            EXPECT_EQ(lines[1], lines[2]);
        }
    }
    void* planes[3] = {nullptr, nullptr, nullptr};
    char chroma[5] = "I420";
    unsigned pitches[3], lines[3];
    // Formats were accepted earlier in the table, so this also shows that a refusal leaves no
    // picture of an older format to be handed out.
    EXPECT_EQ(0u, frames.configure(chroma, 0, 0, pitches, lines));
    EXPECT_EQ(nullptr, frames.lockPicture(planes));
    EXPECT_EQ(nullptr, planes[0]) << "no memory is handed out for a refused size";
}

// libVLC keeps many pictures at once (reference frames, the one on
// screen) and shows the last one again when nothing new comes.
TEST(VideoFrameBufferTest, PicturesOutAreDistinctAndRepeatedDisplaysAreNoNewFrames) {
    VideoFrameBuffer frames;
    char chroma[5] = "I420";
    unsigned pitches[3], lines[3];
    ASSERT_GT(frames.configure(chroma, 64, 32, pitches, lines), 0u);
    // The number given here comes back as the epoch of the frames shown, which is how a frame is
    // tied to its medium.
    frames.startMedia(1);
    // Twenty pictures out at once: all different memory.
    std::vector<void*> out;
    std::vector<uint8_t*> memory;
    for (int i = 0; i < 20; ++i) {
        void* planes[3] = {nullptr, nullptr, nullptr};
        void* picture = frames.lockPicture(planes);
        ASSERT_NE(nullptr, picture);
        ASSERT_NE(nullptr, planes[2]);
        for (uint8_t* m : memory) ASSERT_NE(m, planes[0]) << "picture " << i << " shares memory";
        memory.push_back(static_cast<uint8_t*>(planes[0]));
        // The brightness plane is filled with the picture's own index, so the value 5 read back
        // later identifies the sixth picture. Pitch times lines covers the padding too.
        memset(planes[0], i, pitches[0] * lines[0]);
        out.push_back(picture);
    }
    frames.displayPicture(out[5]);
    ASSERT_TRUE(frames.withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        EXPECT_EQ(5, f.planes[0][0]);
        EXPECT_EQ(64u, f.width);
        EXPECT_EQ(1u, f.serial);
        EXPECT_EQ(1u, f.epoch);
    }));
    // Shown again (libVLC's repeat when no new picture comes): no new frame.
    frames.displayPicture(out[5]);
    frames.displayPicture(out[5]);
    // All three displays are counted, but only the first brought a new picture.
    EXPECT_EQ(1u, frames.frameCount());
    EXPECT_EQ(3u, frames.displayCount());
    // Given back, the latest is never handed out again while it is shown.
    for (void* p : out) frames.unlockPicture(p);
    // With all pictures given back, 25 rounds of taking and returning one give the buffer ample
    // chance to offer the picture on screen again, which would let the decoder overwrite it.
    for (int i = 0; i < 25; ++i) {
        void* planes[3];
        void* picture = frames.lockPicture(planes);
        EXPECT_NE(memory[5], planes[0]) << "the picture on screen was handed to the decoder";
        frames.unlockPicture(picture);
    }
    // A fresh copy of the same picture (libVLC's repeat through a
    // converter) is no new frame either.
    {
        void* planes[3];
        void* copy = frames.lockPicture(planes);
        // The copy lies in other memory but holds the same brightness bytes as the picture shown,
        // so the repeat has to be recognised by content and not by address. The display count
        // still rises from 3 to 4.
        memset(planes[0], 5, pitches[0] * lines[0]);
        frames.displayPicture(copy);
        frames.unlockPicture(copy);
        EXPECT_EQ(1u, frames.frameCount());
        EXPECT_EQ(4u, frames.displayCount());
    }
    // 99 is no handle that was handed out, and it must be rejected without being followed as a
    // pointer.
    frames.displayPicture(reinterpret_cast<void*>(99));
    EXPECT_EQ(1u, frames.frameCount()) << "an unknown picture is ignored";

    frames.setVisibleSize(60, 30);
    frames.withLatestFrame([](const VideoFrameBuffer::Frame& f) {
        EXPECT_EQ(60u, f.visibleWidth);
        EXPECT_EQ(30u, f.visibleHeight);
    });
    // The visible size is limited to the picture set up: 100 x 100 becomes 64 x 32.
    frames.setVisibleSize(100, 100);
    frames.withLatestFrame([](const VideoFrameBuffer::Frame& f) {
        EXPECT_EQ(64u, f.visibleWidth) << "never more than the picture";
        EXPECT_EQ(32u, f.visibleHeight);
    });

    // A picture handed out before the next media started is not shown.
    void* planes[3];
    // The order matters: this picture is taken under medium 1 and displayed only after medium 2
    // has started.
    void* late = frames.lockPicture(planes);
    frames.startMedia(2);
    // Starting a medium drops the frame of the one before at once, not only when a new picture
    // arrives.
    EXPECT_FALSE(frames.hasFrame());
    frames.displayPicture(late);
    EXPECT_FALSE(frames.hasFrame()) << "a late picture of the media before was shown";
    void* fresh = frames.lockPicture(planes);
    frames.displayPicture(fresh);
    EXPECT_TRUE(frames.withLatestFrame([](const VideoFrameBuffer::Frame& f) { EXPECT_EQ(2u, f.epoch); }));
    // The count runs on across media: one frame of the first and one of the second, with the late
    // picture left out.
    EXPECT_EQ(2u, frames.frameCount());
    frames.cleanup();
    EXPECT_FALSE(frames.hasFrame());
    EXPECT_EQ(0u, frames.pictureCount()) << "the pictures go with the video";
}

// Plays a short clip made once for the whole suite and removed at its end. The main loop is bound
// to the test thread because the player reports its states there.
class VlcMediaPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // libVLC's dummy audio output lets the clip's sound play on machines without a sound
        // device. It is set before a test creates a player.
        appSettings().audioOutput = "adummy";
        clip_ = ::testing::TempDir() + "tavik-player-clip-" + std::to_string(getpid()) + ".ts";
        // A flat colour (RGB 48, 96, 192) of 320 x 180 with sound, 4 s.
        runCommand(
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3060C0:s=320x180:r=25 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v mpeg2video -q:v 2 -c:a mp2 "
            "-f mpegts '" +
            clip_ + "'");
    }
    static void TearDownTestSuite() { unlink(clip_.c_str()); }
    void SetUp() override {
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
    }
    void TearDown() override { RunLoop::main().reset(); }

    static std::string clip_;
};
// A static data member that is not inline needs this definition outside the class.
std::string VlcMediaPlayerTest::clip_;

TEST_F(VlcMediaPlayerTest, DecodesIntoTheFrameBufferAndReportsPlayingOnTheMainLoop) {
    // Catches a failed clip here, where the cause is clear, instead of in a long wait for
    // pictures.
    ASSERT_EQ(0, access(clip_.c_str(), R_OK)) << "ffmpeg made no clip";
    VlcMediaPlayer player;
    ASSERT_TRUE(player.isReady());
    std::vector<libvlc_state_t> states;
    player.setStateListener([&states](libvlc_state_t s) {
        EXPECT_TRUE(RunLoop::isMainThread());
        states.push_back(s);
    });
    player.openMedia("file://" + clip_, {":network-caching=666"});
    // The display count includes repeats, so this shows that pictures keep coming to the screen,
    // not that ten different ones were decoded; the clip is one flat colour.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return player.frames().displayCount() >= 10; }, kLiveness));
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return std::find(states.begin(), states.end(), libvlc_Playing) != states.end(); }, kLiveness));
    // Called once pictures have been shown, since the visible size belongs to the video now
    // playing. The picture itself may be larger, because decoders pad it to whole blocks.
    player.refreshVisibleSize();
    ASSERT_TRUE(player.frames().withLatestFrame([](const VideoFrameBuffer::Frame& f) {
        EXPECT_EQ(320u, f.visibleWidth);
        EXPECT_EQ(180u, f.visibleHeight) << "without the decoder's padding rows (picture " << f.height << ")";
        // RGB 48, 96, 192 in BT.601 limited range: Y 96, U 177, V 100.
        unsigned x = f.width / 2, y = f.height / 2;
        // Reads the sample in the middle, away from the edges. The tolerance of 8 allows for lossy
        // compression and rounding in the colour conversion.
        EXPECT_NEAR(96, f.planes[0][y * f.pitches[0] + x], 8);
        // The colour planes have half the width and height, so both coordinates are halved while
        // the row step is the plane's own pitch.
        EXPECT_NEAR(177, f.planes[1][(y / 2) * f.pitches[1] + x / 2], 8);
        EXPECT_NEAR(100, f.planes[2][(y / 2) * f.pitches[2] + x / 2], 8);
    }));
    // A ratio of 1 means square pixels, so 320 x 180 is shown without stretching.
    EXPECT_FLOAT_EQ(1.0f, player.sampleAspect());

    // Paused and resumed through the queue; the state follows.
    player.pause();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !states.empty() && states.back() == libvlc_Paused; },
                                         kLiveness));
    // Counting from here shows that playback went on: more than five further displays must follow
    // the resume.
    uint64_t atPause = player.frames().displayCount();
    player.play();
    ASSERT_TRUE(
        RunLoop::main().runUntil([&] { return player.frames().displayCount() > atPause + 5; }, kLiveness));
    player.stop();
    // Stopping is queued as well. After the queue is done the loop runs on so that the final state
    // report is delivered while the list it is written to still exists.
    player.waitForQueue();
    RunLoop::main().runUntil([&] { return !states.empty() && states.back() == libvlc_Stopped; }, kLiveness);
}

// Eleven media are opened, m0 to m10. The oldest one, m0, gives way, so the list runs from m1 at
// the front to m10 at the back.
TEST_F(VlcMediaPlayerTest, TheMediaListKeepsTheTenNewest) {
    VlcMediaPlayer player;
    ASSERT_TRUE(player.isReady());
    // Nothing listens on this port, so the media cannot play; only the list is of interest here.
    int port = closedLoopbackPort();
    for (int i = 0; i < 11; ++i)
        player.openMedia("http://127.0.0.1:" + std::to_string(port) + "/m" + std::to_string(i), {});
    std::vector<std::string> urls = player.mediaUrls();
    ASSERT_EQ(10u, urls.size());
    EXPECT_NE(std::string::npos, urls.front().find("/m1")) << urls.front();
    EXPECT_NE(std::string::npos, urls.back().find("/m10")) << urls.back();
    player.stop();
}

}  // namespace
