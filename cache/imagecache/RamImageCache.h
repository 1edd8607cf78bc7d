#pragma once
// Decoded images in RAM under one cost budget (8 bytes per pixel), keyed by
// cache id and size, least recently used evicted first. An id holds either
// previews (embedded thumbnails) or proper images; a proper image replaces
// the previews. One instance may serve several image caches; it belongs to
// the event-loop thread and takes no lock.
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/math/Vector.h"
#include "filesystem/ULID.h"

namespace quillo {

class RamImageCache {
public:
    static constexpr std::uint64_t defaultBudget = std::uint64_t(1) << 28;

    explicit RamImageCache(std::uint64_t budget = defaultBudget) : m_budget(budget) {}

    static std::uint64_t costOf(Vector2i size) { return std::uint64_t(size.x()) * std::uint64_t(size.y()) * 8; }

    // An image that alone exceeds the budget is not kept.
    void insert(const ULID& id, Vector2i fullRes, CountedRef<ImageTile> image, bool isPreview);
    CountedRef<ImageTile> get(const ULID& id, Vector2i size, bool touch);
    void drop(const ULID& id);
    // Inserts every image of `from` into `target` under `to`, with the same
    // full-resolution size and preview flag (target may be this cache).
    void copyEntry(const ULID& from, RamImageCache& target, const ULID& to) const;
    // Drops every image whose size is its file's full-resolution size.
    void clearOriginalResolutionEntries();

    std::uint64_t costs() const { return m_costs; }
    std::size_t itemCount() const { return m_lru.size(); }
    bool isPreviewEntry(const ULID& id) const;
    bool contains(const ULID& id) const { return m_entries.contains(id); }

private:
    struct Item {
        ULID id;
        Vector2i size;
        CountedRef<ImageTile> image;
    };
    using List = std::list<Item>;
    struct Entry {
        Vector2i fullRes;
        bool isPreview = false;
        std::vector<List::iterator> items;
    };

    void removeItem(List::iterator item);

    std::uint64_t m_budget;
    std::uint64_t m_costs = 0;
    List m_lru; // most recently used first
    std::unordered_map<ULID, Entry> m_entries;
};

} // namespace quillo
