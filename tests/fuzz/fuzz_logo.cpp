// Channel logos as the image cache decodes them: the header sniffing and
// size checks (PNG, JPEG, GIF with every frame walked), then SDL2_image's
// decoders on what passes, and the copy into ARGB pixels.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzzquiet.h"
#include "imagecache.h"
#include "systemlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    static bool quiet = [] {
        SystemLog::setSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    int width = 0;
    int height = 0;
    ImageCache::announcedSize(bytes, &width, &height);
    std::string error;
    ImageCache::ImagePtr image = ImageCache::decode(bytes, &error);
    if (image != nullptr) {
        // What the decoder gave agrees with itself and with the limits.
        if (image->width <= 0 || image->height <= 0 || image->width > ImageCache::kMaxSide ||
            image->height > ImageCache::kMaxSide ||
            image->pixels.size() != (size_t)image->width * image->height)
            __builtin_trap();
    }
    return 0;
}
