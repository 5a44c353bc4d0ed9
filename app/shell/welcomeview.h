// The loading screen: the background picture, the version label at the
// bottom and the looping frame animation (a frame every 0.06 s) above it;
// stopGifAnimation fades it out over 2 s and removes it.
//
// Main thread only.
#ifndef TAVIK_WELCOMEVIEW_H
#define TAVIK_WELCOMEVIEW_H

#include <vector>

#include "image.h"
#include "imageview.h"
#include "timer.h"
#include "view.h"
#include "zplabel.h"

class WelcomeView : public View {
public:
    explicit WelcomeView(const UIRect& frame);  // initWithFrame
    ~WelcomeView() override;

    void startGifAnimationAndImageSize(const std::vector<Image>& frames, UISize size);
    void gifAnimation();
    void stopGifAnimation();
    void removeFromSuperview() override;

    ImageView* gifView() const { return m_gifView; }
    ZPLabel* vlabel() const { return m_vlabel; }
    int count() const { return m_count; }
    bool isAnimating() const { return m_timer.isValid(); }
    const char* className() const override { return "WelcomeView"; }

private:
    std::vector<Image> m_imgs;
    Timer m_timer;
    int m_count = 0;
    ImageView* m_gifView;
    ZPLabel* m_vlabel;
};

#endif
