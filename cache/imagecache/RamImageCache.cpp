/*
 * Keeps the same images in two structures that must stay in step: a list in order of use, whose
 * nodes hold the images and their costs, and a map from id to iterators into that list. Lookups go
 * through the map, and eviction takes the tail of the list. Removals go through removeItem, so an
 * id leaves the map together with its last image and the running cost total stays equal to the sum
 * over the list.
 */
#include "cache/imagecache/RamImageCache.h"

#include <algorithm>
#include <optional>

#include "cache/imagecache/ImageCacheLog.h"
#include "core/log/Log.h"
#include "imageio/tiled/IOImageSource2D.h"

namespace quillo {
namespace {
}

std::uint64_t RamImageCache::costOf(const Image2D& image)
{
    // A source of this type is charged a flat cost, whatever the picture's dimensions. Other
    // images pay by the pixel: 1000 x 500 costs 4,000,000.
    if (dynamic_cast<const IOImageSource2D*>(image.source().get()))
        return tiledFileImageCost;
    return costOf(image.size());
}

void RamImageCache::removeItem(List::iterator item)
{
    auto found = m_entries.find(item->id);
    if (found != m_entries.end()) {
        auto& items = found->second.items;
        items.erase(std::find(items.begin(), items.end(), item));
        if (items.empty())
            m_entries.erase(found);
    }
    // The list node is erased last, because the id and cost are read from it.
    m_costs -= item->cost;
    m_lru.erase(item);
}

void RamImageCache::insert(const ULID& id, Vector2i fullRes, CountedRef<ImageTile> tile, bool isPreview)
{
    if (tile)
        insert(id, fullRes, createImage(std::move(tile)), isPreview);
}

void RamImageCache::insert(const ULID& id, Vector2i fullRes, Image2D image, bool isPreview)
{
    if (!image)
        return;
    const Vector2i size = image.size();
    const std::uint64_t cost = costOf(image);
    // An entry that keeps its kind and full-resolution size, also when the
    // image it gets replaces its only one.
    std::optional<Entry> kept;
    auto found = m_entries.find(id);
    if (found != m_entries.end()) {
        Entry& entry = found->second;
        if (isPreview && !entry.isPreview)
            imageCacheLog.warn("Attempt to put preview image in cache slot that already has a non-preview image.");
        if (!isPreview && entry.isPreview) {
            // A proper image removes the previews of every size, and the entry is made anew below
            // with the caller's fullRes.
            drop(id);
        } else {
            kept = Entry{entry.fullRes, entry.isPreview, {}};
            // The older image of the same size goes.
            for (auto item : entry.items) {
                if (item->size == size) {
                    removeItem(item);
                    // removeItem has changed entry.items and may have erased the entry itself, so
                    // the loop must end here.
                    break;
                }
            }
        }
    }
    if (cost > m_budget)
        return;
    // Reaching the budget exactly is allowed. With the default of 268,435,456, two 4096 x 4096
    // images at 134,217,728 each fit, and a third evicts the least recently used one.
    while (!m_lru.empty() && m_costs + cost > m_budget)
        removeItem(std::prev(m_lru.end()));
    auto [slot, created] = m_entries.try_emplace(id);
    if (created)
        slot->second = kept ? std::move(*kept) : Entry{fullRes, isPreview, {}};
    m_lru.push_front({id, size, std::move(image), cost});
    slot->second.items.push_back(m_lru.begin());
    m_costs += cost;
    imageCacheLog.verboseDebug("ImageCacheRam costs: {}", m_costs);
}

Image2D RamImageCache::get(const ULID& id, Vector2i size, bool touch)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return {};
    for (auto item : found->second.items) {
        if (item->size == size) {
            // Splicing relinks the node without invalidating iterators, so those stored in the map
            // stay good.
            if (touch)
                m_lru.splice(m_lru.begin(), m_lru, item);
            return item->image;
        }
    }
    return {};
}

void RamImageCache::drop(const ULID& id)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    // A copy, since removeItem shrinks the entry's own vector and erases the entry with its last
    // item.
    auto items = found->second.items;
    for (auto item = items.rbegin(); item != items.rend(); ++item)
        removeItem(*item);
}

void RamImageCache::copyEntry(const ULID& from, RamImageCache& target, const ULID& to) const
{
    auto found = m_entries.find(from);
    if (found == m_entries.end())
        return;
    // Copied first: inserting may evict the source's items.
    const Entry& entry = found->second;
    const Vector2i fullRes = entry.fullRes;
    const bool isPreview = entry.isPreview;
    std::vector<Image2D> images;
    for (auto item : entry.items)
        images.push_back(item->image);
    for (auto& image : images)
        target.insert(to, fullRes, std::move(image), isPreview);
}

void RamImageCache::clearOriginalResolutionEntries()
{
    // Collected first, because removeItem may erase the map entry that the loop is standing on.
    std::vector<List::iterator> doomed;
    for (auto& [id, entry] : m_entries)
        for (auto item : entry.items)
            if (item->size == entry.fullRes)
                doomed.push_back(item);
    for (auto item : doomed)
        removeItem(item);
}

bool RamImageCache::isPreviewEntry(const ULID& id) const
{
    auto found = m_entries.find(id);
    return found != m_entries.end() && found->second.isPreview;
}

} // namespace quillo
