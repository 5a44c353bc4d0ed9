/*
 * Tries the audio outputs in order of preference and names the first that responds. choose() asks
 * for a sound server first, then for an ALSA device, and falls back to the silent output, so it
 * always returns a name. Both probes release what they opened before they return, and nothing is
 * kept between calls.
 */
#include "audiooutputprobe.h"

#include <alsa/asoundlib.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>

#include <chrono>

const char AudioOutputProbe::kSoundServer[] = "pulse";
const char AudioOutputProbe::kAlsa[] = "alsa";
const char AudioOutputProbe::kSilent[] = "adummy";

namespace {

// Swallows ALSA's messages while alsaDeviceOpens() has it installed.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::string AudioOutputProbe::choose(int serverWaitMs) {
    if (soundServerAnswers(serverWaitMs)) return kSoundServer;
    if (alsaDeviceOpens()) return kAlsa;
    return kSilent;
}

bool AudioOutputProbe::soundServerAnswers(int waitMs) {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tavik");
    bool ready = false;
    if (context != nullptr && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // A steady clock keeps the deadline right when the system time is changed.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            // Failed or terminated contexts can no longer become ready, so waiting on would only
            // use up the time.
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // The poll sleeps at most the time left, in microseconds: with 200 ms of 500 gone,
            // 300000.
            if (pa_mainloop_prepare(loop, (int)left.count()) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) pa_context_unref(context);
    // Freed last, because the context works through this loop's API.
    pa_mainloop_free(loop);
    return ready;
}

bool AudioOutputProbe::alsaDeviceOpens() {
    // Without a card, resolving "default" prints a dozen lines to standard
    // error through ALSA's error handler; the handler is ALSA's global.
    snd_lib_error_set_handler(quietAlsa);
    snd_pcm_t* pcm = nullptr;
    int result = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (result >= 0) snd_pcm_close(pcm);
    // Null puts ALSA's default handler back.
    snd_lib_error_set_handler(nullptr);
    return result >= 0;
}
