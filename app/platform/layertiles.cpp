/*
 * Keeps one kind per 32-pixel tile of a drawing, so that composing can treat whole runs alike.
 * reset sizes the grid, classify fills in kinds from the pixels' alpha, and forEachRun and
 * opaqueOver answer from the grid without looking at pixels. The three share tileRange, which cuts
 * an area to the drawing and so keeps tile indices in range. After drawing changes, classify must
 * run over the changed area or the answers are stale.
 */
#include "layertiles.h"

#include <SDL2/SDL.h>

#include <algorithm>

void LayerTiles::reset(int width, int height) {
    m_width = std::max(0, width);
    m_height = std::max(0, height);
    // Rounds up, so a partial tile at the edge counts: a width of 100 gives (100 + 31) / 32 = 4
    // columns, the last 4 pixels wide.
    m_columns = (m_width + kTile - 1) / kTile;
    m_rows = (m_height + kTile - 1) / kTile;
    // Mixed is right for any content, as blending also handles clear and solid pixels.
    m_kinds.assign((size_t)m_columns * m_rows, Mixed);
}

bool LayerTiles::tileRange(const Rect& area, int* c0, int* r0, int* c1, int* r1) const {
    int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    // The ends are exclusive: x1 = 64 gives 63 / 32 + 1 = 2 columns, x1 = 65 gives 3.
    int x1 = std::min(m_width, area.x + area.w), y1 = std::min(m_height, area.y + area.h);
    if (x1 <= x0 || y1 <= y0) return false;
    *c0 = x0 / kTile;
    *r0 = y0 / kTile;
    *c1 = (x1 - 1) / kTile + 1;
    *r1 = (y1 - 1) / kTile + 1;
    return true;
}

void LayerTiles::classify(const SDL_Surface* drawing, const Rect& area) {
    int c0, r0, c1, r1;
    if (drawing == nullptr || drawing->w != m_width || drawing->h != m_height ||
        drawing->format->BytesPerPixel != 4 || !tileRange(area, &c0, &r0, &c1, &r1))
        return;
    const Uint32 amask = drawing->format->Amask;
    // Without an alpha channel no pixel can be see-through.
    if (amask == 0) {
        for (int r = r0; r < r1; ++r) std::fill_n(&m_kinds[(size_t)r * m_columns + c0], c1 - c0, Opaque);
        return;
    }
    const uint8_t* pixels = static_cast<const uint8_t*>(drawing->pixels);
    for (int r = r0; r < r1; ++r) {
        int y0 = r * kTile, y1 = std::min(m_height, y0 + kTile);
        for (int c = c0; c < c1; ++c) {
            int x0 = c * kTile, x1 = std::min(m_width, x0 + kTile);
            bool anyClear = false, anySolid = false;
            // Once both kinds are seen the tile is Mixed whatever follows. One half-transparent
            // pixel sets both flags.
            for (int y = y0; y < y1 && !(anyClear && anySolid); ++y) {
                const Uint32* row = reinterpret_cast<const Uint32*>(pixels + (size_t)y * drawing->pitch);
                for (int x = x0; x < x1; ++x) {
                    Uint32 a = row[x] & amask;
                    if (a == 0)
                        anyClear = true;
                    else if (a == amask)
                        anySolid = true;
                    else
                        anyClear = anySolid = true;
                    if (anyClear && anySolid) break;
                }
            }
            m_kinds[(size_t)r * m_columns + c] = anyClear ? (anySolid ? Mixed : Transparent) : Opaque;
        }
    }
}

void LayerTiles::forEachRun(const Rect& area, const std::function<void(const Rect&, Kind)>& run,
                            bool withTransparent) const {
    int c0, r0, c1, r1;
    if (!tileRange(area, &c0, &r0, &c1, &r1)) return;
    int ax1 = area.x + area.w, ay1 = area.y + area.h;
    for (int r = r0; r < r1; ++r) {
        // Tiles may reach past the area or the drawing, so the run is cut to both.
        int y0 = std::max(area.y, r * kTile), y1 = std::min({ay1, (r + 1) * kTile, m_height});
        for (int c = c0; c < c1;) {
            Kind kind = kindAt(c, r);
            int end = c + 1;
            while (end < c1 && kindAt(end, r) == kind) ++end;
            if (kind != Transparent || withTransparent) {
                int x0 = std::max(area.x, c * kTile), x1 = std::min({ax1, end * kTile, m_width});
                run(Rect{x0, y0, x1 - x0, y1 - y0}, kind);
            }
            c = end;
        }
    }
}

bool LayerTiles::opaqueOver(const Rect& area) const {
    int c0, r0, c1, r1;
    // An area that misses the drawing is covered by nothing, hence false.
    if (!tileRange(area, &c0, &r0, &c1, &r1)) return false;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            if (kindAt(c, r) != Opaque) return false;
    return true;
}
