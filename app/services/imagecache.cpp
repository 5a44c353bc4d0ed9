/*
 * Downloads images, decodes them to 32-bit ARGB pixels and shares the results by URL. loadImage
 * answers from m_images or m_failedAt through the main loop, or joins or starts a Fetch; a
 * finished body goes to decode on the worker queue and comes back to finish, which stores the
 * outcome and calls the waiters. decode checks the header's size and walks a PNG's chunks or a
 * GIF's blocks before a decoder gets the bytes. The maps belong to the main loop; m_open holds the
 * tickets not yet answered or cancelled, and m_alive guards callbacks against a destroyed cache.
 */
#include "imagecache.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <ctype.h>
#include <gif_lib.h>
#include <string.h>

#include "appsettings.h"
#include "clock.h"
#include "runloop.h"
#include "systemlog.h"
#include "workerqueue.h"
#include "zpurlconnection.h"

namespace {

const size_t kMaxUrlBytes = 8192;

enum Format { FORMAT_NONE, FORMAT_PNG, FORMAT_JPEG, FORMAT_GIF };

uint32_t be32(const unsigned char* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

Format sniff(const std::string& bytes) {
    const unsigned char* p = (const unsigned char*)bytes.data();
    if (bytes.size() >= 8 && memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return FORMAT_PNG;
    if (bytes.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return FORMAT_JPEG;
    if (bytes.size() >= 6 && (memcmp(p, "GIF87a", 6) == 0 || memcmp(p, "GIF89a", 6) == 0)) return FORMAT_GIF;
    return FORMAT_NONE;
}

// The frame size of a JPEG: the first start-of-frame segment, walking the
// segments by their lengths.
bool jpegSize(const std::string& bytes, int* width, int* height) {
    const unsigned char* p = (const unsigned char*)bytes.data();
    size_t n = bytes.size();
    // Starts after the two-byte start marker; each round needs four bytes, a marker and a length.
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return false;
        unsigned char marker = p[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        size_t length = ((size_t)p[i + 2] << 8) | p[i + 3];
        // The length counts its own two bytes but not the marker, so at i = 2 a length of 16 puts
        // the next marker at 2 + 2 + 16 = 20. Less than 2 cannot be right, and more than is left
        // would read past the end.
        if (length < 2 || i + 2 + length > n) return false;
        // C4, C8 and CC lie inside the frame range but are not frame headers: Huffman tables, a
        // reserved code and arithmetic coding conditions.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Length, precision, height and width take 2 + 1 + 2 + 2 = 7 bytes, which keeps the
            // reads up to i + 8 inside the segment.
            if (length < 7) return false;
            *height = (p[i + 5] << 8) | p[i + 6];
            *width = (p[i + 7] << 8) | p[i + 8];
            return true;
        }
        if (marker == 0xDA || marker == 0xD9) return false;  // image data before any frame header
        i += 2 + length;
    }
    return false;
}

// giflib reads the bytes through this: never past their end.
struct GifSource {
    const std::string* bytes;
    size_t at;
};

int readGifBytes(GifFileType* gif, GifByteType* out, int want) {
    GifSource* source = static_cast<GifSource*>(gif->UserData);
    size_t left = source->bytes->size() - source->at;
    // A request beyond the end gets what is left, then 0, and the short count tells giflib that
    // the data is over; `at` never passes the size, so `left` cannot wrap round.
    size_t n = want > 0 && (size_t)want < left ? (size_t)want : (want > 0 ? left : 0);
    memcpy(out, source->bytes->data() + source->at, n);
    source->at += n;
    return (int)n;
}

// The first frame of a GIF on its logical screen (what the header says),
// transparent where the frame does not cover it. giflib does the reading
// and the LZW decoding; every size is checked before memory is given.
std::shared_ptr<DecodedImage> decodeGif(const std::string& bytes, int width, int height, std::string* error) {
    GifSource source{&bytes, 0};
    int code = 0;
    GifFileType* gif = DGifOpen(&source, readGifBytes, &code);
    if (gif == nullptr) {
        *error = std::string("cannot decode the GIF: ") + GifErrorString(code);
        return nullptr;
    }
    std::shared_ptr<DecodedImage> image;
    int transparent = NO_TRANSPARENT_COLOR;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    *error = "GIF without a whole frame";
    while (image == nullptr && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
        if (type == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &function, &block) != GIF_OK) break;
            GraphicsControlBlock control;
            // block[0] is the length of the sub-block and its data follows. The transparent index
            // found here applies to the frame that comes after it.
            if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                transparent = control.TransparentColor;
            bool ok = true;
            // The rest of the extension must be read through before giflib can find the next
            // record; the block turns null at the end.
            while (block != nullptr && (ok = DGifGetExtensionNext(gif, &block) == GIF_OK)) {
            }
            if (!ok) break;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif) != GIF_OK) break;
        const GifImageDesc& d = gif->Image;
        // The frame has to lie wholly on the screen, since the row loop writes at Top + y and Left
        // + x with no check of its own.
        if (d.Width <= 0 || d.Height <= 0 || d.Width > ImageCache::kMaxSide ||
            d.Height > ImageCache::kMaxSide || d.Left < 0 || d.Top < 0 || d.Left + d.Width > width ||
            d.Top + d.Height > height) {
            *error = "GIF frame outside its screen";
            break;
        }
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
        if (map == nullptr || map->Colors == nullptr) {
            *error = "GIF frame without colours";
            break;
        }
        std::vector<GifPixelType> row((size_t)d.Width);
        std::shared_ptr<DecodedImage> out = std::make_shared<DecodedImage>();
        out->width = width;
        out->height = height;
        out->pixels.assign((size_t)width * height, 0);
        // Interlaced rows come in four passes.
        static const int kStart[] = {0, 4, 2, 1};
        // Start and step of each pass: for 10 rows the passes give 0 and 8, then 4, then 2 and 6,
        // then 1, 3, 5, 7 and 9, so each row is filled once.
        static const int kStep[] = {8, 8, 4, 2};
        int passes = d.Interlace ? 4 : 1;
        bool ok = true;
        for (int pass = 0; pass < passes && ok; ++pass) {
            for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height && ok;
                 y += d.Interlace ? kStep[pass] : 1) {
                ok = DGifGetLine(gif, row.data(), d.Width) == GIF_OK;
                for (int x = 0; ok && x < d.Width; ++x) {
                    int index = row[(size_t)x];
                    // Skipped pixels keep the 0 they were given, fully transparent; an index past
                    // the colour table is treated the same way and never looked up.
                    if (index == transparent || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    // On a screen 100 wide, a frame at Left 10, Top 5 puts its pixel x = 2, y = 1
                    // at (5 + 1) * 100 + 10 + 2 = 612.
                    out->pixels[(size_t)(d.Top + y) * width + d.Left + x] =
                        0xFF000000u | ((uint32_t)c.Red << 16) | ((uint32_t)c.Green << 8) | c.Blue;
                }
            }
        }
        if (!ok) {
            *error = std::string("cannot decode the GIF: ") + GifErrorString(gif->Error);
            break;
        }
        image = out;
    }
    DGifCloseFile(gif, &code);
    return image;
}

// Walks a PNG's chunks by their lengths: each must lie inside the bytes
// and the last must be IEND. The decoder's reader does not stop at the
// end of the bytes (a short read leaves its buffer as it was), so a PNG
// cut short could keep it reading the same chunk for ever.
bool pngChunksFit(const std::string& bytes, std::string* error) {
    const unsigned char* p = (const unsigned char*)bytes.data();
    size_t n = bytes.size();
    size_t i = 8;
    // A chunk is 12 bytes besides its data: length, type and checksum, 4 each. After the 8-byte
    // signature an IHDR of 13 data bytes ends at 8 + 12 + 13 = 33.
    while (i + 12 <= n) {
        uint32_t length = be32(p + i);
        if (length > 0x7FFFFFFF || length > n - i - 12) break;
        bool end = memcmp(p + i + 4, "IEND", 4) == 0;
        i += 12 + (size_t)length;
        if (end) return true;
    }
    *error = "PNG chunks run past the end";
    return false;
}

// Walks a GIF's blocks without decoding them: every frame (image
// descriptor) must be 1 to kMaxSide pixels each way, as the decoder gives
// memory by the frame's own size, whatever the header says. False, with
// the reason, for a frame out of bounds or blocks that run past the end.
bool gifFramesFit(const std::string& bytes, std::string* error) {
    const unsigned char* p = (const unsigned char*)bytes.data();
    size_t n = bytes.size();
    if (n < 13) {
        *error = "GIF header cut short";
        return false;
    }
    size_t i = 13;
    // Three bytes a colour, 2 to the power (bits + 1) colours: bits of 7 give 3 << 8 = 768 bytes,
    // bits of 0 give 6.
    if (p[10] & 0x80) i += (size_t)3 << ((p[10] & 7) + 1);  // global colour table
    // Sub-blocks: a length byte each, ended by a zero length.
    auto skipSubBlocks = [&](size_t* at) {
        while (*at < n) {
            // A length may carry the position past the end; the loop then stops and the answer is
            // false.
            size_t len = p[*at];
            *at += 1 + len;
            if (len == 0) return *at <= n;
        }
        return false;
    };
    int frames = 0;
    while (i < n) {
        unsigned char block = p[i];
        if (block == 0x3B) break;  // trailer
        if (block == 0x21) {       // extension: label, then sub-blocks
            i += 2;
            if (!skipSubBlocks(&i)) break;
            continue;
        }
        // An image descriptor is 10 bytes with its separator; width and height sit at offsets 5
        // and 7, low byte first.
        if (block != 0x2C || i + 10 > n) break;  // what the decoder stops at too
        int w = p[i + 5] | (p[i + 6] << 8);
        int h = p[i + 7] | (p[i + 8] << 8);
        if (w <= 0 || h <= 0 || w > ImageCache::kMaxSide || h > ImageCache::kMaxSide) {
            *error = "GIF frame " + std::to_string(frames + 1) + " is " + std::to_string(w) + " x " +
                     std::to_string(h) + " pixels";
            return false;
        }
        ++frames;
        unsigned char flags = p[i + 9];
        i += 10;
        if (flags & 0x80) i += (size_t)3 << ((flags & 7) + 1);  // local colour table
        i += 1;                                                 // LZW code size
        if (i > n || !skipSubBlocks(&i)) break;
    }
    if (frames == 0) {
        *error = "GIF without a whole frame";
        return false;
    }
    return true;
}

}  // namespace

// One download: collects the body (the connection itself stops past
// maxBytes()) and reports once.
class ImageCache::Fetch : public ZPURLConnectionDelegate {
public:
    typedef std::function<void(bool ok, std::string body)> Done;

    Fetch(const std::string& url, const Done& done) : m_status(0), m_done(done) {
        URLRequest request;
        request.url = url;
        request.timeoutSeconds = kTimeoutSeconds;
        request.maxBodyBytes = maxBytes();
        request.deadlineSeconds = (double)appSettingCount(appSettings().logoDeadlineSeconds);
        m_connection.reset(new ZPURLConnection(request, this));
    }
    void start() { m_connection->start(); }

    void connectionDidReceiveResponse(ZPURLConnection*, int statusCode) override { m_status = statusCode; }
    void connectionDidReceiveData(ZPURLConnection*, const std::string& data) override { m_body += data; }
    void connectionDidFinishLoading(ZPURLConnection*) override { report(m_status == 200); }
    void connectionDidFailWithError(ZPURLConnection*, const std::string& error) override {
        APPLOG("image download failed: %s", error.c_str());
        report(false);
    }

private:
    void report(bool ok) {
        if (!ok && m_status != 0 && m_status != 200) APPLOG("image download answered %d", m_status);
        // The callback is taken out before it runs, so a second report finds none.
        Done done = m_done;
        m_done = Done();
        if (done) done(ok, std::move(m_body));
    }

    std::unique_ptr<ZPURLConnection> m_connection;
    int m_status;
    std::string m_body;
    Done m_done;
};

size_t ImageCache::maxBytes() {
    return appSettingCount(appSettings().logoMaxBytes);
}

ImageCache& ImageCache::shared() {
    static ImageCache* cache = new ImageCache();
    return *cache;
}

ImageCache::ImageCache()
    : m_decoder(new WorkerQueue("image-decode")), m_alive(std::make_shared<bool>(true)), m_nextTicket(1),
      m_downloads(0) {}

ImageCache::~ImageCache() {
    *m_alive = false;
    m_decoder.reset();
}

bool ImageCache::isAllowedUrl(const std::string& url) {
    if (url.empty() || url.size() > kMaxUrlBytes) return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    std::string lower;
    // Eight characters are enough to tell the longer of the two schemes, whatever its case.
    for (size_t i = 0; i < url.size() && i < 8; ++i) lower += (char)tolower((unsigned char)url[i]);
    return lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
}

bool ImageCache::announcedSize(const std::string& bytes, int* width, int* height) {
    const unsigned char* p = (const unsigned char*)bytes.data();
    switch (sniff(bytes)) {
    case FORMAT_PNG:
        // The first chunk must be IHDR: its type is at offset 12, the width at 16 and the height
        // at 20.
        if (bytes.size() < 24 || memcmp(p + 12, "IHDR", 4) != 0) return false;
        if (be32(p + 16) > 0x7FFFFFFF || be32(p + 20) > 0x7FFFFFFF) return false;
        *width = (int)be32(p + 16);
        *height = (int)be32(p + 20);
        return true;
    case FORMAT_GIF:
        if (bytes.size() < 10) return false;
        *width = p[6] | (p[7] << 8);
        *height = p[8] | (p[9] << 8);
        return true;
    case FORMAT_JPEG:
        return jpegSize(bytes, width, height);
    default:
        return false;
    }
}

ImageCache::ImagePtr ImageCache::decode(const std::string& bytes, std::string* error) {
    if (bytes.size() > maxBytes()) {
        *error = "image larger than the logo_max_bytes setting";
        return nullptr;
    }
    Format format = sniff(bytes);
    int width = 0;
    int height = 0;
    if (format == FORMAT_NONE || !announcedSize(bytes, &width, &height)) {
        *error = "not a PNG, JPEG or GIF image";
        return nullptr;
    }
    // Checked before the pixels are decoded, as their memory grows with width times height.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        *error = "image size out of bounds";
        return nullptr;
    }
    // A GIF says its size again for every frame: each is checked too.
    if (format == FORMAT_GIF && !gifFramesFit(bytes, error)) return nullptr;
    if (format == FORMAT_PNG && !pngChunksFit(bytes, error)) return nullptr;
    // GIFs go to giflib: SDL2_image's own GIF reader crashes on some
    // damaged files.
    if (format == FORMAT_GIF) return decodeGif(bytes, width, height, error);
    // Indexed by Format, so the order must follow the enum.
    static const char* const kTypes[] = {"", "PNG", "JPG", "GIF"};
    // SDL reads `bytes` in place, so it must stay unchanged until the load returns.
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), (int)bytes.size());
    if (rw == nullptr) {
        *error = "cannot read the image";
        return nullptr;
    }
    // The 1 hands `rw` over: SDL_image closes it on success and on failure alike.
    SDL_Surface* loaded = IMG_LoadTyped_RW(rw, 1, kTypes[format]);
    if (loaded == nullptr) {
        *error = std::string("cannot decode the image: ") + IMG_GetError();
        return nullptr;
    }
    // The decoder's own idea of the size must agree with the header's.
    if (loaded->w != width || loaded->h != height) {
        SDL_FreeSurface(loaded);
        *error = "image size differs from its header";
        return nullptr;
    }
    // Gives the same 0xAARRGGBB words that decodeGif writes, so callers see one layout.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (argb == nullptr) {
        *error = "cannot convert the image";
        return nullptr;
    }
    std::shared_ptr<DecodedImage> image = std::make_shared<DecodedImage>();
    image->width = argb->w;
    image->height = argb->h;
    image->pixels.resize((size_t)argb->w * argb->h);
    SDL_LockSurface(argb);
    for (int y = 0; y < argb->h; ++y) {
        // Rows in the surface may be padded, so each is found by pitch and copied alone into the
        // tightly packed pixels.
        const uint8_t* row = (const uint8_t*)argb->pixels + (size_t)y * argb->pitch;
        memcpy(&image->pixels[(size_t)y * argb->w], row, (size_t)argb->w * 4);
    }
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
    return image;
}

ImageCache::ImagePtr ImageCache::cachedImage(const std::string& url) const {
    auto it = m_images.find(url);
    return it == m_images.end() ? nullptr : it->second;
}

uint64_t ImageCache::loadImage(const std::string& url, const Completion& done) {
    uint64_t ticket = m_nextTicket++;
    ImagePtr cached = cachedImage(url);
    bool refused = false;
    if (cached == nullptr) {
        if (!isAllowedUrl(url)) {
            refused = true;
        } else {
            auto failed = m_failedAt.find(url);
            if (failed != m_failedAt.end()) {
                // Within kRetrySeconds of a failure the URL is refused without a download; after
                // that the record is erased and it is tried afresh.
                if (appClock().monotonicMs() - failed->second < (int64_t)(kRetrySeconds * 1000)) refused = true;
                else m_failedAt.erase(failed);
            }
        }
    }
    m_open.insert(ticket);
    if (cached != nullptr || refused) {
        // Answered on the loop like a download, so callers see one order.
        std::shared_ptr<bool> alive = m_alive;
        RunLoop::main().post([this, alive, ticket, done, cached] {
            // Erasing the ticket both tests that it was not cancelled and closes it, so `done`
            // runs at most once.
            if (*alive && m_open.erase(ticket) != 0 && done) done(cached);
        });
        return ticket;
    }
    m_waiters[url].push_back(Waiter{ticket, done});
    // A download of this URL is under way, and its end will answer this waiter too.
    if (m_fetches.count(url) != 0) return ticket;
    ++m_downloads;
    std::shared_ptr<bool> alive = m_alive;
    Fetch* fetch = new Fetch(url, [this, alive, url](bool ok, std::string body) {
        if (!*alive) return;
        // The connection is done; let it go after this report returns.
        std::shared_ptr<Fetch> finished(m_fetches[url].release());
        m_fetches.erase(url);
        // The empty task holds the Fetch until the loop runs it; freeing it here would destroy the
        // object whose report is still on the stack.
        RunLoop::main().post([finished] {});
        if (!ok) {
            finish(url, nullptr);
            return;
        }
        std::shared_ptr<std::string> bytes = std::make_shared<std::string>(std::move(body));
        m_decoder->dispatchThenMain<ImagePtr>(
            [bytes, url]() -> ImagePtr {
                std::string error;
                ImagePtr image = decode(*bytes, &error);
                if (image == nullptr) APPLOG("logo refused: %s", error.c_str());
                return image;
            },
            [this, alive, url](ImagePtr& image) {
                if (*alive) finish(url, image);
            });
    });
    // Stored before the start, because the report takes the Fetch out of m_fetches by its URL.
    m_fetches[url].reset(fetch);
    fetch->start();
    return ticket;
}

void ImageCache::cancel(uint64_t ticket) {
    // The download and decoding go on and the image is still cached; finish skips the waiter whose
    // ticket is gone.
    m_open.erase(ticket);
}

void ImageCache::remember(const std::string& url, const ImagePtr& image) {
    if (image == nullptr) {
        m_failedAt[url] = appClock().monotonicMs();
        return;
    }
    // A URL already cached keeps its place in m_order, so the eviction below goes by age of entry
    // and not by last use.
    if (m_images.count(url) == 0) m_order.push_back(url);
    m_images[url] = image;
    while (m_order.size() > kMaxCachedImages) {
        m_images.erase(m_order.front());
        m_order.pop_front();
    }
}

void ImageCache::finish(const std::string& url, const ImagePtr& image) {
    // Stored first, so a callback that asks for this URL again is served from the cache or
    // refused, not downloaded anew.
    remember(url, image);
    auto it = m_waiters.find(url);
    if (it == m_waiters.end()) return;
    std::vector<Waiter> waiters;
    // The list leaves the map before any callback runs, as a callback may call loadImage and add
    // to m_waiters.
    waiters.swap(it->second);
    m_waiters.erase(it);
    for (Waiter& w : waiters) {
        if (m_open.erase(w.ticket) != 0 && w.done) w.done(image);
    }
}
