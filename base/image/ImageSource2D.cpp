/*
 * Answers tile requests from the cheapest place first: a static tile, then a cached tile of the
 * current revision, then a computation by the scheduler. getTile with force and requestTile build
 * on each other: requestTile first asks getTile for a current tile, and getTile waits for what
 * requestTile schedules.
 */
#include "base/image/ImageSource2D.h"

#include <vector>

#include "base/image/TileCache.h"
#include "base/image/TileScheduler.h"

namespace quillo {

ImageSource2D::ImageSource2D(const TileLayout& layout) : m_layout(layout) {}

ImageSource2D::~ImageSource2D() = default;

CountedRef<ImageTile> ImageSource2D::getStaticTile(Vector2i) { return {}; }

void ImageSource2D::determineTileInputs(Vector2i, const std::function<void(ComputeTileInput)>&) {}

void ImageSource2D::setRevision(std::uint64_t revision)
{
    // Stored before the signal, so a handler that asks for a tile already looks for the new
    // revision.
    m_revision = revision;
    m_revisionChangeSignal.emit(revision);
}

CountedRef<ImageTile> ImageSource2D::getTile(Vector2i tileIndex, GetTileMode mode)
{
    if (auto tile = getStaticTile(tileIndex))
        return tile;
    const CountedRef<ImageSource2D> self = selfRef<ImageSource2D>();
    if (auto tile = getCachedTile(self, tileIndex, m_revision))
        return tile;
    switch (mode) {
    case GetTileMode::any:
        return getCachedTile(self, tileIndex);
    case GetTileMode::current:
        return {};
    case GetTileMode::force:
        break;
    }
    ComputeTileInput request = requestTile(tileIndex);
    // A wait does not promise a cached tile: when the lookup for the revision valid by then finds
    // nothing, the tile is requested again, until one is cached or handed back directly.
    while (const auto* scheduled = std::get_if<ScheduledTile>(&request)) {
        ImageTileScheduler* scheduler = tileScheduler();
        QUILLO_ASSERT(scheduler, "Tiles are computed only on the thread of the tile scheduler");
        scheduler->wait(scheduled->id);
        if (auto tile = getCachedTile(self, tileIndex, m_revision))
            return tile;
        request = requestTile(tileIndex);
    }
    return std::get<CountedRef<ImageTile>>(request);
}

ComputeTileInput ImageSource2D::requestTile(Vector2i tileIndex)
{
    if (auto tile = getTile(tileIndex, GetTileMode::current))
        return tile;
    std::vector<ComputeTileInput> inputs;
    determineTileInputs(tileIndex, [&inputs](ComputeTileInput input) { inputs.push_back(std::move(input)); });
    ImageTileScheduler* scheduler = tileScheduler();
    QUILLO_ASSERT(scheduler, "Tiles are computed only on the thread of the tile scheduler");
    QUILLO_ASSERT(tileIndex != (Vector2i{-1, -1}), "Tile index (-1, -1) marks rectangle requests");
    return scheduler->schedule(selfRef<ImageSource2D>(), tileIndex, Recti::none, inputs);
}

} // namespace quillo
