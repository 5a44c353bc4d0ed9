// The operator's channel logos, as the API server's host serves them
// ("logoServer" + "/logo/<channel id>.png"): small PNG pictures drawn here
// (a tile in a colour of the channel's own, a light square in it), encoded
// with zlib by this file, not by any image library the client uses. The
// variants damage the answer on command:
//
//   ok         the PNG
//   missing    404
//   oversized  a PNG padded by an ancillary chunk to 1.5 MiB
//   giant      a PNG of 1500 × 1500 pixels that zlib packs into a few
//              KiB (made once and kept)
//   notimage   200 with an HTML text
//
// Threads: any (a lock guards the variant and the counters).
#ifndef TAVIK_SIM_SIMLOGOS_H
#define TAVIK_SIM_SIMLOGOS_H

#include <stdint.h>

#include <mutex>
#include <string>

#include "simhttpserver.h"

class SimLogos {
public:
    enum Variant { LOGOS_OK, LOGOS_MISSING, LOGOS_OVERSIZED, LOGOS_GIANT, LOGOS_NOT_IMAGE };
    static constexpr int kSide = 50;

    SimLogos();
    static bool variantFromName(const std::string& name, Variant* out);
    static std::string variantNames();
    void setVariant(Variant variant);

    // True for "/logo/<id>.png" paths (the id: letters, digits, '-', '_').
    static bool isLogoPath(const std::string& path, std::string* channelId);
    SimHttpResponse answer(const std::string& path);
    int requestCount() const;

    // The tile colour of a channel (0xRRGGBB) and its picture as PNG.
    static uint32_t colourOf(const std::string& channelId);
    static std::string pngOf(const std::string& channelId);
    // A PNG of `width` × `height` RGBA pixels (rows top to bottom), with
    // `padding` bytes of an ancillary chunk before the image data.
    static std::string encodePng(int width, int height, const std::string& rgba, size_t padding);

private:
    mutable std::mutex m_lock;
    Variant m_variant;
    int m_requests;
    std::string m_giant;
};

#endif
