// Toasts (class functions, fire and forget): a dark translucent box with
// rounded corners, centred in the parent, holding a glyph of the icon font
// (U+E60C success, U+E60D error) over the message. It grows from half size
// while fading in (0.2 s), waits (0.7 s success, 1.2 s error), shrinks and
// fades out (0.2 s) and removes itself. showMessage slides a one-line bar
// up from the bottom of a view instead.
//
// Main thread only.
#ifndef TAVIK_TIPVIEW_H
#define TAVIK_TIPVIEW_H

#include <string>

#include "view.h"

class TipView : public View {
public:
    static void showSuccess(const std::string& message, View* parent);
    static void showError(const std::string& message, View* parent);
    // The box of a toast (returned for tests; it removes itself).
    static View* showCallBackView(bool success, const std::string& message, View* parent);
    static View* showMessage(const std::string& message, View* view);
};

#endif
