#include "vlcmediaplayer.h"

#include <string.h>

#include <condition_variable>
#include <mutex>

#include "appsettings.h"
#include "audiooutputprobe.h"
#include "runloop.h"
#include "systemlog.h"
#include "vlclogfilter.h"

namespace {

// A local sound server answers within milliseconds; one that does not
// answer in this time would not carry a stream either.
const int kSoundServerWaitMs = 2000;

// The audio_output setting, else what AudioOutputProbe finds (logged:
// sharedInstance asks once).
std::string chooseAudioOutput() {
    const std::string& chosen = appSettings().audioOutput;
    if (!chosen.empty()) return chosen;
    std::string found = AudioOutputProbe::choose(kSoundServerWaitMs);
    if (found == AudioOutputProbe::kSilent) {
        APPLOG("no sound: no sound server answers and ALSA has no device; playing without sound");
    } else {
        APPLOG("sound through %s", found.c_str());
    }
    return found;
}

}  // namespace

struct VlcMediaPlayer::Shared {
    std::weak_ptr<Shared> self;
    VlcMediaPlayer* owner;  // main thread only; null once the player went
};

std::vector<std::string> VlcMediaPlayer::libraryOptions() {
    // Video reaches the window through memory, so libVLC opens no X
    // connection of its own; subtitles and titles are drawn by freetype.
    std::vector<std::string> options = {
        "--no-color",     "--no-osd",    "--no-video-title-show",    "--no-stats",
        "--avcodec-fast", "--verbose=0", "--text-renderer=freetype", "--avi-index=3",
        "--no-xlib"};
    // A decoder's buffer with padding rows has libVLC scale each picture
    // into the one the window takes: the fast way.
    options.push_back("--swscale-mode=0");
    // Sound is resampled all the time to follow a live stream's clock:
    // speex's resampler costs a fraction of libsamplerate's sinc.
    options.push_back("--audio-resampler=speex_resampler");
    options.push_back("--aout=" + chooseAudioOutput());
    return options;
}

libvlc_instance_t* VlcMediaPlayer::sharedInstance() {
    static std::once_flag once;
    static libvlc_instance_t* instance = nullptr;
    std::call_once(once, [] {
        std::vector<std::string> options = libraryOptions();
        std::vector<const char*> argv;
        for (const std::string& o : options) argv.push_back(o.c_str());
        instance = libvlc_new((int)argv.size(), argv.data());
        if (instance == nullptr) {
            APPLOG("libVLC did not start: %s", libvlc_errmsg() ? libvlc_errmsg() : "");
            return;
        }
        VlcLogFilter::attach(instance);
    });
    return instance;
}

VlcMediaPlayer::VlcMediaPlayer()
    : m_player(nullptr),
      m_mediaList(nullptr),
      m_current(nullptr),
      m_sampleAspect(1.0f),
      m_epoch(0),
      m_mediaTime(std::make_shared<std::atomic<int64_t>>(-1)),
      m_shared(std::make_shared<Shared>()),
      m_queue("queue_media") {
    m_shared->self = m_shared;
    m_shared->owner = this;
    libvlc_instance_t* vlc = sharedInstance();
    if (vlc == nullptr) return;
    m_mediaList = libvlc_media_list_new(vlc);
    m_player = libvlc_media_player_new(vlc);
    if (m_player == nullptr) return;
    libvlc_video_set_callbacks(m_player, lockPicture, unlockPicture, displayPicture, &m_frames);
    libvlc_video_set_format_callbacks(m_player, setupFormat, cleanupFormat);
}

VlcMediaPlayer::~VlcMediaPlayer() {
    waitForQueue();
    m_shared->owner = nullptr;
    if (m_player != nullptr) {
        libvlc_media_player_stop(m_player);
        libvlc_media_player_release(m_player);
    }
    if (m_mediaList != nullptr) {
        libvlc_media_list_lock(m_mediaList);
        for (int i = libvlc_media_list_count(m_mediaList) - 1; i >= 0; --i) {
            libvlc_media_t* media = libvlc_media_list_item_at_index(m_mediaList, i);
            libvlc_event_detach(libvlc_media_event_manager(media), libvlc_MediaStateChanged, onMediaEvent,
                                m_shared.get());
            libvlc_media_release(media);  // the reference item_at_index added
        }
        libvlc_media_list_unlock(m_mediaList);
        libvlc_media_list_release(m_mediaList);
    }
}

unsigned VlcMediaPlayer::setupFormat(void** opaque, char* chroma, unsigned* width, unsigned* height,
                                     unsigned* pitches, unsigned* lines) {
    VideoFrameBuffer* frames = static_cast<VideoFrameBuffer*>(*opaque);
    // The decoder's own planar 4:2:0 (I420 / J420) is taken as it comes;
    // the size is never changed, so libVLC needs no converter for it.
    unsigned count = frames->configure(chroma, *width, *height, pitches, lines);
    if (count == 0) APPLOG("video of %ux%u refused", *width, *height);
    return count;
}

void VlcMediaPlayer::cleanupFormat(void* opaque) {
    static_cast<VideoFrameBuffer*>(opaque)->cleanup();
}

void* VlcMediaPlayer::lockPicture(void* opaque, void** planes) {
    return static_cast<VideoFrameBuffer*>(opaque)->lockPicture(planes);
}

void VlcMediaPlayer::unlockPicture(void* opaque, void* picture, void* const*) {
    static_cast<VideoFrameBuffer*>(opaque)->unlockPicture(picture);
}

void VlcMediaPlayer::displayPicture(void* opaque, void* picture) {
    static_cast<VideoFrameBuffer*>(opaque)->displayPicture(picture);
}

void VlcMediaPlayer::onMediaEvent(const libvlc_event_t* event, void* opaque) {
    if (event->type != libvlc_MediaStateChanged) return;
    std::shared_ptr<Shared> shared = static_cast<Shared*>(opaque)->self.lock();
    if (!shared) return;
    libvlc_media_t* media = static_cast<libvlc_media_t*>(event->p_obj);
    libvlc_state_t state = (libvlc_state_t)event->u.media_state_changed.new_state;
    RunLoop::main().post([shared, media, state] {
        if (shared->owner != nullptr) shared->owner->mediaStateChanged(media, state);
    });
}

void VlcMediaPlayer::mediaStateChanged(libvlc_media_t* media, libvlc_state_t state) {
    // Only the media now asked for; it is alive while it is current.
    if (media != m_current) return;
    if (state == libvlc_Playing) {
        readSampleAspect(media);
        refreshVisibleSize();
    }
    if (m_stateListener) m_stateListener(state);
}

void VlcMediaPlayer::readSampleAspect(libvlc_media_t* media) {
    libvlc_media_track_t** tracks = nullptr;
    unsigned count = libvlc_media_tracks_get(media, &tracks);
    float aspect = 1.0f;
    for (unsigned i = 0; i < count; ++i) {
        const libvlc_media_track_t* t = tracks[i];
        if (t->i_type != libvlc_track_video || t->video == nullptr) continue;
        unsigned num = t->video->i_sar_num, den = t->video->i_sar_den;
        // Sample aspects outside 1/4 to 4 are taken for noise.
        if (num > 0 && den > 0 && num <= den * 4 && den <= num * 4) aspect = (float)num / (float)den;
        break;
    }
    if (tracks != nullptr) libvlc_media_tracks_release(tracks, count);
    m_sampleAspect = aspect;
}

void VlcMediaPlayer::refreshVisibleSize() {
    if (m_player == nullptr) return;
    unsigned width = 0, height = 0;
    if (libvlc_video_get_size(m_player, 0, &width, &height) == 0 && width > 0 && height > 0)
        m_frames.setVisibleSize(width, height);
}

void VlcMediaPlayer::refreshVideoShape() {
    if (m_current != nullptr) readSampleAspect(m_current);
    refreshVisibleSize();
}

uint64_t VlcMediaPlayer::openMedia(const std::string& url, const std::vector<std::string>& options) {
    if (m_player == nullptr) return 0;
    libvlc_media_t* media = libvlc_media_new_location(sharedInstance(), url.c_str());
    if (media == nullptr) {
        APPLOG("no media for %s", url.c_str());
        return 0;
    }
    for (const std::string& o : options) libvlc_media_add_option(media, o.c_str());
    libvlc_event_attach(libvlc_media_event_manager(media), libvlc_MediaStateChanged, onMediaEvent,
                        m_shared.get());
    libvlc_media_list_lock(m_mediaList);
    libvlc_media_list_add_media(m_mediaList, media);  // the list holds its own reference
    while (libvlc_media_list_count(m_mediaList) > kMaxMedia) {
        libvlc_media_t* oldest = libvlc_media_list_item_at_index(m_mediaList, 0);
        libvlc_event_detach(libvlc_media_event_manager(oldest), libvlc_MediaStateChanged, onMediaEvent,
                            m_shared.get());
        libvlc_media_release(oldest);
        libvlc_media_list_remove_index(m_mediaList, 0);
    }
    libvlc_media_list_unlock(m_mediaList);
    m_current = media;
    m_sampleAspect = 1.0f;
    libvlc_media_player_t* player = m_player;
    uint64_t epoch = ++m_epoch;
    VideoFrameBuffer* frames = &m_frames;
    // The queue's task holds a reference until the player has its own.
    // Pictures from here on are the new media's: whatever the media before
    // still displays is not shown.
    m_queue.dispatch([player, media, frames, epoch] {
        libvlc_media_player_set_media(player, media);
        frames->startMedia(epoch);
        libvlc_media_player_play(player);
        libvlc_media_release(media);
    });
    return epoch;
}

void VlcMediaPlayer::stop() {
    if (m_player == nullptr) return;
    libvlc_media_player_t* player = m_player;
    m_queue.dispatch([player] { libvlc_media_player_stop(player); });
}

void VlcMediaPlayer::pause() {
    if (m_player == nullptr) return;
    libvlc_media_player_t* player = m_player;
    m_queue.dispatch([player] { libvlc_media_player_set_pause(player, 1); });
}

void VlcMediaPlayer::play() {
    if (m_player == nullptr) return;
    libvlc_media_player_t* player = m_player;
    // Resumes a paused player only: a stopped one stays stopped until the
    // next media is opened.
    m_queue.dispatch([player] {
        if (libvlc_media_player_get_state(player) == libvlc_Paused) libvlc_media_player_set_pause(player, 0);
    });
}

void VlcMediaPlayer::pollMediaTime() {
    if (m_player == nullptr) return;
    libvlc_media_player_t* player = m_player;
    std::shared_ptr<std::atomic<int64_t>> time = m_mediaTime;
    m_queue.dispatch([player, time] { time->store(libvlc_media_player_get_time(player)); });
}

void VlcMediaPlayer::setVolume(float volume) {
    if (volume < 0) volume = 0;
    if (volume > 1) volume = 1;
    if (m_player == nullptr) return;
    libvlc_media_player_t* player = m_player;
    int percent = (int)(volume * 100.0f + 0.5f);
    m_queue.dispatch([player, percent] { libvlc_audio_set_volume(player, percent); });
}

int VlcMediaPlayer::mediaCount() const {
    if (m_mediaList == nullptr) return 0;
    libvlc_media_list_lock(m_mediaList);
    int n = libvlc_media_list_count(m_mediaList);
    libvlc_media_list_unlock(m_mediaList);
    return n;
}

std::vector<std::string> VlcMediaPlayer::mediaUrls() const {
    std::vector<std::string> urls;
    if (m_mediaList == nullptr) return urls;
    libvlc_media_list_lock(m_mediaList);
    for (int i = 0; i < libvlc_media_list_count(m_mediaList); ++i) {
        libvlc_media_t* media = libvlc_media_list_item_at_index(m_mediaList, i);
        char* mrl = libvlc_media_get_mrl(media);
        urls.push_back(mrl != nullptr ? mrl : "");
        libvlc_free(mrl);
        libvlc_media_release(media);
    }
    libvlc_media_list_unlock(m_mediaList);
    return urls;
}

void VlcMediaPlayer::waitForQueue() {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    m_queue.dispatch([&] {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        done.notify_one();
    });
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [&] { return finished; });
}
