// The player's libVLC side with real libVLC: video decoded into the frame
// buffer as RV32 pixels of the right colour and size, state reports on the
// main loop, and the list of the last 10 media. The frame buffer's picture
// hand-out on its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appsettings.h"
#include "closedport.h"
#include "runcommand.h"
#include "runloop.h"
#include "testwait.h"
#include "vlcmediaplayer.h"

// libVLC keeps module and thread data past exit; they are not this code's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvlc\nleak:libvlccore\nleak:/vlc/plugins/\n"; }

namespace {

const double kLiveness = 30 * testWaitScale();

TEST(VideoFrameBufferTest, PicturesForTheDecoderAreNeverTheOneShown) {
    VideoFrameBuffer frames;
    unsigned pitch = 0, lines = 0;
    struct {
        unsigned w, h;
        bool ok;
    } sizes[] = {{0, 10, false}, {10, 0, false}, {4097, 10, false}, {10, 4097, false}, {4096, 4096, true}, {33, 17, true}};
    for (const auto& s : sizes) EXPECT_EQ(s.ok, frames.configure(s.w, s.h, &pitch, &lines)) << s.w << "x" << s.h;
    EXPECT_EQ(160u, pitch) << "33 pixels of 4 bytes, rounded up to 32";
    EXPECT_EQ(32u, lines);
    EXPECT_FALSE(frames.hasFrame());

    std::vector<void*> handles;
    void* shown = nullptr;
    for (int i = 0; i < 6; ++i) {
        void* plane = nullptr;
        void* picture = frames.lockPicture(&plane);
        ASSERT_NE(nullptr, plane);
        EXPECT_NE(shown, picture) << "the decoder never writes into the frame on screen";
        memset(plane, i, pitch * lines);
        frames.displayPicture(picture);
        shown = picture;
        ASSERT_TRUE(frames.withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
            EXPECT_EQ(i, f.pixels[0]);
            EXPECT_EQ(33u, f.width);
            EXPECT_EQ(33u, f.visibleWidth) << "the whole picture until the visible size is known";
            EXPECT_EQ((uint64_t)i + 1, f.serial);
        }));
    }
    frames.setVisibleSize(32, 16);
    frames.withLatestFrame([](const VideoFrameBuffer::Frame& f) {
        EXPECT_EQ(32u, f.visibleWidth);
        EXPECT_EQ(16u, f.visibleHeight);
    });
    frames.setVisibleSize(64, 64);
    frames.withLatestFrame([](const VideoFrameBuffer::Frame& f) {
        EXPECT_EQ(33u, f.visibleWidth) << "never more than the picture";
        EXPECT_EQ(17u, f.visibleHeight);
    });
    frames.displayPicture(reinterpret_cast<void*>(99));
    EXPECT_EQ(6u, frames.frameCount()) << "an unknown picture is ignored";
    frames.cleanup();
    EXPECT_FALSE(frames.hasFrame());
    EXPECT_FALSE(frames.configure(0, 0, &pitch, &lines));
    void* plane = reinterpret_cast<void*>(1);
    frames.displayPicture(frames.lockPicture(&plane));
    EXPECT_EQ(nullptr, plane) << "no memory is handed out for a refused size";
    EXPECT_EQ(6u, frames.frameCount());
}

class VlcMediaPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        appSettings().audioOutput = "adummy";
        clip_ = ::testing::TempDir() + "tavik-player-clip-" + std::to_string(getpid()) + ".ts";
        // A flat colour (RGB 48, 96, 192) of 320 x 180 with sound, 4 s.
        runCommand("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3060C0:s=320x180:r=25 "
                   "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v mpeg2video -q:v 2 -c:a mp2 "
                   "-f mpegts '" + clip_ + "'");
    }
    static void TearDownTestSuite() { unlink(clip_.c_str()); }
    void SetUp() override {
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
    }
    void TearDown() override { RunLoop::main().reset(); }

    static std::string clip_;
};
std::string VlcMediaPlayerTest::clip_;

TEST_F(VlcMediaPlayerTest, DecodesIntoTheFrameBufferAndReportsPlayingOnTheMainLoop) {
    ASSERT_EQ(0, access(clip_.c_str(), R_OK)) << "ffmpeg made no clip";
    VlcMediaPlayer player;
    ASSERT_TRUE(player.isReady());
    std::vector<libvlc_state_t> states;
    player.setStateListener([&states](libvlc_state_t s) {
        EXPECT_TRUE(RunLoop::isMainThread());
        states.push_back(s);
    });
    player.openMedia("file://" + clip_, {":network-caching=666"});
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return player.frameCount() >= 10; }, kLiveness));
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return std::find(states.begin(), states.end(), libvlc_Playing) != states.end(); }, kLiveness));
    player.refreshVisibleSize();
    ASSERT_TRUE(player.frames().withLatestFrame([](const VideoFrameBuffer::Frame& f) {
        EXPECT_EQ(320u, f.visibleWidth);
        EXPECT_EQ(180u, f.visibleHeight) << "without the decoder's padding rows (picture " << f.height << ")";
        // RV32 in memory: blue, green, red, unused.
        const uint8_t* p = f.pixels + (f.height / 2) * f.pitch + (f.width / 2) * 4;
        EXPECT_NEAR(0xC0, p[0], 12);
        EXPECT_NEAR(0x60, p[1], 12);
        EXPECT_NEAR(0x30, p[2], 12);
    }));
    EXPECT_FLOAT_EQ(1.0f, player.sampleAspect());

    // Paused and resumed through the queue; the state follows.
    player.pause();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !states.empty() && states.back() == libvlc_Paused; }, kLiveness));
    uint64_t atPause = player.frameCount();
    player.play();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return player.frameCount() > atPause + 5; }, kLiveness));
    player.stop();
    player.waitForQueue();
    RunLoop::main().runUntil([&] { return !states.empty() && states.back() == libvlc_Stopped; }, kLiveness);
}

TEST_F(VlcMediaPlayerTest, TheMediaListKeepsTheTenNewest) {
    VlcMediaPlayer player;
    ASSERT_TRUE(player.isReady());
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
