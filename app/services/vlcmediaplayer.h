// The player's libVLC side: one library instance for the process, a media
// player whose video goes to memory (VideoFrameBuffer, planar "I420", which
// the decoder writes in place) and whose audio goes to the audio_output
// setting (when empty: the output AudioOutputProbe finds working, the log
// saying once when that is no sound at all), the list of the last 10 media
// objects, and the player's own volume. The library's errors reach the
// application log through VlcLogFilter, repeats counted, not printed.
//
// Everything that can block (giving the player a media, play, pause, stop,
// volume) runs on one serial queue, "queue_media", in the order asked for,
// so an older media can never land after a newer one and the main thread
// never waits for libVLC.
//
// State changes of the media being played are posted to the main loop and
// handed to the state listener with the media they belong to; reports of a
// media that is no longer the current one are dropped.
//
// Threads: every method on the main thread, except frames(), frameCount()
// and sampleAspect(), which any thread may call.
#ifndef TAVIK_VLCMEDIAPLAYER_H
#define TAVIK_VLCMEDIAPLAYER_H

#include <vlc/vlc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "videoframebuffer.h"
#include "workerqueue.h"

class VlcMediaPlayer {
public:
    typedef std::function<void(libvlc_state_t state)> StateListener;

    static const int kMaxMedia = 10;
    // The library options of the application (libVLC 3 on Linux; the
    // audio output is the setting's, or the one that works here).
    static std::vector<std::string> libraryOptions();
    // The process's library instance, created on first use; null when
    // libVLC cannot start.
    static libvlc_instance_t* sharedInstance();

    VlcMediaPlayer();
    ~VlcMediaPlayer();
    VlcMediaPlayer(const VlcMediaPlayer&) = delete;
    VlcMediaPlayer& operator=(const VlcMediaPlayer&) = delete;

    // False when libVLC did not start (nothing will play).
    bool isReady() const { return m_player != nullptr; }

    // Makes a media for `url` with `options` (each ":name=value"), appends
    // it to the media list (dropping the oldest beyond 10) and, on the
    // queue, gives it to the player and starts playing. Returns the media's
    // epoch (its frames carry it; 0 when nothing was opened).
    uint64_t openMedia(const std::string& url, const std::vector<std::string>& options);
    // Queued player commands; play resumes a paused player.
    void stop();
    void pause();
    void play();
    // The player's volume, 0 to 1 (kept within); applied on the queue.
    void setVolume(float volume);

    // The epoch of the media opened last (0 before any).
    uint64_t currentEpoch() const { return m_epoch; }

    void setStateListener(StateListener listener) { m_stateListener = std::move(listener); }
    // The media list's size.
    int mediaCount() const;
    // The URLs of the listed media, oldest first (tests).
    std::vector<std::string> mediaUrls() const;

    VideoFrameBuffer& frames() { return m_frames; }
    uint64_t frameCount() const { return m_frames.frameCount(); }
    // Width / height of a pixel of the current video (1 when unknown).
    float sampleAspect() const { return m_sampleAspect.load(); }

    // Asks libVLC for the video's visible size and hands it to the frame
    // buffer (done at each playing report; the view asks again when a
    // picture arrives without it).
    void refreshVisibleSize();
    // The visible size and the pixel aspect of the current video, asked
    // for again (the view does so for a new video's first picture).
    void refreshVideoShape();

    // Asks, on the queue, for the player's position in the media
    // (libvlc_media_player_get_time); mediaTime() is the last answer (-1
    // before any). A live stream's position stops when its data stops.
    void pollMediaTime();
    int64_t mediaTime() const { return m_mediaTime->load(); }

    // Tests: waits until the queue has run everything asked so far.
    void waitForQueue();

private:
    struct Shared;

    static unsigned setupFormat(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                unsigned* pitches, unsigned* lines);
    static void cleanupFormat(void* opaque);
    static void* lockPicture(void* opaque, void** planes);
    static void unlockPicture(void* opaque, void* picture, void* const* planes);
    static void displayPicture(void* opaque, void* picture);
    static void onMediaEvent(const libvlc_event_t* event, void* opaque);

    void mediaStateChanged(libvlc_media_t* media, libvlc_state_t state);
    void readSampleAspect(libvlc_media_t* media);

    libvlc_media_player_t* m_player;
    libvlc_media_list_t* m_mediaList;
    libvlc_media_t* m_current;
    VideoFrameBuffer m_frames;
    std::atomic<float> m_sampleAspect;
    uint64_t m_epoch;
    std::shared_ptr<std::atomic<int64_t>> m_mediaTime;
    StateListener m_stateListener;
    // Main-thread view of this player for posted events; cleared when the
    // player goes, so late posts do nothing.
    std::shared_ptr<Shared> m_shared;
    WorkerQueue m_queue;
};

#endif
