/*
 * Draws one image into the view according to the content mode. The setters store a value and ask
 * for a redraw; draw then turns the mode into a source rectangle in image pixels and a destination
 * in view points. Fitting and centring change the destination, while filling crops the source.
 */
#include "imageview.h"

#include <algorithm>

#include "canvas.h"

ImageView::ImageView() {
    setUserInteractionEnabled(false);
}

ImageView::ImageView(const UIRect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

ImageView::ImageView(const Image& image) : View(UIRect(UIPoint(), image.size())), m_image(image) {
    setUserInteractionEnabled(false);
}

void ImageView::setImage(const Image& image) {
    m_image = image;
    setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
    m_mode = mode;
    setNeedsDisplay();
}

void ImageView::setImageAlpha(float alpha) {
    m_imageAlpha = alpha;
    setNeedsDisplay();
}

UISize ImageView::sizeThatFits(UISize) const {
    return m_image.size();
}

void ImageView::draw(Canvas& canvas) {
    if (m_image.isNull()) return;
    UIRect b(0, 0, frame().width(), frame().height());
    if (b.isEmpty()) return;
    int sx = 0, sy = 0, sw = m_image.pixelWidth(), sh = m_image.pixelHeight();
    UISize is = m_image.size();
    UIRect dest = b;
    switch (m_mode) {
        case ContentMode::ScaleToFill: break;
        case ContentMode::AspectFit: {
            // The smaller ratio lets the whole image fit: 200 x 100 in a 100 x 100 view gives k =
            // 0.5, drawn 100 x 50 at y = 25.
            float k = std::min(b.width() / is.width, b.height() / is.height);
            float w = is.width * k, h = is.height * k;
            dest = UIRect((b.width() - w) / 2, (b.height() - h) / 2, w, h);
            break;
        }
        case ContentMode::AspectFill: {
            // The part of the image with the view's proportions, centred.
            float k = std::max(b.width() / is.width, b.height() / is.height);
            // Dividing by k gives image points, and the scale turns those into pixels: a 200 x 100
            // point image at scale 2 in a 100 x 100 view has k = 1 and shows 200 of its 400 pixels
            // across, from sx = 100.
            float visibleW = b.width() / k * m_image.scale(), visibleH = b.height() / k * m_image.scale();
            sx = (int)((sw - visibleW) / 2);
            sy = (int)((sh - visibleH) / 2);
            sw = std::max(1, (int)(visibleW + 0.5f));
            sh = std::max(1, (int)(visibleH + 0.5f));
            break;
        }
        case ContentMode::Center:
            dest = UIRect((b.width() - is.width) / 2, (b.height() - is.height) / 2, is.width, is.height);
            break;
    }
    canvas.drawSurface(m_image.surface(), sx, sy, sw, sh, dest, m_imageAlpha, nullptr, true);
}
