/*
 * Paints the picture through a Canvas into a blank Image, in coordinates of a 64-point square, so
 * one set of numbers serves every size.
 */
#include "windowicon.h"

#include "canvas.h"

Image drawWindowIcon(int pixels) {
    // Sizes under 8, zero and negatives included, give the null image.
    if (pixels < 8) return Image();
    // Drawn on a 64-point square at the scale that gives `pixels`.
    float scale = pixels / 64.0f;
    Image icon = Image::blank(UISize(64, 64), scale);
    if (icon.isNull()) return icon;
    Canvas canvas(icon.surface(), scale);
    canvas.fillRoundedRect(UIRect(2, 2, 60, 60), 14, UIColor::rgb255(0, 122, 204));
    canvas.strokeRoundedRect(UIRect(11, 15, 42, 30), 5, 4, UIColor::white());
    canvas.drawLine(UIPoint(24, 52), UIPoint(40, 52), 4, UIColor::white());
    canvas.fillPolygon({UIPoint(27, 22), UIPoint(27, 38), UIPoint(40, 30)}, UIColor::white());
    return icon;
}
