// Which of libVLC's messages reach the application's log. libVLC repeats a
// failing step as often as 40 times a second (a decoder asks again for an
// audio output that cannot open at every audio block), so each kind of
// message (its module and format) gets at most kBurst lines per
// kWindowMs; the repeats beyond are counted, and once that window is over
// the count goes out as one line, with the next message of any kind.
//
// At most kMaxKinds kinds are tracked (linear search: the library has a
// few dozen error messages that can repeat); when the table is full the
// kind seen least recently gives way, its count logged first.
//
// take() is not locked; attach() serialises the library's threads.
#ifndef TAVIK_VLCLOGFILTER_H
#define TAVIK_VLCLOGFILTER_H

#include <stdint.h>
#include <vlc/vlc.h>

#include <string>
#include <vector>

class VlcLogFilter {
public:
    static const int kBurst = 3;
    static const int kWindowMs = 60000;
    static const size_t kMaxKinds = 64;

    // The lines to log for one message at `nowMs` (a steady clock):
    // counts of kinds whose window is over, then "<module>: <text>" unless
    // its kind is past its burst.
    std::vector<std::string> take(int64_t nowMs, const std::string& module, const std::string& format,
                                  const std::string& text);

    // Routes the errors `instance` reports, and alsa-lib's (which its ALSA
    // output makes), through one process-wide filter to the application's
    // log ("[app:libvlc] ..."); libVLC's notices and debug lines are left
    // out. Called once, right after libvlc_new.
    static void attach(libvlc_instance_t* instance);

private:
    struct Kind {
        std::string module;
        std::string format;
        std::string lastText;  // of the last repeat counted
        int64_t windowStart = 0;
        int64_t lastSeen = 0;
        int logged = 0;
        unsigned long long counted = 0;
    };
    static std::string countLine(const Kind& kind);

    std::vector<Kind> m_kinds;
};

#endif
