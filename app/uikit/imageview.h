// A view that shows an image: stretched to the bounds (the default), fitted
// inside them, filling them (cropped, aspect fill) or centred at its size.
// Takes no touches unless told to.
//
// Main thread only.
#ifndef TAVIK_IMAGEVIEW_H
#define TAVIK_IMAGEVIEW_H

#include "image.h"
#include "view.h"

enum class ContentMode { ScaleToFill, AspectFit, AspectFill, Center };

class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const UIRect& frame);
    explicit ImageView(const Image& image);

    const Image& image() const { return m_image; }
    void setImage(const Image& image);
    ContentMode contentMode() const { return m_mode; }
    void setContentMode(ContentMode mode);
    // Multiplies the image's alpha (a pressed button's image is dimmed).
    void setImageAlpha(float alpha);

    UISize sizeThatFits(UISize size) const override;
    void draw(Canvas& canvas) override;
    const char* className() const override { return "ImageView"; }

private:
    Image m_image;
    ContentMode m_mode = ContentMode::ScaleToFill;
    float m_imageAlpha = 1;
};

#endif
