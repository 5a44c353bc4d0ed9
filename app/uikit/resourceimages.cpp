/*
 * Draws the application's images with Canvas calls and hands them out by name. generateNamedImage
 * maps a known name to an image function, which passes a lambda to drawn; drawn makes a blank
 * image, puts a canvas on its surface and runs the lambda. Coordinates in the lambdas are points
 * of that image, so they do not depend on its scale. Later shapes cover earlier ones, so the order
 * of the calls is part of each picture.
 */
#include "resourceimages.h"

#include <qrencode.h>

#include <cmath>
#include <cstdlib>

#include "appsettings.h"
#include "canvas.h"

namespace {

const float kPi = 3.14159265f;
const UIColor kAccent = UIColor::rgb255(212, 66, 103);
const UIColor kInk = UIColor::rgb255(60, 64, 72);

// Draws into a new image of `size` points at `scale` pixels per point.
template <typename Draw>
Image drawn(UISize size, float scale, Draw draw) {
    Image image = Image::blank(size, scale);
    // A null image has no surface to draw on, so it goes back to the caller before a canvas is
    // made.
    if (image.isNull()) return image;
    Canvas canvas(image.surface(), scale);
    draw(canvas);
    return image;
}

Image loadingFrame(int index) {
    // A ring with a bright arc that turns 20 degrees a frame, and a play
    // mark in the middle.
    return drawn(UISize(60, 60), 2, [index](Canvas& c) {
        UIPoint centre(30, 30);
        c.strokeCircle(centre, 24, 5, UIColor(1, 1, 1, 0.35f));
        // Frames count from 1, so frame 1 starts at minus a quarter turn. Frame 18 starts 340
        // degrees further on, and one more step of 20 degrees is frame 1 again, so the loop closes
        // without a jump.
        float start = (index - 1) * 20 * kPi / 180 - kPi / 2;
        c.strokeArc(centre, 24, start, start + kPi * 0.6f, 5, kAccent);
        c.fillPolygon({UIPoint(25, 20), UIPoint(25, 40), UIPoint(41, 30)}, UIColor::white());
    });
}

Image loadingBack() {
    return drawn(UISize(1024, 768), 1, [](Canvas& c) {
        // A deep blue to violet gradient with soft circles.
        for (int y = 0; y < 768; y += 2) {
            // The last band starts at y = 766, so t runs from 0 to just under 1 and red, for
            // example, rises from 0.10 to almost 0.28. Each band is 2 points high to match the
            // step of the loop; a smaller height would leave gaps.
            float t = y / 767.0f;
            c.fillRect(UIRect(0, (float)y, 1024, 2),
                       UIColor(0.10f + 0.18f * t, 0.12f + 0.02f * t, 0.28f + 0.10f * t, 1));
        }
        c.fillCircle(UIPoint(180, 160), 220, UIColor(1, 1, 1, 0.05f));
        c.fillCircle(UIPoint(860, 600), 300, UIColor(1, 1, 1, 0.04f));
        c.fillCircle(UIPoint(700, 140), 90, UIColor(0.83f, 0.26f, 0.40f, 0.10f));
    });
}

void finger(Canvas& c, UIPoint at, float r) {
    c.fillCircle(at, r, UIColor(kAccent.r, kAccent.g, kAccent.b, 0.85f));
    c.strokeCircle(at, r + 10, 4, UIColor(kAccent.r, kAccent.g, kAccent.b, 0.4f));
}

void arrow(Canvas& c, UIPoint from, UIPoint to, const UIColor& col) {
    c.drawLine(from, to, 10, col);
    // The head is two strokes from the tip, each 0.6 radians off the reversed direction of the
    // shaft. For a shaft from (380, 350) to (180, 350) they end near (210, 330) and (210, 370).
    float a = std::atan2(to.y - from.y, to.x - from.x);
    for (float side : {-1.0f, 1.0f}) {
        float b = a + kPi + side * 0.6f;
        c.drawLine(to, UIPoint(to.x + 36 * std::cos(b), to.y + 36 * std::sin(b)), 10, col);
    }
}

Image tipPage(int index) {
    // A screen in a frame and the gesture of the page: a double tap, a
    // sideways swipe, an up-and-down drag, the side panel.
    return drawn(UISize(876, 820), 1, [index](Canvas& c) {
        c.fillRoundedRect(UIRect(88, 110, 700, 480), 36, kInk);
        c.fillRoundedRect(UIRect(118, 140, 640, 420), 12, UIColor::rgb255(30, 34, 44));
        c.fillRoundedRect(UIRect(338, 640, 200, 24), 12, UIColor::rgb255(200, 200, 205));
        UIColor white(1, 1, 1, 0.9f);
        // generateNamedImage passes 0 to 3, so the default case is page 3.
        switch (index) {
            case 0:
                finger(c, UIPoint(438, 350), 34);
                c.strokeCircle(UIPoint(438, 350), 80, 6, white);
                c.strokeCircle(UIPoint(438, 350), 110, 4, UIColor(1, 1, 1, 0.5f));
                break;
            case 1:
                finger(c, UIPoint(438, 350), 34);
                arrow(c, UIPoint(380, 350), UIPoint(180, 350), white);
                arrow(c, UIPoint(496, 350), UIPoint(696, 350), white);
                break;
            case 2:
                finger(c, UIPoint(438, 350), 34);
                arrow(c, UIPoint(438, 300), UIPoint(438, 170), white);
                arrow(c, UIPoint(438, 400), UIPoint(438, 530), white);
                break;
            default:
                // The screen spans x = 118 to 758, so a panel from 438 with a width of 320 covers
                // exactly its right half. The finger at x = 300 is left of it.
                c.fillRect(UIRect(438, 140, 320, 420), UIColor(0, 0, 0, 0.6f));
                for (int i = 0; i < 5; ++i) c.fillRect(UIRect(460, 180 + i * 70.0f, 200, 14), UIColor(1, 1, 1, 0.6f));
                finger(c, UIPoint(300, 350), 34);
                break;
        }
    });
}

Image logo() {
    return drawn(UISize(130, 130), 2, [](Canvas& c) {
        c.fillRoundedRect(UIRect(5, 5, 120, 120), 28, kAccent);
        c.strokeRoundedRect(UIRect(28, 36, 74, 52), 8, 6, UIColor::white());
        c.drawLine(UIPoint(65, 88), UIPoint(65, 98), 6, UIColor::white());
        c.drawLine(UIPoint(46, 100), UIPoint(84, 100), 6, UIColor::white());
        c.fillPolygon({UIPoint(57, 50), UIPoint(57, 74), UIPoint(77, 62)}, UIColor::white());
        c.drawLine(UIPoint(50, 24), UIPoint(60, 34), 4, UIColor::white());
        c.drawLine(UIPoint(80, 24), UIPoint(70, 34), 4, UIColor::white());
    });
}

Image swipeHint() {
    return drawn(UISize(130, 130), 2, [](Canvas& c) {
        c.strokeCircle(UIPoint(65, 65), 58, 3, UIColor(1, 1, 1, 0.6f));
        c.fillCircle(UIPoint(65, 65), 12, UIColor::white());
        // Both arrows come from one set of numbers mirrored about x = 65: the tips lie at 21 and
        // 109, and subtracting side * 12 always leads the head strokes back towards the centre.
        for (float side : {-1.0f, 1.0f}) {
            UIPoint tip(65 + side * 44, 65);
            c.drawLine(UIPoint(65 + side * 20, 65), tip, 5, UIColor::white());
            c.drawLine(tip, UIPoint(tip.x - side * 12, 53), 5, UIColor::white());
            c.drawLine(tip, UIPoint(tip.x - side * 12, 77), 5, UIColor::white());
        }
    });
}

Image volumeHint() {
    return drawn(UISize(130, 130), 2, [](Canvas& c) {
        c.strokeCircle(UIPoint(65, 65), 58, 3, UIColor(1, 1, 1, 0.6f));
        c.fillPolygon({UIPoint(34, 55), UIPoint(46, 55), UIPoint(62, 40), UIPoint(62, 90), UIPoint(46, 75),
                       UIPoint(34, 75)},
                      UIColor::white());
        // Both arcs span 0.9 radians either side of angle 0 and share a centre on the speaker's
        // edge at x = 62, so they read as waves leaving it.
        c.strokeArc(UIPoint(62, 65), 14, -0.9f, 0.9f, 4, UIColor::white());
        c.strokeArc(UIPoint(62, 65), 26, -0.9f, 0.9f, 4, UIColor::white());
        c.drawLine(UIPoint(100, 38), UIPoint(100, 92), 4, UIColor::white());
        c.drawLine(UIPoint(100, 38), UIPoint(92, 48), 4, UIColor::white());
        c.drawLine(UIPoint(100, 38), UIPoint(108, 48), 4, UIColor::white());
        c.drawLine(UIPoint(100, 92), UIPoint(92, 82), 4, UIColor::white());
        c.drawLine(UIPoint(100, 92), UIPoint(108, 82), 4, UIColor::white());
    });
}

Image placeholder() {
    return drawn(UISize(25, 25), 2, [](Canvas& c) {
        c.fillRoundedRect(UIRect(0, 0, 25, 25), 5, UIColor::white(0.55f, 1));
        c.strokeRoundedRect(UIRect(5, 7, 15, 10), 2, 1.5f, UIColor::white());
        c.drawLine(UIPoint(9, 20), UIPoint(16, 20), 1.5f, UIColor::white());
    });
}

Image wifiSwitch(bool on) {
    return drawn(UISize(70, 30), 2, [on](Canvas& c) {
        UIColor track = on ? UIColor::rgb255(76, 217, 100) : UIColor::white(0.6f, 1);
        c.fillRoundedRect(UIRect(4, 2, 62, 26), 13, track);
        // The knob sits on the centre of the track's rounded end: the track runs from x = 4 to 66
        // with a radius of 13, which gives 4 + 13 = 17 and 66 - 13 = 53. Moving the track means
        // changing both numbers.
        float knob = on ? 53 : 17;
        c.fillCircle(UIPoint(knob, 15), 11, UIColor::white());
    });
}

Image timelineIcon() {
    return drawn(UISize(58, 58), 2, [](Canvas& c) {
        c.fillRoundedRect(UIRect(0, 0, 58, 58), 12, UIColor::white());
        const UIColor colours[6] = {UIColor::rgb255(246, 84, 84),  UIColor::rgb255(255, 170, 51),
                                    UIColor::rgb255(252, 221, 60), UIColor::rgb255(88, 200, 92),
                                    UIColor::rgb255(62, 150, 240), UIColor::rgb255(150, 90, 220)};
        for (int i = 0; i < 6; ++i) {
            // Six arcs of 60 degrees make the ring, each cut short by 0.05 radians so that the
            // white ground shows as a thin gap between colours.
            float a = i * kPi / 3;
            c.strokeArc(UIPoint(29, 29), 15, a, a + kPi / 3 - 0.05f, 9, colours[i]);
        }
        c.fillCircle(UIPoint(29, 29), 7, UIColor::white());
    });
}

Image chatIcon() {
    return drawn(UISize(58, 58), 2, [](Canvas& c) {
        c.fillRoundedRect(UIRect(0, 0, 58, 58), 12, UIColor::rgb255(64, 190, 80));
        c.fillCircle(UIPoint(24, 26), 13, UIColor::white());
        c.fillPolygon({UIPoint(14, 34), UIPoint(12, 42), UIPoint(21, 37)}, UIColor::white());
        c.fillCircle(UIPoint(37, 34), 11, UIColor::white(0.92f, 1));
        // The second bubble overlaps the first, and this outline in the background colour keeps
        // them apart. It has to come after both fills.
        c.strokeCircle(UIPoint(37, 34), 11, 1.5f, UIColor::rgb255(64, 190, 80));
        c.fillCircle(UIPoint(19, 24), 2, UIColor::rgb255(64, 190, 80));
        c.fillCircle(UIPoint(29, 24), 2, UIColor::rgb255(64, 190, 80));
    });
}

}  // namespace

Image makeQrImage(const std::string& text) {
    if (text.empty()) return Image();
    // Version 0 lets libqrencode pick the smallest symbol that holds the text, and the final 1
    // keeps upper and lower case distinct. The text is passed as a C string, so it ends at the
    // first zero byte.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return Image();
    const int module = 8, margin = 4;
    // The margin counts on both sides: a symbol 21 modules wide gives (21 + 8) * 8 = 232 pixels.
    int side = (code->width + 2 * margin) * module;
    Image image = drawn(UISize((float)side, (float)side), 1, [&](Canvas& c) {
        c.fillRect(UIRect(0, 0, (float)side, (float)side), UIColor::white());
        // The data has one byte per module, row after row, and only its lowest bit says whether
        // the module is dark, hence the mask.
        for (int y = 0; y < code->width; ++y)
            for (int x = 0; x < code->width; ++x)
                if (code->data[y * code->width + x] & 1)
                    c.fillRect(UIRect((float)(margin + x) * module, (float)(margin + y) * module, module, module),
                               UIColor::black());
    });
    // The lambda reads the code through a reference but has finished once drawn returns, so it can
    // be freed here, also when the image came back null.
    QRcode_free(code);
    return image;
}

// This list and the tests in generateNamedImage must be kept in step: a name added to one belongs
// in the other.
std::vector<std::string> generatedImageNames() {
    std::vector<std::string> names;
    for (int i = 1; i <= 18; ++i) names.push_back("L" + std::to_string(i));
    names.push_back("loading_Back");
    for (int i = 0; i < 4; ++i) names.push_back("direct_" + std::to_string(i));
    for (const char* n : {"logo", "video_change_direct", "video_volumn", "placeHolder_live", "wifi_on", "wifi_off",
                          "QR", "sns_icon_circle", "sns_icon_wx"})
        names.push_back(n);
    return names;
}

Image generateNamedImage(const std::string& name) {
    // A name made of L and digits is settled here and never reaches the tests below. L18 gives
    // frame 18, L0 and L19 give a null image, and the length limit turns away L001.
    if (name.size() >= 2 && name[0] == 'L' && name.find_first_not_of("0123456789", 1) == std::string::npos) {
        int n = atoi(name.c_str() + 1);
        return n >= 1 && n <= 18 && name.size() <= 3 ? loadingFrame(n) : Image();
    }
    // The length and digit tests make the subtraction below yield 0 to 3; direct_4 falls through
    // to the null image at the end.
    if (name.compare(0, 7, "direct_") == 0 && name.size() == 8 && name[7] >= '0' && name[7] <= '3')
        return tipPage(name[7] - '0');
    if (name == "loading_Back") return loadingBack();
    if (name == "logo") return logo();
    if (name == "video_change_direct") return swipeHint();
    if (name == "video_volumn") return volumeHint();
    if (name == "placeHolder_live") return placeholder();
    if (name == "wifi_on") return wifiSwitch(true);
    if (name == "wifi_off") return wifiSwitch(false);
    if (name == "sns_icon_circle") return timelineIcon();
    if (name == "sns_icon_wx") return chatIcon();
    if (name == "QR") return makeQrImage(appSettings().downloadPageUrl);
    return Image();
}

void installGeneratedImages() {
    Image::setNamedProvider(generateNamedImage);
}
