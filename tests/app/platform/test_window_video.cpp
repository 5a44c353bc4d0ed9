// Video on screen (Xvfb): the renderer scales a video view's YUV picture
// into its rectangle under the drawing, a new picture puts it on screen
// without drawing the views, and a still picture costs no drawing at all.
// Its own program: SDL keeps its first X server for the life of the process,
// which the tests share.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "canvas.h"
#include "image.h"
#include "runloop.h"
#include "testfiles.h"
#include "window.h"
#include "xvfb.h"

namespace {

// A 160 x 90 picture of one colour (limited-range BT.601 red, or green
// after setGreen), shown fitted into the view as a video view does.
class StillVideo : public View, public VideoLayer {
public:
    explicit StillVideo(const UIRect& frame)
        : View(frame), m_y(160 * 90, 81), m_u(80 * 45, 90), m_v(80 * 45, 240) {}

    // New planes; `serial`: the picture's identity (the same serial: the
    // same picture, which the window need not upload again).
    void newPicture() { ++m_serial; }
    void setGreen(uint64_t serial) {
        std::fill(m_y.begin(), m_y.end(), 145);
        std::fill(m_u.begin(), m_u.end(), 54);
        std::fill(m_v.begin(), m_v.end(), 34);
        m_serial = serial;
    }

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
        VideoPlanes p = {{m_y.data(), m_u.data(), m_v.data()}, {160, 80, 80}, 160, 90, false, m_serial, 1};
        ++uploads;
        return upload(p);
    }
    void videoPresented() override { ++presented; }

    int uploads = 0;
    int presented = 0;

private:
    std::vector<uint8_t> m_y, m_u, m_v;
    uint64_t m_serial = 1;
};

// A view of one colour that only asks to be drawn again when it changes
// (as a spinner's turn does).
class Swatch : public View {
public:
    Swatch(const UIRect& frame, const UIColor& colour) : View(frame), m_colour(colour) {}
    void setColour(const UIColor& colour) {
        m_colour = colour;
        setNeedsDisplay();
    }
    void draw(Canvas& canvas) override {
        canvas.fillRect(UIRect(0, 0, frame().size.width, frame().size.height), m_colour);
    }

private:
    UIColor m_colour;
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

std::string rgb(Pixel p) {
    return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b);
}

// One X server for the program: SDL keeps the first it met.
class WindowVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_x = new XvfbDisplay("800x600x24"); }
    static void TearDownTestSuite() {
        delete s_x;
        s_x = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_x->ok()) << "Xvfb did not start"; }
    static XvfbDisplay* s_x;
};

XvfbDisplay* WindowVideo::s_x = nullptr;

TEST_F(WindowVideo, RendererScalesThePictureUnderTheDrawingAndAStillPictureDrawsNothing) {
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
    uint64_t renders = w.compositor().renderCount(), presents = w.compositor().presentCount();
    int uploads = video->uploads;
    pumpFor(w, 1000);
    EXPECT_EQ(renders, w.compositor().renderCount()) << "the views were drawn again with nothing changed";
    EXPECT_EQ(presents, w.compositor().presentCount()) << "presented again with nothing changed";
    EXPECT_EQ(uploads, video->uploads);

    // A new picture: uploaded and presented once, no view drawn.
    int presented = video->presented;
    video->newPicture();
    w.videoFrameReady();
    pumpFor(w, 200);
    EXPECT_EQ(renders, w.compositor().renderCount());
    EXPECT_EQ(presents + 1, w.compositor().presentCount());
    EXPECT_EQ(uploads + 1, video->uploads);
    EXPECT_EQ(presented + 1, video->presented);

    // A view changes: drawn once.
    box->setNeedsDisplay();
    pumpFor(w, 200);
    EXPECT_EQ(renders + 1, w.compositor().renderCount());

    // On screen: the picture fills its fitted rectangle (y 60 to 420)
    // with black above and below, under the interface.
    std::string png = uniqueTempPath("window-video-capture") + ".png";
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
    w.savePng(uniqueTempPath("window-video-snapshot") + ".png");

    // Snapshots (a screenshot every few seconds) leave the screen's
    // drawing as it was: the next picture still goes to the screen.
    presents = w.compositor().presentCount();
    uploads = video->uploads;
    presented = video->presented;
    video->newPicture();
    w.videoFrameReady();
    pumpFor(w, 200);
    EXPECT_EQ(presents + 1, w.compositor().presentCount());
    EXPECT_EQ(uploads + 1, video->uploads) << "a picture after a snapshot was not uploaded";
    EXPECT_EQ(presented + 1, video->presented) << "a picture after a snapshot was not counted as shown";
}

// A view that asks to be drawn again is drawn again alone, in its own
// rectangle, and put on screen over the picture as it was; a new picture
// then goes under the views as they are now. What the screen shows is
// checked on captures of the real window after each step.
TEST_F(WindowVideo, AViewDrawnAgainAloneAndANewPictureBothLandRightOnScreen) {
    RunLoop::main().bindToCurrentThread();
    Window w(UISize(640, 480), 1);
    StillVideo* video = new StillVideo(UIRect(0, 0, 640, 480));
    w.rootView()->addSubview(video);
    // Over the picture (y 60 to 420): an opaque swatch, like the loading
    // view's spinner, and a half-transparent one; one over a black bar.
    Swatch* solid = new Swatch(UIRect(100, 100, 24, 24), UIColor(0, 0, 1, 1));
    Swatch* veil = new Swatch(UIRect(300, 200, 40, 40), UIColor(1, 1, 1, 0.5f));
    Swatch* onBar = new Swatch(UIRect(300, 10, 20, 20), UIColor(1, 1, 0, 1));
    // Half over the bar, half over the picture's top edge (y 60).
    Swatch* edge = new Swatch(UIRect(400, 44, 40, 32), UIColor(1, 1, 1, 0.5f));
    for (View* v : {(View*)solid, (View*)veil, (View*)onBar, (View*)edge}) w.rootView()->addSubview(v);
    ASSERT_TRUE(w.open("video-parts"));
    std::string id = XvfbDisplay::findWindow("video-parts");
    ASSERT_FALSE(id.empty());
    pumpFor(w, 1000);

    auto capture = [&](const std::string& name) {
        std::string png = screensDir() + "/window-video-" + name + ".png";
        EXPECT_TRUE(XvfbDisplay::capture(id, png));
        return Image::loadFile(png);
    };
    struct Expect {
        int x, y, r, g, b;
        const char* what;
    };
    auto check = [&](const Image& shot, const std::vector<Expect>& expects, const char* step) {
        ASSERT_FALSE(shot.isNull()) << step;
        for (const Expect& e : expects) {
            Pixel p = shot.pixelAt(e.x, e.y);
            EXPECT_TRUE(near(p, e.r, e.g, e.b)) << step << ": " << e.what << " is " << rgb(p);
        }
    };

    // Each swatch changes alone: drawn again in its own rectangle only.
    uint64_t renders = w.compositor().renderCount();
    solid->setColour(UIColor(0, 1, 1, 1));
    veil->setColour(UIColor(0, 0, 0, 0.5f));
    onBar->setColour(UIColor(1, 0, 1, 1));
    pumpFor(w, 200);
    EXPECT_EQ(renders + 1, w.compositor().renderCount());
    // The three rectangles and a point around each, in one rectangle.
    EXPECT_LE(w.compositor().lastDrawnPixels(), 244 * 234) << "more than the changed views was drawn";
    EXPECT_LT(w.compositor().lastDrawnPixels(), 640 * 480 / 4);
    check(capture("parts"),
          {{112, 112, 0, 255, 255, "the opaque swatch, in its new colour"},
           {320, 220, 128, 0, 0, "half black over the red picture"},
           {310, 20, 255, 0, 255, "the swatch over the bar"},
           {200, 300, 255, 0, 0, "the picture elsewhere"},
           {200, 30, 0, 0, 0, "the bar elsewhere"},
           {98, 112, 255, 0, 0, "the picture right next to the swatch"}},
          "views drawn again");

    // Green planes under `serial` handed to the window as its next picture.
    auto showGreen = [&](uint64_t serial) {
        video->setGreen(serial);
        w.videoFrameReady();
        pumpFor(w, 200);
    };
    // The same picture again (the same serial, other planes) is not
    // uploaded again; a new one is, under the views as they are now.
    showGreen(1);
    check(capture("same-picture"), {{200, 300, 255, 0, 0, "the picture already on screen"}}, "same picture");
    renders = w.compositor().renderCount();
    showGreen(2);
    EXPECT_EQ(renders, w.compositor().renderCount()) << "a new picture drew the views";
    check(capture("new-picture"),
          {{200, 300, 0, 255, 0, "the new picture"},
           {112, 112, 0, 255, 255, "the opaque swatch"},
           {320, 220, 0, 128, 0, "half black over the green picture"},
           {310, 20, 255, 0, 255, "the swatch over the bar"},
           {200, 30, 0, 0, 0, "the bar"},
           {420, 50, 128, 128, 128, "half white over the bar, blended once"},
           {420, 70, 128, 255, 128, "half white over the new picture"}},
          "new picture");
    // Another picture: what lies over it is blended over the new picture
    // only, never again over what was already on screen.
    showGreen(3);
    check(capture("next-picture"),
          {{420, 50, 128, 128, 128, "half white over the bar"},
           {420, 70, 128, 255, 128, "half white over the picture"},
           {320, 220, 0, 128, 0, "half black over the picture"}},
          "next picture");
}

}  // namespace
