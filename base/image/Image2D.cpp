/*
 * Builds views on tiled sources and turns a view into one buffer or tile. A view stores its
 * rectangle in source coordinates together with a matching tile layout, while callers of subImage
 * and the extract functions use view coordinates. Extraction fetches tiles from the source: a view
 * within one tile can share that tile's pixels, and one over several tiles goes through
 * assembleTiles, which copies them.
 */
#include "base/image/Image2D.h"

#include <stdexcept>

namespace quillo {

namespace {

constexpr const char* outOfBoundsMessage = "Creating out-of-bounds sub-image.";

// The maxima are exclusive, so a rectangle may end exactly at the size.
bool inside(const Recti& rect, Vector2i size)
{
    return rect.xmin() >= 0 && rect.ymin() >= 0 && rect.xmax() <= size.x() && rect.ymax() <= size.y();
}

// The pixels of a view over several tiles, copied into one new buffer.
CountedRef<ImageBuffer> assembleTiles(const Image2D& image, const Recti& subRect)
{
    const TileLayout& layout = image.layout();
    const Vector2i tileSize = layout.tileSize();
    const Vector2i offset = layout.tileOffset();
    const Vector2i base = layout.firstGridTile();
    const CountedRef<ImageSource2D> source = image.source();

    CountedRef<ImageBuffer> result;
    {
        // This tile is fetched first to learn the pixel format, which the result needs before the
        // loop can copy into it.
        CountedRef<ImageTile> first = source->getTile(base, GetTileMode::force);
        auto storage = first->getStorage<BufferImageStorage2D>(true);
        if (!storage)
            throw std::runtime_error("The pixels of an image tile cannot be read");
        result = CountedRef<ImageBuffer>::create(subRect.extents(), storage->internalFormat());
    }
    const Vector2i count = layout.tileCount();
    for (int ty = 0; ty < count.y(); ++ty) {
        for (int tx = 0; tx < count.x(); ++tx) {
            CountedRef<ImageTile> tile = source->getTile(base + Vector2i{tx, ty}, GetTileMode::force);
            auto storage = tile->getStorage<BufferImageStorage2D>(true);
            if (!storage)
                throw std::runtime_error("The pixels of an image tile cannot be read");
            // The tile's corner in view coordinates, negative when the view starts inside the
            // tile: with tiles of 256 and an offset of 100, tile 0 starts at -100 and tile 1 at
            // 156.
            const Vector2i tmins = Vector2i{tx, ty} * tileSize - offset;
            const Recti irect{max_v(tmins, subRect.mins), min_v(tmins + tileSize, subRect.maxs)};
            storage->readBuffer([&](const CountedRef<const ImageBuffer>& buffer) {
                // Now relative to the tile. A tile that subRect does not touch gives an inverted
                // rectangle, which getSubImage turns into an empty view.
                auto part = buffer->getSubImage(Recti{irect.mins - tmins, irect.maxs - tmins});
                if (part->width() > 0 && part->height() > 0)
                    result->copyPixels(*part, irect.mins - subRect.mins);
            });
        }
    }
    return result;
}

} // namespace

// The base is initialised before the member, so tile->size() is read before the reference is moved
// away.
SimpleImageSource2D::SimpleImageSource2D(CountedRef<ImageTile> tile)
    : ImageSource2D(TileLayout(Vector2i::zero, tile->size(), tile->size())), m_simpleTile(std::move(tile))
{
}

CountedRef<ImageTile> SimpleImageSource2D::getStaticTile(Vector2i tileIndex)
{
    QUILLO_ASSERT(tileIndex == Vector2i::zero, "A one-tile source has only tile (0, 0)");
    return m_simpleTile;
}

CountedRef<ImageTile> SimpleImageSource2D::computeTile(Vector2i, std::span<const CountedRef<ImageTile>>)
{
    return m_simpleTile;
}

Image2D::Image2D(CountedRef<ImageSource2D> source, const Recti& subRect)
{
    QUILLO_ASSERT(source, "Creating a view of no source");
    QUILLO_ASSERT(inside(subRect, source->size()), outOfBoundsMessage);
    // Taken from the source before the reference is moved into the member.
    m_layout = source->tileLayout().getSubLayout(subRect);
    m_source = std::move(source);
    m_subRect = subRect;
}

Image2D createImage(CountedRef<ImageTile> tile)
{
    return createImage(CountedRef<ImageSource2D>(CountedRef<SimpleImageSource2D>::create(std::move(tile))));
}

Image2D createImage(CountedRef<ImageSource2D> source)
{
    // Computed in a statement of its own, because the order in which call arguments are evaluated
    // is not fixed and the move could come first.
    const Recti whole{Vector2i::zero, source->size()};
    return Image2D(std::move(source), whole);
}

Image2D subImage(const Image2D& image, const Recti& subRect)
{
    QUILLO_ASSERT(inside(subRect, image.size()), outOfBoundsMessage);
    // Views do not nest: the new one refers to the source directly. In a view starting at (100,
    // 50), the corner (10, 10) becomes (110, 60).
    const Vector2i shift = image.subRect().mins;
    return Image2D(image.source(), Recti{subRect.mins + shift, subRect.maxs + shift});
}

CountedRef<const ImageBuffer> extractAsImageBuffer(const Image2D& image)
{
    return extractAsImageBuffer(image, Recti{Vector2i::zero, image.size()});
}

CountedRef<ImageTile> extractAsTile(const Image2D& image)
{
    const TileLayout& layout = image.layout();
    if (layout.tileCount() == Vector2i{1, 1}) {
        if (layout.tileOffset() == Vector2i::zero) {
            CountedRef<ImageTile> tile = image.source()->getTile(layout.firstGridTile(), GetTileMode::force);
            // A zero offset is not enough, since the view may be smaller than the tile. The tile
            // returned here is the source's own, so its pixels are shared.
            if (tile->size() == image.size())
                return tile;
        }
        // A view into the tile: copy it.
        return CountedRef<ImageTile>::create(extractAsImageBuffer(image)->dup(), ImageRenderFlags{});
    }
    return CountedRef<ImageTile>::create(assembleTiles(image, Recti{Vector2i::zero, image.size()}), ImageRenderFlags{});
}

CountedRef<const ImageBuffer> extractAsImageBuffer(const Image2D& image, const Recti& subRect)
{
    const Recti clipped{max_v(subRect.mins, Vector2i::zero), min_v(subRect.maxs, image.size())};
    // Clipping serves as the test: a rectangle that clipping would change, or an empty one, is
    // refused rather than cut down.
    QUILLO_ASSERT(!clipped.isEmpty() && clipped == subRect, "Extracting a rectangle outside the view");
    const TileLayout& layout = image.layout();
    if (layout.tileCount() == Vector2i{1, 1}) {
        CountedRef<ImageTile> tile = image.source()->getTile(layout.firstGridTile(), GetTileMode::force);
        auto storage = tile->getStorage<BufferImageStorage2D>(true);
        if (!storage)
            throw std::runtime_error("The pixels of an image tile cannot be read");
        // Moves the rectangle from view to tile coordinates; the result is a view of the tile's
        // buffer, without a copy.
        const Vector2i offset = layout.tileOffset();
        return storage->buffer()->getSubImage(Recti{subRect.mins + offset, subRect.maxs + offset});
    }
    return assembleTiles(image, subRect);
}

} // namespace quillo
