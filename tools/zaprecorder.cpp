// zap-recorder: watches a player window on an X server as a person would,
// about 20 captures a second, and tells what each channel change looked
// like. It presses the keys itself (XTest), so key and captures share one
// clock.
//
//   zap-recorder --window ID [--keys Right,Right,Left,Left] [--changes N]
//                [--fps 20] [--watch-ms 3000] [--max-ms 10000]
//                [--shots DIR] [--observe SECONDS]
//
// Every capture is sorted by the part of the picture area that the loading
// box and the side panel never cover (a strip along the left edge, bands
// along the top and bottom of the left half):
//   dark     almost nothing lit there: the loading view, or black;
//   picture  most of it lit; moving when it differs from the capture before.
// A moving picture is two captures in a row that each differ from the one
// before (three different pictures in about 100 ms) while the mean
// brightness stays: the loading view fading over a standing picture
// changes every point too.
//
// For each change it prints one line (times in ms from the key, -1: never):
//   zap N key=K gone=T box=T oldmoving=T first=T moving=T still=T wrongsize=C relapse=0|1
// gone: the first capture with the picture gone (dark); box: the first one
// that also shows the loading box lit; oldmoving: the last capture of the
// old picture still moving after the key; first: the first picture of the
// new channel; moving: the new channel moving; still: how long a picture
// stood before moving; wrongsize: captures of a picture whose outer edge
// columns are black while the picture beside them is lit (a picture not at
// its final size, pillarboxed); relapse: dark again after the moving
// picture, before the next key. After the first moving picture a change is
// watched --watch-ms longer; one without a moving picture is given up after
// --max-ms.
//
// --observe SECONDS presses nothing and prints, once a second,
//   observe t=T captures=C dark=C picture=C moving=C
// --shots DIR saves some captures as PNG (the first picture of each change,
// wrong-sized pictures and relapses; in observe mode each moving picture
// found, at most 10).
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <math.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image.h"
#include "monotonic.h"

namespace {

void usage(FILE* out) {
    fprintf(out,
            "usage: zap-recorder --window ID [--keys Right,Right,Left,Left] [--changes N] [--fps 20]\n"
            "                    [--watch-ms 3000] [--max-ms 10000] [--shots DIR] [--observe SECONDS]\n");
}

struct Sample {
    int64_t at = 0;
    double lit = 0;      // share of the watched points lit
    double changed = 0;  // share that differ from the capture before
    double meanShift = 0;  // change of the mean brightness, share of it
    double edgeDark = 0; // share of the outer edge columns that are black
    double boxLit = 0;   // share of the loading box's middle that is lit
    bool dark() const { return lit < 0.05; }
    bool picture() const { return lit > 0.5; }
    // A standing picture changes no point at all, so a few points do (the
    // test channel's clock alone, at times); a fade of the loading view
    // over it changes every point and the mean brightness with it, motion
    // leaves the mean be.
    bool moving() const { return picture() && changed > 0.004 && meanShift < 0.04; }
    bool wrongSize() const { return picture() && edgeDark > 0.6; }
};

class Grabber {
public:
    bool open(const char* windowText) {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return false;
        m_window = (Window)strtoul(windowText, nullptr, 0);
        XWindowAttributes a;
        if (m_window == 0 || !XGetWindowAttributes(m_display, m_window, &a)) return false;
        m_width = a.width;
        m_height = a.height;
        if (!XShmQueryExtension(m_display)) return false;
        m_image = XShmCreateImage(m_display, a.visual, a.depth, ZPixmap, nullptr, &m_shm, m_width, m_height);
        if (m_image == nullptr || m_image->bits_per_pixel != 32) return false;
        m_shm.shmid = shmget(IPC_PRIVATE, m_image->bytes_per_line * m_height, IPC_CREAT | 0600);
        if (m_shm.shmid < 0) return false;
        m_shm.shmaddr = m_image->data = (char*)shmat(m_shm.shmid, nullptr, 0);
        m_shm.readOnly = False;
        XShmAttach(m_display, &m_shm);
        XSync(m_display, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        m_previous.assign(points(), 0);
        return true;
    }
    ~Grabber() {
        if (m_image != nullptr) {
            XShmDetach(m_display, &m_shm);
            XDestroyImage(m_image);
            shmdt(m_shm.shmaddr);
        }
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    bool grab(Sample* s) {
        if (!XShmGetImage(m_display, m_window, m_image, 0, 0, AllPlanes)) return false;
        s->at = monotonicMs();
        size_t n = 0, lit = 0, changed = 0;
        double total = 0;
        forWatched([&](int x, int y) {
            uint32_t p = pixel(x, y);
            int sum = (int)((p >> 16) & 255) + (int)((p >> 8) & 255) + (int)(p & 255);
            total += sum;
            if (sum > 60) ++lit;
            if (abs(sum - (int)m_previous[n]) > 30) ++changed;
            m_previous[n] = (uint16_t)sum;
            ++n;
        });
        s->lit = n ? (double)lit / n : 0;
        s->changed = m_first ? 0 : (n ? (double)changed / n : 0);
        double mean = n ? total / n : 0;
        s->meanShift = m_first ? 0 : fabs(mean - m_mean) / std::max(1.0, std::max(mean, m_mean));
        m_mean = mean;
        m_first = false;
        // The two outermost columns against the columns just inside them.
        size_t edge = 0, edgeDark = 0;
        for (int y = 8; y < m_height - 8; y += 4) {
            for (int x : {1, 3}) {
                uint32_t p = pixel(x, y);
                int sum = (int)((p >> 16) & 255) + (int)((p >> 8) & 255) + (int)(p & 255);
                ++edge;
                if (sum <= 24) ++edgeDark;
            }
        }
        s->edgeDark = edge ? (double)edgeDark / edge : 0;
        // The middle of the left half, where the loading box stands.
        size_t box = 0, boxLit = 0;
        for (int y = m_height / 4; y < m_height * 3 / 4; y += 4)
            for (int x = m_width * 3 / 20; x < m_width * 7 / 20; x += 4) {
                uint32_t p = pixel(x, y);
                ++box;
                if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) > 200) ++boxLit;
            }
        s->boxLit = box ? (double)boxLit / box : 0;
        return true;
    }
    bool save(const std::string& path) const {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, m_width, m_height, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface == nullptr) return false;
        for (int y = 0; y < m_height; ++y) {
            uint32_t* row = (uint32_t*)((uint8_t*)surface->pixels + y * surface->pitch);
            for (int x = 0; x < m_width; ++x) row[x] = pixel(x, y) | 0xff000000u;
        }
        return Image::fromSurface(surface).savePng(path);
    }
    void pressKey(const std::string& name) {
        KeySym sym = XStringToKeysym(name.c_str());
        KeyCode code = XKeysymToKeycode(m_display, sym);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }
    bool keyKnown(const std::string& name) const { return XStringToKeysym(name.c_str()) != NoSymbol; }

private:
    uint32_t pixel(int x, int y) const {
        return *(const uint32_t*)(m_image->data + (size_t)y * m_image->bytes_per_line + (size_t)x * 4);
    }
    // Parts of the left half the loading box never covers: a strip along
    // the left edge (inside the edge columns) and bands along the top and
    // the bottom.
    template <typename F>
    void forWatched(F f) const {
        int half = m_width * 12 / 25, strip = m_width * 7 / 100, band = m_height / 10;
        for (int y = 8; y < m_height - 8; y += 4)
            for (int x = 16; x < strip; x += 4) f(x, y);
        for (int x = strip; x < half; x += 4) {
            for (int y = 8; y < band; y += 4) f(x, y);
            for (int y = m_height - band; y < m_height - 8; y += 4) f(x, y);
        }
    }
    size_t points() const {
        size_t n = 0;
        forWatched([&](int, int) { ++n; });
        return n;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    int m_width = 0, m_height = 0;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm{};
    std::vector<uint16_t> m_previous;
    double m_mean = 0;
    bool m_first = true;
};

// Sleeps until `next` and moves it one period on.
void pace(int64_t* next, int periodMs) {
    int64_t now = monotonicMs();
    if (*next > now) usleep((useconds_t)(*next - now) * 1000);
    *next += periodMs;
    if (*next < monotonicMs()) *next = monotonicMs() + periodMs;
}

struct Change {
    int64_t gone = -1, box = -1, oldMoving = -1, first = -1, moving = -1, still = -1;
    int wrongSize = 0;
    bool relapse = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string windowText, shots, keysText = "Right,Right,Left,Left";
    int changes = 20, fps = 20, watchMs = 3000, maxMs = 10000, observe = 0;
    const std::map<std::string, std::string*> texts = {
        {"--window", &windowText}, {"--keys", &keysText}, {"--shots", &shots}};
    const std::map<std::string, int*> numbers = {{"--changes", &changes}, {"--fps", &fps},
                                                 {"--watch-ms", &watchMs}, {"--max-ms", &maxMs},
                                                 {"--observe", &observe}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            usage(stdout);
            return 0;
        }
        auto text = texts.find(a);
        auto number = numbers.find(a);
        if (i + 1 >= argc || (text == texts.end() && number == numbers.end())) {
            usage(stderr);
            return 2;
        }
        if (text != texts.end()) *text->second = argv[++i];
        else *number->second = atoi(argv[++i]);
    }
    std::vector<std::string> keys;
    std::istringstream keyList(keysText);
    for (std::string k; std::getline(keyList, k, ',');)
        if (!k.empty()) keys.push_back(k);
    if (windowText.empty() || keys.empty() || changes < 0 || fps < 1 || fps > 100 || watchMs < 0 ||
        maxMs < 100 || observe < 0) {
        usage(stderr);
        return 2;
    }
    Grabber grabber;
    if (!grabber.open(windowText.c_str())) {
        fprintf(stderr, "zap-recorder: cannot capture window %s (X server with MIT-SHM needed)\n",
                windowText.c_str());
        return 1;
    }
    for (const std::string& k : keys)
        if (!grabber.keyKnown(k)) {
            fprintf(stderr, "zap-recorder: unknown key %s\n", k.c_str());
            return 2;
        }
    const int period = 1000 / fps;
    int64_t next = monotonicMs();
    Sample s, before;

    if (observe > 0) {
        int64_t start = monotonicMs(), secondEnd = start + 1000;
        int captures = 0, dark = 0, picture = 0, moving = 0, saved = 0;
        bool wasMoving = false;
        while (monotonicMs() - start < (int64_t)observe * 1000) {
            pace(&next, period);
            if (!grabber.grab(&s)) continue;
            ++captures;
            dark += s.dark();
            picture += s.picture();
            // Two changes in a row, as for a change.
            if (s.moving() && wasMoving) {
                ++moving;
                if (!shots.empty() && saved < 10)
                    grabber.save(shots + "/observe-" + std::to_string(saved++) + ".png");
            }
            wasMoving = s.moving();
            if (s.at >= secondEnd) {
                printf("observe t=%lld captures=%d dark=%d picture=%d moving=%d\n", (long long)(s.at - start),
                       captures, dark, picture, moving);
                fflush(stdout);
                captures = dark = picture = moving = 0;
                secondEnd += 1000;
            }
        }
        return 0;
    }

    grabber.grab(&before);
    for (int n = 0; n < changes; ++n) {
        const std::string& key = keys[n % keys.size()];
        Change c;
        grabber.pressKey(key);
        int64_t keyAt = monotonicMs();
        bool gone = false, wasMoving = false, firstSaved = false;
        int64_t movingAt = -1, firstMoveAt = -1;
        while (true) {
            pace(&next, period);
            if (!grabber.grab(&s)) continue;
            int64_t t = s.at - keyAt;
            if (!gone) {
                if (s.dark()) {
                    gone = true;
                    c.gone = t;
                } else if (s.moving()) {
                    c.oldMoving = t;
                }
            }
            if (gone && c.box < 0 && s.dark() && s.boxLit > 0.01) c.box = t;
            if (gone && movingAt < 0) {
                if (s.picture()) {
                    if (c.first < 0) c.first = t;
                    if (!firstSaved && !shots.empty()) {
                        grabber.save(shots + "/zap-" + std::to_string(n) + "-first.png");
                        firstSaved = true;
                    }
                    if (s.wrongSize()) {
                        if (c.wrongSize++ == 0 && !shots.empty())
                            grabber.save(shots + "/zap-" + std::to_string(n) + "-wrongsize.png");
                    }
                    if (s.moving() && wasMoving) {
                        movingAt = firstMoveAt;
                        c.moving = movingAt;
                        c.still = movingAt - c.first;
                    } else if (s.moving()) {
                        firstMoveAt = t;
                    }
                }
            } else if (movingAt >= 0 && s.dark() && !c.relapse) {
                c.relapse = true;
                if (!shots.empty()) grabber.save(shots + "/zap-" + std::to_string(n) + "-relapse.png");
            }
            wasMoving = s.moving();
            if (movingAt >= 0 && t >= movingAt + watchMs) break;
            if (movingAt < 0 && t >= maxMs) break;
        }
        printf("zap %d key=%s gone=%lld box=%lld oldmoving=%lld first=%lld moving=%lld still=%lld wrongsize=%d "
               "relapse=%d\n",
               n + 1, key.c_str(), (long long)c.gone, (long long)c.box, (long long)c.oldMoving,
               (long long)c.first, (long long)c.moving, (long long)c.still, c.wrongSize, c.relapse ? 1 : 0);
        fflush(stdout);
    }
    return 0;
}
