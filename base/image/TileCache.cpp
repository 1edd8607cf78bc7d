/*
 * Stores computed tiles and finds them again by source and position. The free functions at the end
 * lock the mutex, create the cache if needed and forward to TileCache, which does no locking of
 * its own. Tile-index and rectangle calls differ only in the key they build: stores meet in the
 * cacheTile overload with rectExtents, queries in lookup. Both go through liveEntry first, so an
 * entry whose source has died is dropped before it can be used.
 */
#include "base/image/TileCache.h"

namespace quillo {

std::size_t TileCache::CacheKeyHash::operator()(const CacheKey& key) const noexcept
{
    // The products are formed in 64 bits because y * 7234553 would overflow an int from y = 297
    // on; the cast then keeps the low 32 bits. rectExtents is left out of the hash, so rectangles
    // with the same corner share a hash value and are told apart by operator==.
    const std::int64_t x = key.tile.x();
    const std::int64_t y = key.tile.y();
    const std::uint64_t hash = key.image.hash() ^ std::uint64_t(std::int32_t(x * 257)) ^
                               std::uint64_t(std::int32_t(x * 53467)) ^ std::uint64_t(std::int32_t(y * 7234553)) ^
                               std::uint64_t(std::int32_t(y * 1234553));
    return static_cast<std::size_t>(hash);
}

TileCache::TileCache(double maxCosts) { m_cache.initialize(maxCosts, &TileCache::estimateCosts); }

double TileCache::estimateCosts(const CacheKey&, const CacheEntry& entry)
{
    unsigned bytesPerPixel = 0;
    // A compressed storage reports pixel size 0 and leaves the search open for the next one; if
    // none has a known size, the tile costs 0. A 256x256 tile of rgba32u costs 262144, so 6144 of
    // them fill the default budget.
    enumerateStorages(*entry.tile, [&](const CountedRef<const BaseImageStorage>& storage) {
        if (bytesPerPixel == 0)
            bytesPerPixel = pixelSize(storage->internalFormat());
    });
    // Negative sizes are clamped first, as the unsigned conversion would turn them into huge
    // costs.
    return static_cast<double>(std::uint64_t(std::max(entry.tile->width(), 0)) *
                               std::uint64_t(std::max(entry.tile->height(), 0)) * bytesPerPixel);
}

void TileCache::cacheTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex, std::uint64_t revision,
                          CountedRef<ImageTile> tile)
{
    // The extents (-1, -1) keep tile index (2, 3) distinct from a rectangle whose corner is at (2,
    // 3).
    cacheTile(image, tileIndex, Vector2i{-1, -1}, revision, std::move(tile));
}

void TileCache::cacheTile(const CountedRef<ImageSource2D>& image, const Recti& subRect, std::uint64_t revision,
                          CountedRef<ImageTile> tile)
{
    cacheTile(image, subRect.mins, subRect.extents(), revision, std::move(tile));
}

void TileCache::cacheTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex, Vector2i rectExtents,
                          std::uint64_t revision, CountedRef<ImageTile> tile)
{
    QUILLO_ASSERT(image && tile, "Caching an empty tile or a tile of no source");
    CacheKey key{image, tileIndex, rectExtents};
    if (CacheEntry* entry = liveEntry(key)) {
        // Only a strictly newer revision replaces the tile, so a slow computation that finishes
        // late cannot overwrite a more recent result. A tile of equal or lower revision is
        // discarded.
        if (revision > entry->revision) {
            entry->tile = std::move(tile);
            entry->revision = revision;
            m_cache.touch(key);
        }
        return;
    }
    // Reached when there was no entry or liveEntry has just removed a dead one, so a new source
    // starts afresh with whatever revision it brings.
    m_cache.insert(std::move(key), CacheEntry{std::move(tile), revision, image});
}

// The result points into the cache and must not be used after its entry is removed. Keys and
// entries hold the source weakly, so caching a tile does not keep its source alive; a strong count
// of zero marks the entry as stale.
TileCache::CacheEntry* TileCache::liveEntry(const CacheKey& key)
{
    CacheEntry* entry = m_cache.get(key);
    if (entry && entry->image.strongCount() == 0) {
        m_cache.remove(key);
        return nullptr;
    }
    return entry;
}

CountedRef<ImageTile> TileCache::lookup(const CacheKey& key, const std::uint64_t* revision)
{
    if (!liveEntry(key))
        return {};
    const CacheEntry* entry = m_cache.getAndTouch(key);
    // A null revision accepts whatever is stored. Otherwise a mismatch in either direction is a
    // miss, but the entry stays in place for cacheTile to update.
    if (revision && entry->revision != *revision)
        return {};
    return entry->tile;
}

CountedRef<ImageTile> TileCache::getTile(const CountedRef<ImageSource2D>& image, Vector2i tile, std::uint64_t revision)
{
    return lookup(CacheKey{image, tile, {-1, -1}}, &revision);
}

CountedRef<ImageTile> TileCache::getTile(const CountedRef<ImageSource2D>& image, Vector2i tile)
{
    return lookup(CacheKey{image, tile, {-1, -1}}, nullptr);
}

CountedRef<ImageTile> TileCache::getTile(const CountedRef<ImageSource2D>& image, const Recti& subRect,
                                         std::uint64_t revision)
{
    return lookup(CacheKey{image, subRect.mins, subRect.extents()}, &revision);
}

CountedRef<ImageTile> TileCache::getTile(const CountedRef<ImageSource2D>& image, const Recti& subRect)
{
    return lookup(CacheKey{image, subRect.mins, subRect.extents()}, nullptr);
}

namespace {

std::mutex g_tileCacheMutex;
TileCache* g_tileCache = nullptr; // lives until the process ends

// The lock covers both the creation and the operation, and a returned tile reference is built
// before it is released. The mutex is not recursive, so operation must not call the free functions
// below.
template <class F>
decltype(auto) withTileCache(F&& operation)
{
    std::lock_guard lock(g_tileCacheMutex);
    if (!g_tileCache)
        g_tileCache = new TileCache();
    return operation(*g_tileCache);
}

} // namespace

CountedRef<ImageTile> getCachedTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex, std::uint64_t revision)
{
    return withTileCache([&](TileCache& cache) { return cache.getTile(image, tileIndex, revision); });
}

CountedRef<ImageTile> getCachedTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex)
{
    return withTileCache([&](TileCache& cache) { return cache.getTile(image, tileIndex); });
}

void cacheTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex, std::uint64_t revision,
               CountedRef<ImageTile> tile)
{
    withTileCache([&](TileCache& cache) { cache.cacheTile(image, tileIndex, revision, std::move(tile)); });
}

void cacheTile(const CountedRef<ImageSource2D>& image, const Recti& subRect, std::uint64_t revision,
               CountedRef<ImageTile> tile)
{
    withTileCache([&](TileCache& cache) { cache.cacheTile(image, subRect, revision, std::move(tile)); });
}

} // namespace quillo
