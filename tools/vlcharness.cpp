// vlc-harness: plays a stream through libVLC without a screen or a sound
// card, the way the application's player opens the engine's output, and
// counts the frames the decoder hands out.
//
//   vlc-harness URL [--seconds N] [--frames N] [--progress] [--quiet]
//
// Video goes to memory (libvlc_video_set_callbacks with "RV32" into a
// 32-byte-aligned buffer; the dummy video output cannot allocate decoder
// buffers), audio to "adummy". The media get the application's options
// ("network-caching" 666 and the rest). Without --seconds it plays until
// SIGINT or SIGTERM; with --frames it ends as soon as that many frames were
// decoded. --progress prints a line every second.
//
// The last line is a summary for scripts:
//   vlc-harness: open_ms=O playing=1 playing_ms=M first_frame_ms=F frames=N errors=E
// (O: from the program's start to the start of play, libVLC's own start-up;
// M and F: from the start of play; -1 when it never happened). The exit
// status is 0 when playing was reached and at least the wanted frames
// (1 by default) were decoded, 1 otherwise, 2 on a usage error.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <vlc/vlc.h>

#include <atomic>
#include <string>

namespace {

const unsigned kWidth = 640;
const unsigned kHeight = 360;
const unsigned kPitch = kWidth * 4;  // RV32: 4 bytes a pixel
const size_t kAlign = 32;

volatile sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// What the libVLC threads report; read by the main thread.
struct Counters {
    int64_t startMs = 0;
    std::atomic<int64_t> playingMs{-1};
    std::atomic<int64_t> firstFrameMs{-1};
    std::atomic<long> frames{0};
    std::atomic<int> errors{0};
    std::atomic<bool> ended{false};
    void* pixels = nullptr;
};

void* lockFrame(void* opaque, void** planes) {
    Counters* c = static_cast<Counters*>(opaque);
    planes[0] = c->pixels;
    return nullptr;
}

void unlockFrame(void* opaque, void* picture, void* const* planes) {
    (void)opaque;
    (void)picture;
    (void)planes;
}

void displayFrame(void* opaque, void* picture) {
    (void)picture;
    Counters* c = static_cast<Counters*>(opaque);
    if (c->frames.fetch_add(1) == 0) c->firstFrameMs = nowMs() - c->startMs;
}

void onPlayerEvent(const libvlc_event_t* e, void* opaque) {
    Counters* c = static_cast<Counters*>(opaque);
    switch (e->type) {
        case libvlc_MediaPlayerPlaying: {
            int64_t none = -1;
            c->playingMs.compare_exchange_strong(none, nowMs() - c->startMs);
            break;
        }
        case libvlc_MediaPlayerEncounteredError:
            c->errors++;
            c->ended = true;
            break;
        case libvlc_MediaPlayerEndReached:
            c->ended = true;
            break;
        default:
            break;
    }
}

const char* stateName(libvlc_state_t s) {
    switch (s) {
        case libvlc_NothingSpecial:
            return "idle";
        case libvlc_Opening:
            return "opening";
        case libvlc_Buffering:
            return "buffering";
        case libvlc_Playing:
            return "playing";
        case libvlc_Paused:
            return "paused";
        case libvlc_Stopped:
            return "stopped";
        case libvlc_Ended:
            return "ended";
        case libvlc_Error:
            return "error";
    }
    return "?";
}

void usage(FILE* out) {
    fprintf(out, "usage: vlc-harness URL [--seconds N] [--frames N] [--progress] [--quiet]\n");
}

bool parseCount(const char* text, long* out) {
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t processStartMs = nowMs();
    std::string url;
    long seconds = 0, wantFrames = 1;
    bool progress = false, quiet = false, framesGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--seconds" && hasValue && parseCount(argv[i + 1], &seconds)) {
            ++i;
        } else if (a == "--frames" && hasValue && parseCount(argv[i + 1], &wantFrames)) {
            ++i;
            framesGiven = true;
        } else if (a == "--progress") {
            progress = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (url.empty() && a[0] != '-') {
            url = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (url.empty()) {
        usage(stderr);
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);

    // The application's library options, with memory video and no sound
    // card; "--no-stats" is left out because it zeroes the media figures.
    const char* vlcArgs[] = {"--no-color",
                             "--no-osd",
                             "--no-video-title-show",
                             "--avcodec-fast",
                             "--aout=adummy",
                             "--no-xlib",
                             "--avi-index=3",
                             "--swscale-mode=0",
                             "--audio-resampler=speex_resampler",
                             quiet ? "--verbose=-1" : "--verbose=0"};
    libvlc_instance_t* vlc = libvlc_new(sizeof(vlcArgs) / sizeof(vlcArgs[0]), vlcArgs);
    if (vlc == nullptr) {
        fprintf(stderr, "vlc-harness: libVLC did not start\n");
        return 1;
    }
    libvlc_media_t* media = libvlc_media_new_location(vlc, url.c_str());
    if (media == nullptr) {
        fprintf(stderr, "vlc-harness: bad URL %s\n", url.c_str());
        libvlc_release(vlc);
        return 1;
    }
    const char* mediaOptions[] = {":audio-time-stretch=0", ":avcodec-skiploopfilter=1",
                                  ":network-caching=666", ":subsdec-encoding=Windows-1252"};
    for (const char* o : mediaOptions) libvlc_media_add_option(media, o);

    Counters counters;
    if (posix_memalign(&counters.pixels, kAlign, (size_t)kPitch * kHeight) != 0) return 1;
    memset(counters.pixels, 0, (size_t)kPitch * kHeight);

    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    libvlc_video_set_callbacks(player, lockFrame, unlockFrame, displayFrame, &counters);
    libvlc_video_set_format(player, "RV32", kWidth, kHeight, kPitch);
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
    libvlc_event_attach(events, libvlc_MediaPlayerPlaying, onPlayerEvent, &counters);
    libvlc_event_attach(events, libvlc_MediaPlayerEncounteredError, onPlayerEvent, &counters);
    libvlc_event_attach(events, libvlc_MediaPlayerEndReached, onPlayerEvent, &counters);

    counters.startMs = nowMs();
    if (!quiet) printf("vlc-harness: opening %s\n", url.c_str());
    libvlc_media_player_play(player);

    int64_t lastLine = counters.startMs;
    long lastFrames = 0;
    while (!gStop && !counters.ended) {
        usleep(50 * 1000);
        int64_t now = nowMs();
        long frames = counters.frames.load();
        if (framesGiven && counters.playingMs >= 0 && frames >= wantFrames) break;
        if (seconds > 0 && now - counters.startMs >= seconds * 1000) break;
        if (progress && now - lastLine >= 1000) {
            printf("vlc-harness: %s, %ld frames decoded (%ld in the last second)\n",
                   stateName(libvlc_media_player_get_state(player)), frames, frames - lastFrames);
            fflush(stdout);
            lastLine = now;
            lastFrames = frames;
        }
    }
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_release(vlc);
    free(counters.pixels);

    long frames = counters.frames.load();
    bool ok = counters.playingMs >= 0 && frames >= wantFrames && frames > 0;
    printf("vlc-harness: open_ms=%lld playing=%d playing_ms=%lld first_frame_ms=%lld frames=%ld errors=%d\n",
           (long long)(counters.startMs - processStartMs), counters.playingMs >= 0 ? 1 : 0,
           (long long)counters.playingMs.load(), (long long)counters.firstFrameMs.load(), frames,
           counters.errors.load());
    return ok ? 0 : 1;
}
