// The spinner: twelve spokes whose brightness turns once a second while it
// animates; hidden when stopped unless told otherwise. White (20 points),
// large white (37 points) and grey styles.
//
// Main thread only.
#ifndef TAVIK_ACTIVITYINDICATORVIEW_H
#define TAVIK_ACTIVITYINDICATORVIEW_H

#include "timer.h"
#include "view.h"

class ActivityIndicatorView : public View {
public:
    enum Style { White, WhiteLarge, Gray };

    explicit ActivityIndicatorView(Style style = White);
    ActivityIndicatorView(const UIRect& frame, Style style);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }
    void setHidesWhenStopped(bool hides);
    void setColor(const UIColor& color);
    // The spoke that is brightest now (0 to 11).
    int phase() const;

    UISize sizeThatFits(UISize size) const override;
    void draw(Canvas& canvas) override;
    const char* className() const override { return "ActivityIndicatorView"; }

private:
    Style m_style;
    UIColor m_color;
    bool m_animating = false;
    bool m_hidesWhenStopped = true;
    Timer m_timer;
};

#endif
