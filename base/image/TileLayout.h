#pragma once
// The arithmetic of a grid of equal tiles seen through a rectangular window.
#include "base/math/Rect.h"
#include "base/math/Vector.h"

namespace quillo {

class TileLayout {
public:
    TileLayout() = default;
    // origin: where grid tile (0, 0) begins relative to the window's first
    // pixel (0 or negative per axis); tileSize 0 or positive per axis.
    TileLayout(Vector2i origin, Vector2i tileSize, Vector2i imageSize);

    Vector2i origin() const { return m_origin; }
    Vector2i tileSize() const { return m_tileSize; }
    Vector2i imageSize() const { return m_imageSize; }
    // Tiles per axis that meet the window; (0, 0) when a tile size is 0.
    Vector2i tileCount() const { return m_tileCount; }

    // Where the window's first pixel lies inside its first tile.
    Vector2i tileOffset() const;
    // The grid index of the window's first tile.
    Vector2i firstGridTile() const;

    // The rectangle of the layout's tile "index" in window coordinates,
    // not clipped to the window.
    Recti getTileRect(Vector2i index) const;
    // The layout of the rectangle "subrect" of this window.
    TileLayout getSubLayout(const Recti& subrect) const;

    friend bool operator==(const TileLayout&, const TileLayout&) = default;

private:
    Vector2i m_origin;
    Vector2i m_tileSize;
    Vector2i m_imageSize;
    Vector2i m_tileCount;
};

} // namespace quillo
