/*
 * Computes how a grid of equal tiles, starting at or before the image's corner, covers that image.
 * Tile indices count from the first tile that reaches into the image; tileOffset and firstGridTile
 * split the origin into the hidden part of that tile and the whole tiles skipped before it.
 */
#include "base/image/TileLayout.h"

#include "core/Assert.h"

namespace quillo {

TileLayout::TileLayout(Vector2i origin, Vector2i tileSize, Vector2i imageSize)
    : m_origin(origin), m_tileSize(tileSize), m_imageSize(imageSize)
{
    QUILLO_ASSERT(origin.x() <= 0 && origin.y() <= 0, "Tile layout origin must not be positive");
    QUILLO_ASSERT(tileSize.x() >= 0 && tileSize.y() >= 0, "Tile layout tile size must not be negative");
    // An empty tile size must leave before the divisions below.
    if (tileSize.x() == 0 || tileSize.y() == 0)
        return;
    const Vector2i offset = tileOffset();
    for (std::size_t i = 0; i < 2; ++i) {
        // Rounds up in 64 bits, so large sizes cannot overflow. With origin -70, tile size 64 and
        // image size 100, the offset is 6 and the count (100 + 6 + 63) / 64 = 2.
        const std::int64_t count =
            (std::int64_t(imageSize[i]) + offset[i] + tileSize[i] - 1) / std::int64_t(tileSize[i]);
        m_tileCount[i] = static_cast<int>(std::max<std::int64_t>(count, 0));
    }
}

Vector2i TileLayout::tileOffset() const
{
    if (m_tileSize.x() == 0 || m_tileSize.y() == 0)
        return Vector2i::zero;
    return {(-m_origin.x()) % m_tileSize.x(), (-m_origin.y()) % m_tileSize.y()};
}

Vector2i TileLayout::firstGridTile() const
{
    if (m_tileSize.x() == 0 || m_tileSize.y() == 0)
        return Vector2i::zero;
    return {(-m_origin.x()) / m_tileSize.x(), (-m_origin.y()) / m_tileSize.y()};
}

Recti TileLayout::getTileRect(Vector2i index) const
{
    // With the same numbers, tile 0 spans -6 to 58 and tile 1 spans 58 to 122; rectangles are not
    // clipped to the image.
    const Vector2i mins = index * m_tileSize - tileOffset();
    return {mins, mins + m_tileSize};
}

TileLayout TileLayout::getSubLayout(const Recti& subrect) const
{
    QUILLO_ASSERT(subrect.xmin() >= 0 && subrect.ymin() >= 0 && subrect.xmax() <= m_imageSize.x()
                      && subrect.ymax() <= m_imageSize.y(),
                  "Sub-layout rectangle outside the layout's image");
    // Moving the origin back by the corner keeps the tile borders where they were, and since mins
    // is not negative the new origin still passes the constructor's check.
    return TileLayout(m_origin - subrect.mins, m_tileSize, subrect.extents());
}

} // namespace quillo
