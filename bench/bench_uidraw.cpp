// Frame time of a full-window redraw: the gallery (a table of 50 rows,
// labels, images, a spinner) with a toast animating over it, at 1024 x 768
// points, drawn headless and then in a real window (on the display in
// DISPLAY, else on a private Xvfb). Prints figures; asserts nothing.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gallery.h"
#include "programargs.h"
#include "runloop.h"
#include "tipview.h"
#include "window.h"
#include "xvfb.h"

namespace {

struct Figures {
    double mean, median, p95, worst;
};

Figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    return Figures{sum / ms.size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

void print(const char* what, float scale, const Figures& f) {
    printf("%-34s scale %.0f  mean %6.2f ms  median %6.2f ms  p95 %6.2f ms  worst %6.2f ms  (%.0f fps)\n", what,
           scale, f.mean, f.median, f.p95, f.worst, 1000.0 / f.mean);
}

// Draws `frames` frames, each after moving time on by a real frame's worth
// (the toast is shown again whenever it has gone).
std::vector<double> drawFrames(Window& window, Gallery& gallery, int frames, bool onScreen) {
    std::vector<double> ms;
    WeakView toast;
    for (int i = 0; i < frames; ++i) {
        RunLoop::main().runPending();
        if (!toast) toast = WeakView(TipView::showCallBackView(i % 2 == 0, "Reminder set", gallery.toastHost()));
        // Scroll the table a little each frame so rows are laid out anew.
        gallery.table()->setContentOffset(UIPoint(0, (float)((i * 7) % 1200)));
        auto start = std::chrono::steady_clock::now();
        if (onScreen)
            window.present();
        else
            window.render();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ViewTree::flushRemoved();
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int done = positionalArgsOnly(argc, argv, "usage: bench_uidraw [FRAMES per measure, default 200]\n");
    if (done >= 0) return done;
    int frames = argc > 1 ? atoi(argv[1]) : 200;
    RunLoop::main().bindToCurrentThread();
    for (float scale : {1.0f, 2.0f}) {
        Window window(UISize(1024, 768), scale);
        Gallery gallery(window.rootView(), 50, [](const std::string&) {});
        window.render();
        print("headless full redraw", scale, summarise(drawFrames(window, gallery, frames, false)));
    }
    XvfbDisplay* xvfb = nullptr;
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) {
        xvfb = new XvfbDisplay("1280x800x24");
        if (!xvfb->ok()) {
            printf("window: no display and no Xvfb, skipped\n");
            return 0;
        }
    }
    {
        Window window(UISize(1024, 768), 1);
        Gallery gallery(window.rootView(), 50, [](const std::string&) {});
        if (!window.open("bench-uidraw")) {
            printf("window: could not open, skipped\n");
        } else {
            print(xvfb ? "window (Xvfb) redraw + present" : "window redraw + present", 1,
                  summarise(drawFrames(window, gallery, frames, true)));
        }
    }
    delete xvfb;
    return 0;
}
