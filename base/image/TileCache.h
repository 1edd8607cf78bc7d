#pragma once
// The one process-wide cache of tiles computed by tiled sources: maps a
// source, a tile index (or a rectangle) to the last computed tile and its
// revision, and forgets least recently used entries when the estimated pixel
// memory of its tiles would exceed 1.5 GiB. Every operation runs under one
// mutex, taken before the storage manager's lock.
#include <cstdint>
#include <mutex>

#include "base/containers/LruCache.h"
#include "base/image/ImageSource2D.h"
#include "base/image/ImageTile.h"

namespace quillo {

class TileCache {
public:
    static constexpr double defaultMaxCosts = 1610612736.0;

    struct CacheKey {
        CountedWeakRef<ImageSource2D> image;
        Vector2i tile;
        Vector2i rectExtents{-1, -1}; // (-1, -1) for a tile-index key
        friend bool operator==(const CacheKey&, const CacheKey&) = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept;
    };
    struct CacheEntry {
        CountedRef<ImageTile> tile;
        std::uint64_t revision = 0;
        // The source once more: a key of a destroyed source equals the key of
        // a new source made at the same address, and must not match it.
        CountedWeakRef<ImageSource2D> image;
    };

    explicit TileCache(double maxCosts = defaultMaxCosts);

    void cacheTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex, std::uint64_t revision,
                   CountedRef<ImageTile> tile);
    void cacheTile(const CountedRef<ImageSource2D>& image, const Recti& subRect, std::uint64_t revision,
                   CountedRef<ImageTile> tile);
    void cacheTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex, Vector2i rectExtents,
                   std::uint64_t revision, CountedRef<ImageTile> tile);

    // The tile when its entry has that revision; the entry is refreshed either way.
    CountedRef<ImageTile> getTile(const CountedRef<ImageSource2D>& image, Vector2i tile, std::uint64_t revision);
    CountedRef<ImageTile> getTile(const CountedRef<ImageSource2D>& image, Vector2i tile);
    CountedRef<ImageTile> getTile(const CountedRef<ImageSource2D>& image, const Recti& subRect,
                                  std::uint64_t revision);
    CountedRef<ImageTile> getTile(const CountedRef<ImageSource2D>& image, const Recti& subRect);

    // Pixel bytes of the first storage of the tile with a known pixel size.
    static double estimateCosts(const CacheKey& key, const CacheEntry& entry);

    double costs() const { return m_cache.costs(); }
    bool contains(const CacheKey& key) const { return m_cache.contains(key); }

private:
    CountedRef<ImageTile> lookup(const CacheKey& key, const std::uint64_t* revision);
    // The entry of the key; an entry of a destroyed source is removed instead.
    CacheEntry* liveEntry(const CacheKey& key);

    LRUCache<CacheKey, CacheEntry, CacheKeyHash> m_cache;
};

// The process-wide cache, made on first use; the mutex is held during each call.
CountedRef<ImageTile> getCachedTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex,
                                    std::uint64_t revision);
CountedRef<ImageTile> getCachedTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex);
void cacheTile(const CountedRef<ImageSource2D>& image, Vector2i tileIndex, std::uint64_t revision,
               CountedRef<ImageTile> tile);
void cacheTile(const CountedRef<ImageSource2D>& image, const Recti& subRect, std::uint64_t revision,
               CountedRef<ImageTile> tile);

} // namespace quillo
