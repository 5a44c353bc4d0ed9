// Video on screen (Xvfb): the renderer scales a video view's YUV picture
// into its rectangle under the drawing, a new picture puts it on screen
// without drawing the views, and a still picture costs no drawing at all.
// Its own program: SDL keeps its first X server for the life of the process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "canvas.h"
#include "image.h"
#include "runloop.h"
#include "testfiles.h"
#include "window.h"
#include "xvfb.h"

namespace {

// A 160 x 90 picture of one colour (limited-range BT.601 red), shown
// fitted into the view as a video view does.
class StillVideo : public View, public VideoLayer {
public:
    explicit StillVideo(const UIRect& frame)
        : View(frame), m_y(160 * 90, 81), m_u(80 * 45, 90), m_v(80 * 45, 240) {}

    UIRect pictureRect() const {
        float h = frame().size.width * 90 / 160;
        return UIRect(0, (frame().size.height - h) / 2, frame().size.width, h);
    }
    void draw(Canvas& canvas) override {
        canvas.fillRect(UIRect(0, 0, frame().size.width, frame().size.height), UIColor(0, 0, 0, 1));
        Window* w = window();
        if (w != nullptr && w->composesVideo()) {
            canvas.clearRect(pictureRect());
            int x, y, pw, ph;
            canvas.deviceRect(pictureRect(), &x, &y, &pw, &ph);
            w->placeVideo(this, x, y, pw, ph);
        } else {
            canvas.fillRect(pictureRect(), UIColor(1, 0, 0, 1));
        }
    }
    bool uploadVideo(const std::function<bool(const VideoPlanes&)>& upload) override {
        VideoPlanes p = {{m_y.data(), m_u.data(), m_v.data()}, {160, 80, 80}, 160, 90, false};
        ++uploads;
        return upload(p);
    }
    void videoPresented() override { ++presented; }

    int uploads = 0;
    int presented = 0;

private:
    std::vector<uint8_t> m_y, m_u, m_v;
};

void pumpFor(Window& w, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        w.pump();
        usleep(20 * 1000);
    }
}

bool near(Pixel p, int r, int g, int b) {
    return abs((int)p.r - r) < 40 && abs((int)p.g - g) < 40 && abs((int)p.b - b) < 40;
}

TEST(WindowVideo, RendererScalesThePictureUnderTheDrawingAndAStillPictureDrawsNothing) {
    XvfbDisplay x("800x600x24");
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    RunLoop::main().bindToCurrentThread();
    Window w(UISize(640, 480), 1);
    StillVideo* video = new StillVideo(UIRect(0, 0, 640, 480));
    w.rootView()->addSubview(video);
    // The interface over the video: an opaque box and a half-transparent one.
    View* box = new View(UIRect(20, 200, 60, 40));
    box->setBackgroundColor(UIColor(0, 0, 1, 1));
    w.rootView()->addSubview(box);
    View* veil = new View(UIRect(500, 200, 60, 40));
    veil->setBackgroundColor(UIColor(1, 1, 1, 0.5f));
    w.rootView()->addSubview(veil);
    ASSERT_TRUE(w.open("video-test"));
    std::string id = XvfbDisplay::findWindow("video-test");
    ASSERT_FALSE(id.empty());
    pumpFor(w, 1000);

    // Nothing changes: nothing is drawn or presented.
    uint64_t renders = w.renderCount(), presents = w.presentCount();
    int uploads = video->uploads;
    pumpFor(w, 1000);
    EXPECT_EQ(renders, w.renderCount()) << "the views were drawn again with nothing changed";
    EXPECT_EQ(presents, w.presentCount()) << "presented again with nothing changed";
    EXPECT_EQ(uploads, video->uploads);

    // A new picture: uploaded and presented once, no view drawn.
    int presented = video->presented;
    w.videoFrameReady();
    pumpFor(w, 200);
    EXPECT_EQ(renders, w.renderCount());
    EXPECT_EQ(presents + 1, w.presentCount());
    EXPECT_EQ(uploads + 1, video->uploads);
    EXPECT_EQ(presented + 1, video->presented);

    // A view changes: drawn once.
    box->setNeedsDisplay();
    pumpFor(w, 200);
    EXPECT_EQ(renders + 1, w.renderCount());

    // On screen: the picture fills its fitted rectangle (y 60 to 420)
    // with black above and below, under the interface.
    std::string png = ::testing::TempDir() + "window-video-capture.png";
    ASSERT_TRUE(XvfbDisplay::capture(id, png));
    Image shot = Image::loadFile(png);
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(640, shot.pixelWidth());
    ASSERT_EQ(480, shot.pixelHeight());
    Pixel inVideo = shot.pixelAt(320, 240), top = shot.pixelAt(320, 50), bottom = shot.pixelAt(320, 430);
    Pixel edgeIn = shot.pixelAt(320, 63), boxPx = shot.pixelAt(50, 220), veilPx = shot.pixelAt(530, 220);
    EXPECT_TRUE(near(inVideo, 255, 0, 0)) << (int)inVideo.r << "," << (int)inVideo.g << "," << (int)inVideo.b;
    EXPECT_TRUE(near(edgeIn, 255, 0, 0)) << (int)edgeIn.r << "," << (int)edgeIn.g << "," << (int)edgeIn.b;
    EXPECT_TRUE(near(top, 0, 0, 0)) << (int)top.r << "," << (int)top.g << "," << (int)top.b;
    EXPECT_TRUE(near(bottom, 0, 0, 0)) << (int)bottom.r << "," << (int)bottom.g << "," << (int)bottom.b;
    EXPECT_TRUE(near(boxPx, 0, 0, 255)) << (int)boxPx.r << "," << (int)boxPx.g << "," << (int)boxPx.b;
    // Half white over red.
    EXPECT_TRUE(near(veilPx, 255, 128, 128)) << (int)veilPx.r << "," << (int)veilPx.g << "," << (int)veilPx.b;

    // A snapshot (software) shows the same picture.
    Image snap = w.snapshot();
    EXPECT_TRUE(near(snap.pixelAt(320, 240), 255, 0, 0));
    EXPECT_TRUE(near(snap.pixelAt(320, 50), 0, 0, 0));
    EXPECT_TRUE(near(snap.pixelAt(530, 220), 255, 128, 128));
    w.savePng(::testing::TempDir() + "window-video-snapshot.png");

    // Snapshots (a screenshot every few seconds) leave the screen's
    // drawing as it was: the next picture still goes to the screen.
    presents = w.presentCount();
    uploads = video->uploads;
    presented = video->presented;
    w.videoFrameReady();
    pumpFor(w, 200);
    EXPECT_EQ(presents + 1, w.presentCount());
    EXPECT_EQ(uploads + 1, video->uploads) << "a picture after a snapshot was not uploaded";
    EXPECT_EQ(presented + 1, video->presented) << "a picture after a snapshot was not counted as shown";
}

}  // namespace
