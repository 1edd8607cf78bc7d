#pragma once
// Views of rectangles of tiled image sources, the one-tile source that wraps
// an existing tile, and the extraction of a view into one pixel buffer.
#include "base/image/ImageSource2D.h"

namespace quillo {

// A source whose whole image is one existing tile.
class SimpleImageSource2D final : public ImageSource2D {
public:
    explicit SimpleImageSource2D(CountedRef<ImageTile> tile);

    CountedRef<ImageTile> getStaticTile(Vector2i tileIndex) override;
    CountedRef<ImageTile> computeTile(Vector2i tileIndex, std::span<const CountedRef<ImageTile>> inputs) override;

private:
    CountedRef<ImageTile> m_simpleTile;
};

// A view of a rectangle of a source; a value that shares the source.
class Image2D {
public:
    Image2D() = default;
    // The rectangle must lie inside the source.
    Image2D(CountedRef<ImageSource2D> source, const Recti& subRect);

    Vector2i size() const { return m_layout.imageSize(); }
    CountedRef<ImageSource2D> source() const { return m_source; }
    const TileLayout& layout() const { return m_layout; }
    const Recti& subRect() const { return m_subRect; }
    explicit operator bool() const { return static_cast<bool>(m_source); }

private:
    CountedRef<ImageSource2D> m_source;
    TileLayout m_layout;
    Recti m_subRect = Recti::zero;
};

// A view of the whole of a new one-tile source around the tile.
Image2D createImage(CountedRef<ImageTile> tile);
// A view of the whole source.
Image2D createImage(CountedRef<ImageSource2D> source);
// A rectangle of a view, given in the view's coordinates.
Image2D subImage(const Image2D& image, const Recti& subRect);

// The view's pixels of the rectangle (view coordinates, inside the view) as
// one read-only buffer. A rectangle inside one tile shares that tile's pixels;
// otherwise the tiles are fetched one at a time, in rows, and copied. Throws
// the failure of a tile computation.
CountedRef<const ImageBuffer> extractAsImageBuffer(const Image2D& image, const Recti& subRect);
CountedRef<const ImageBuffer> extractAsImageBuffer(const Image2D& image);
// The whole view as one tile: the source's own tile when the view is exactly
// that tile, else a new tile holding a copy of the pixels.
CountedRef<ImageTile> extractAsTile(const Image2D& image);

} // namespace quillo
