// Which of libVLC's audio outputs can play on this machine, found once
// before the library starts. Left to itself, libVLC settles on ALSA even
// when no sound card exists and then tries to open it again for every
// audio block of the stream (about 40 times a second, each failure a dozen
// lines on standard error); an output that is known to work keeps it from
// that.
//
// Any thread; each call asks the system again.
#ifndef TAVIK_AUDIOOUTPUTPROBE_H
#define TAVIK_AUDIOOUTPUTPROBE_H

#include <string>

class AudioOutputProbe {
public:
    // libVLC's module names for the three outcomes.
    static const char kSoundServer[];  // "pulse"
    static const char kAlsa[];         // "alsa"
    static const char kSilent[];       // "adummy"

    // The desktop's sound server when one answers (PulseAudio, or
    // PipeWire speaking its protocol) within `serverWaitMs`, else ALSA when
    // its default device opens, else the silent output.
    static std::string choose(int serverWaitMs);
    // Connects to the sound server the environment names (never starting
    // one) and hangs up; false on refusal, failure or time-out.
    static bool soundServerAnswers(int waitMs);
    // Opens ALSA's default playback device without waiting and closes it
    // again; ALSA's own complaints about a missing card are kept quiet.
    static bool alsaDeviceOpens();
};

#endif
