// The views' drawing over the video, tile by tile: a tile is transparent
// (the video shows through), opaque (the drawing hides the video) or
// mixed (blended over it). Putting a picture on screen then copies the
// opaque runs of tiles, blends the mixed ones and skips the transparent
// ones, instead of blending the whole window; and a picture wholly under
// opaque tiles need not be drawn at all.
#ifndef TAVIK_LAYERTILES_H
#define TAVIK_LAYERTILES_H

#include <stdint.h>

#include <functional>
#include <vector>

struct SDL_Surface;

class LayerTiles {
public:
    enum Kind : uint8_t { Transparent, Opaque, Mixed };
    // Pixels on a tile's side.
    static const int kTile = 32;

    struct Rect {
        int x, y, w, h;
    };

    // A drawing of `width` x `height` pixels, every tile mixed until
    // looked at.
    void reset(int width, int height);
    // Looks again at the tiles that meet `area` (pixels) in `drawing`
    // (32-bit ARGB, the size given to reset).
    void classify(const SDL_Surface* drawing, const Rect& area);
    Kind kindAt(int column, int row) const { return m_kinds[(size_t)row * m_columns + column]; }
    // Each row's runs of neighbouring tiles of one kind, cut to `area`;
    // transparent runs only when `withTransparent`.
    void forEachRun(const Rect& area, const std::function<void(const Rect&, Kind)>& run,
                    bool withTransparent = false) const;
    // True when every tile that meets `area` is opaque.
    bool opaqueOver(const Rect& area) const;

private:
    // The tiles that meet `area`, cut to the drawing; false when none.
    bool tileRange(const Rect& area, int* c0, int* r0, int* c1, int* r1) const;

    int m_width = 0, m_height = 0;
    int m_columns = 0, m_rows = 0;
    std::vector<Kind> m_kinds;
};

#endif
