// Reads the volume level box off a picture (a headless render or a capture
// of the real window), knowing only its place: whether it is there and the
// level its bar shows. Over any picture the box's face is dark (black at
// 0.8 lets at most a fifth of the picture through), the bar's filled part
// is white, and the rest of the track is grey above that face.
#ifndef TAVIK_TEST_VOLUMELEVELCHECK_H
#define TAVIK_TEST_VOLUMELEVELCHECK_H

#include "image.h"

struct LevelReading {
    bool shown = false;
    float level = -1;  // filled part of the track, when shown
};

// `x`, `y`, `w`, `h`: the box in the picture's pixels.
inline LevelReading readVolumeLevel(const Image& img, int x, int y, int w, int h) {
    auto brightness = [&img](int px, int py) {
        Pixel p = img.pixelAt(px, py);
        return (p.r + p.g + p.b) / 3;
    };
    LevelReading r;
    // The face: dark along two rows near the top and bottom edges.
    int dark = 0, total = 0;
    for (int px = x + 6; px < x + w - 6; ++px)
        for (int py : {y + 3, y + h - 4}) {
            ++total;
            if (brightness(px, py) <= 55) ++dark;
        }
    if (total == 0 || dark < total * 9 / 10) return r;
    // The bar along the middle row, between the speaker and the percentage.
    int filled = 0, track = 0;
    for (int px = x + w / 5; px < x + w * 76 / 100; ++px) {
        int b = brightness(px, y + h / 2);
        if (b > 200) ++filled;
        if (b > 65) ++track;
    }
    if (track < w / 4) return r;
    r.shown = true;
    r.level = (float)filled / track;
    return r;
}

#endif
