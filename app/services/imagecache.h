// Channel logos and other small images from the network: fetched once,
// decoded, kept in memory and handed to whoever asked, on the main loop.
// The views show their placeholder until the image arrives and keep it
// when the image cannot be had.
//
// Addresses come from the server, so they are checked: http and https
// only (no control characters or blanks, at most 8 KiB); the body is at
// most maxBytes() (a longer one fails the exchange); only PNG, JPEG and GIF
// are decoded, and only when their header announces at most kMaxSide
// pixels each way, so a small file cannot unpack into a huge picture. A
// failed address is not asked again for kRetrySeconds.
//
// Main thread only; decoding runs on a worker queue of its own.
#ifndef TAVIK_IMAGECACHE_H
#define TAVIK_IMAGECACHE_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class WorkerQueue;
class ZPURLConnection;

// Decoded pixels: width × height ARGB words (0xAARRGGBB, not
// premultiplied), rows top to bottom.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

class ImageCache {
public:
    typedef std::shared_ptr<const DecodedImage> ImagePtr;
    // The image, or null when it cannot be had.
    typedef std::function<void(const ImagePtr&)> Completion;

    // The longest logo body: the logo_max_bytes setting (1 MiB unless
    // set). A download also ends by the logo_deadline_seconds setting.
    static size_t maxBytes();
    static constexpr int kMaxSide = 1024;
    static constexpr size_t kMaxCachedImages = 256;
    static constexpr double kRetrySeconds = 300;
    static constexpr double kTimeoutSeconds = 20;

    static ImageCache& shared();
    ImageCache();
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // The cached image of `url`, or null.
    ImagePtr cachedImage(const std::string& url) const;
    // Calls `done` on the main loop with the image of `url` (at once when
    // it is cached, or null when the address is refused or failed
    // recently). Requests for one address share one download. Returns a
    // ticket for cancel().
    uint64_t loadImage(const std::string& url, const Completion& done);
    // `done` of that request is not called.
    void cancel(uint64_t ticket);

    // The address checks alone.
    static bool isAllowedUrl(const std::string& url);
    // Decodes PNG, JPEG or GIF bytes within the limits above; null (with
    // the reason in `error`) otherwise. Any thread.
    static ImagePtr decode(const std::string& bytes, std::string* error);
    // The width and height a PNG, JPEG or GIF header announces; false for
    // other or truncated data. Any thread.
    static bool announcedSize(const std::string& bytes, int* width, int* height);

    // Tests: downloads started so far.
    int downloadCount() const { return m_downloads; }

private:
    class Fetch;
    struct Waiter {
        uint64_t ticket;
        Completion done;
    };
    void finish(const std::string& url, const ImagePtr& image);
    void remember(const std::string& url, const ImagePtr& image);

    std::map<std::string, ImagePtr> m_images;
    std::deque<std::string> m_order;  // oldest first, for eviction
    std::map<std::string, int64_t> m_failedAt;  // monotonic ms
    std::map<std::string, std::vector<Waiter>> m_waiters;
    std::map<std::string, std::unique_ptr<Fetch>> m_fetches;
    std::set<uint64_t> m_open;  // tickets not yet answered or cancelled
    std::unique_ptr<WorkerQueue> m_decoder;
    std::shared_ptr<bool> m_alive;
    uint64_t m_nextTicket;
    int m_downloads;
};

#endif
