/*
 * Answers requests for channel logos with PNG pictures it draws and encodes itself, or with a
 * scripted wrong answer. answer() counts the request, copies the variant under the lock, checks
 * the path and then builds the body. An ordinary logo goes through pngOf(), which paints the
 * pixels in the colour from colourOf() and hands them to encodePng(). The lock also covers the
 * giant picture, which is kept once made; ordinary logos are drawn outside it.
 */
#include "simlogos.h"

#include <zlib.h>

#include "simtext.h"

namespace {

// Same order as enum Variant, since variantFromName() casts the index.
const char* const kVariantNames[] = {"ok", "missing", "oversized", "giant", "notimage"};
const int kVariantCount = (int)(sizeof(kVariantNames) / sizeof(kVariantNames[0]));

// Most significant byte first, as PNG wants its integers: 50 becomes 00 00 00 32 in hex.
void put32(std::string& out, uint32_t v) {
    out += (char)(v >> 24);
    out += (char)(v >> 16);
    out += (char)(v >> 8);
    out += (char)v;
}

// `type` must have four characters. The length counts the data alone, while the checksum covers
// type and data.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

}  // namespace

SimLogos::SimLogos() : m_variant(LOGOS_OK), m_requests(0) {}

bool SimLogos::variantFromName(const std::string& name, Variant* out) {
    int index = 0;
    if (!simNameIndex(kVariantNames, kVariantCount, name, &index)) return false;
    *out = (Variant)index;
    return true;
}

std::string SimLogos::variantNames() {
    return simJoinNames(kVariantNames, kVariantCount);
}

void SimLogos::setVariant(Variant variant) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_variant = variant;
}

int SimLogos::requestCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

bool SimLogos::isLogoPath(const std::string& path, std::string* channelId) {
    const std::string prefix = "/logo/";
    const std::string suffix = ".png";
    // Prefix and suffix take 10 characters, so "/logo/.png" is refused for its empty id. The
    // length test also keeps the suffix offset from going below zero.
    if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    *channelId = id;
    return true;
}

// The hash wraps in unsigned arithmetic, so an id has the same colour in every run. With seven
// colours, different ids can share one.
uint32_t SimLogos::colourOf(const std::string& channelId) {
    uint32_t h = 2166136261u;
    for (unsigned char c : channelId) h = (h ^ c) * 16777619u;
    // Saturated, mid-bright colours that stand out from a dark panel.
    static const uint32_t kPalette[] = {0xE53935, 0x43A047, 0x1E88E5, 0xFB8C00, 0x8E24AA, 0x00ACC1, 0xFDD835};
    return kPalette[h % (sizeof(kPalette) / sizeof(kPalette[0]))];
}

// `rgba` must hold width × height × 4 bytes. The result is empty when zlib fails.
std::string SimLogos::encodePng(int width, int height, const std::string& rgba, size_t padding) {
    std::string raw;
    // Each row gets one filter byte in front: a 50 × 50 picture takes 50 × 201 = 10050 bytes.
    raw.reserve((size_t)height * (1 + (size_t)width * 4));
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        raw.append(rgba, (size_t)y * width * 4, (size_t)width * 4);
    }
    // The worst-case size; compress2() replaces it with the real one, to which the buffer is then
    // cut.
    uLongf packedSize = compressBound((uLong)raw.size());
    std::string packed(packedSize, '\0');
    if (compress2((Bytef*)&packed[0], &packedSize, (const Bytef*)raw.data(), (uLong)raw.size(), 9) != Z_OK)
        return std::string();
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, (uint32_t)width);
    put32(ihdr, (uint32_t)height);
    ihdr += (char)8;  // bits per sample
    ihdr += (char)6;  // RGBA
    // Compression, filter and interlace method, which bring the header to its 13 bytes.
    ihdr += std::string(3, '\0');
    chunk(png, "IHDR", ihdr);
    // The lower-case first letter marks the chunk as ancillary, so decoders that don't know it
    // skip it.
    if (padding > 0) chunk(png, "zpAd", std::string(padding, 'p'));
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", std::string());
    return png;
}

std::string SimLogos::pngOf(const std::string& channelId) {
    uint32_t colour = colourOf(channelId);
    std::string rgba;
    rgba.reserve(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Pixels 15 to 34 both ways: a 20-pixel square with a 15-pixel margin on every side.
            bool inner = x >= 15 && x < 35 && y >= 15 && y < 35;
            uint32_t c = inner ? 0xF5F5F5 : colour;
            rgba += (char)(c >> 16);
            rgba += (char)(c >> 8);
            rgba += (char)c;
            rgba += (char)0xFF;
        }
    }
    return encodePng(kSide, kSide, rgba, 0);
}

SimHttpResponse SimLogos::answer(const std::string& path) {
    SimHttpResponse response;
    std::string id;
    Variant variant;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Counted before the path check, so requests that end in 404 count too.
        ++m_requests;
        variant = m_variant;
    }
    if (!isLogoPath(path, &id) || variant == LOGOS_MISSING) {
        response.status = 404;
        response.body = "no such logo\n";
        return response;
    }
    response.contentType = "image/png";
    switch (variant) {
    case LOGOS_OVERSIZED:
        // 3 << 19 is 1572864 bytes. The padding isn't compressed, so the body really is that large
        // around a single white pixel.
        response.body = encodePng(1, 1, std::string("\xff\xff\xff\xff", 4), (size_t)3 << 19);
        break;
    case LOGOS_GIANT: {
        // The first lock has been released by now. Holding it while encoding makes simultaneous
        // first requests wait for one picture instead of each packing 9,000,000 bytes.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_giant.empty()) {
            const int side = 1500;
            m_giant = encodePng(side, side, std::string((size_t)side * side * 4, '\0'), 0);
        }
        response.body = m_giant;
        break;
    }
    case LOGOS_NOT_IMAGE:
        response.contentType = "text/html";
        response.body = "<html><body>logo</body></html>\n";
        break;
    default:
        response.body = pngOf(id);
        break;
    }
    return response;
}
