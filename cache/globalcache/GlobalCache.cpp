/*
 * Gives file URLs lasting ids and uses those ids to reach metadata and thumbnails in an
 * ImageCache. m_entries and m_urlsById are two directions of one mapping and must change together,
 * which createEntry and dropNode take care of. ctx() opens the cache and reads the saved map on
 * first use, so it has to run before either map is consulted. getNode is the usual way in: it
 * stamps the access order and nudges the delayed save, which later trims and writes the map. After
 * dispose() the object can no longer be used, and ctx() asserts that.
 */
#include "cache/globalcache/GlobalCache.h"

#include <algorithm>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "cache/globalcache/IdMap.h"
#include "cache/metadataio/StorageFileInfo.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/DelayedAction.h"
#include "core/runtime/Task.h"
#include "filesystem/metadata/MetadataTime.h"

namespace quillo {
namespace {

constexpr LogChannel globalCacheLog{"bramo.cache.globalcache"};

} // namespace

GlobalCache::GlobalCache(std::filesystem::path directory, unsigned loadWorkers)
    : m_path(std::move(directory)), m_loadWorkers(loadWorkers)
{
    // The callback holds a bare this, so dispose() has to shut the action down before the object
    // goes away.
    m_saveAction = delayedAction(std::chrono::seconds(5), [this] { save(); });
    m_saveAction->maxDelay(std::chrono::seconds(60));
}

GlobalCache::~GlobalCache()
{
    if (!m_disposed)
        dispose();
}

// m_cache doubles as the mark that the cache is open, so later calls return at once. With an empty
// path nothing is read and both maps start empty.
void GlobalCache::ctx()
{
    QUILLO_ASSERT(!m_disposed, "Accessing GlobalCache.ctx after already disposed");
    if (m_cache)
        return;
    const bool existed = !m_path.empty() && std::filesystem::exists(m_path);
    m_cache = std::make_unique<ImageCache>(m_path, nullptr, m_loadWorkers);
    if (m_path.empty())
        return;
    if (existed) {
        try {
            m_cache->preloadMetadata();
        } catch (const std::exception& error) {
            globalCacheLog.warn("Failed to preload metadata for global cache: {}", error.what());
        }
    }
    std::vector<IdMapItem> items;
    std::error_code missing;
    // Only a definite absence counts as a first start. If the check itself fails, the read is
    // still tried and its error is logged.
    if (!std::filesystem::exists(m_path / mapFileName, missing) && !missing) {
        globalCacheLog.info("No global cache map yet, starting empty");
    } else {
        try {
            items = readIdMap(m_path / mapFileName);
        } catch (const std::exception& error) {
            globalCacheLog.error("Failed to load global cache map: {}", error.what());
        }
    }
    // A map that could not be read leaves this set empty, and the cleanup at the end then drops
    // every id the cache lists.
    std::unordered_set<ULID> known;
    std::size_t index = 0;
    for (auto& item : items) {
        // Pauses at items 1000, 2000 and so on; a map of 2,500 items pauses twice.
        if (++index % 1000 == 0)
            sleepUninterruptible(std::chrono::milliseconds(1));
        try {
            URLNode url = parseURLNode(item.url);
            known.insert(item.nodeID);
            if (m_entries.contains(url) || m_urlsById.contains(item.nodeID))
                throw std::runtime_error("URL or id already taken");
            // Items come least recently used first and each takes the next counter value, so the
            // file order becomes the access order again. isNew is false because reading the map is
            // no change that needs saving.
            createEntry(url, item.nodeID, std::move(item.caption), false);
        } catch (const std::exception& error) {
            globalCacheLog.error("Failed to recreate cached global cache node {}: {}", item.url, error.what());
        }
    }
    // Cached data of files the map does not know is dropped.
    std::vector<ULID> ids = m_cache->getAllIDs();
    for (int i = 0; i < 2; ++i)
        if (auto* store = m_cache->thumbnailStore(i))
            for (const auto& id : store->getAllIDs())
                ids.push_back(id);
    for (const auto& id : ids)
        if (!known.contains(id))
            m_cache->drop(id);
}

ImageCache& GlobalCache::imageCache()
{
    ctx();
    return *m_cache;
}

// The pointer stays valid while other entries are added, since unordered_map keeps its elements in
// place, but not once this entry is erased.
GlobalCache::FileEntry* GlobalCache::stamp(URLNode url)
{
    auto found = m_entries.find(url);
    if (found == m_entries.end())
        return nullptr;
    found->second.lastAccess = m_accessCounter++;
    m_saveAction->nudge();
    return &found->second;
}

ULID GlobalCache::createEntry(URLNode url, const ULID& id, std::string caption, bool isNew)
{
    ULID nodeId = id.isEmpty() ? ULID::generate() : id;
    auto& entry = m_entries[url];
    // An overwritten entry gives up its old id first, or m_urlsById would keep an id leading to a
    // URL that now has another one.
    if (!entry.id.isEmpty())
        m_urlsById.erase(entry.id);
    entry = {nodeId, std::move(caption), m_accessCounter++, {}};
    m_urlsById[nodeId] = url;
    if (isNew)
        m_saveAction->nudge();
    return nodeId;
}

ULID GlobalCache::getNode(URLNode url, bool create)
{
    ctx();
    // A known file is answered without asking the disk, so the returned id does not prove that the
    // file still exists.
    if (FileEntry* entry = stamp(url))
        return entry->id;
    if (!create)
        return {};
    auto info = storageFileInfo(url);
    if (!info || !info->isFile)
        throw std::runtime_error("File not found: " + url.toString());
    // Another task may have made it while the disk was asked.
    if (auto found = m_entries.find(url); found != m_entries.end())
        return found->second.id;
    return createEntry(url, {}, {}, true);
}

// Uses m_cache directly, so ctx() must have run before; in loadExtendedMetadata the getNode call
// sees to that.
void GlobalCache::precache(URLNode url, const ULID& id)
{
    // Reading the metadata fills the weak checksum and weak image id.
    m_cache->loadMetadata(id, [url] { return url; });
}

Metadata GlobalCache::loadMetadata(URLNode url)
{
    ULID id = getNode(url, true);
    return m_cache->loadMetadata(id, [url] { return url; });
}

ExtendedMetadataFields GlobalCache::loadExtendedMetadata(URLNode url)
{
    ULID id = getNode(url, true);
    precache(url, id);
    return m_cache->loadExtendedMetadata(id, [url] { return url; });
}

std::filesystem::path GlobalCache::sidecarPathOf(const std::filesystem::path& file)
{
    // Only the last dot counts: "a.b.jpg" gives "a.b.xmp", while "README", which has no dot, gives
    // "README.xmp".
    std::string name = file.filename().string();
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        name += ".xmp";
    else
        name = name.substr(0, dot) + ".xmp";
    return file.parent_path() / name;
}

URLNode GlobalCache::getXMPSidecar(URLNode url, bool lookAgain)
{
    ctx();
    auto found = m_entries.find(url);
    // Without lookAgain the answer is what an earlier look stored. An unknown file yields an empty
    // URL and gets no entry.
    if (!lookAgain)
        return found == m_entries.end() ? URLNode{} : found->second.sidecar;
    try {
        if (url.schema() != "file")
            return {};
        URLNode sidecar = urlNode(sidecarPathOf(url.toNativePath()));
        auto info = storageFileInfo(sidecar);
        if (!info || !info->isFile) {
            if (found != m_entries.end())
                found->second.sidecar = {};
            return {};
        }
        // Both files get entries, so the sidecar's metadata is cached under an id of its own. If
        // the main file is neither known nor on disk, getNode throws and the catch below answers
        // with no sidecar.
        getNode(url, true);
        getNode(sidecar, true);
        m_entries[url].sidecar = sidecar;
        return sidecar;
    } catch (const std::exception& error) {
        globalCacheLog.debug("Failed to determine XMP sidecar existence: {}", error.what());
        if (auto again = m_entries.find(url); again != m_entries.end())
            again->second.sidecar = {};
        return {};
    }
}

Metadata GlobalCache::loadMetadataWithSidecar(URLNode url)
{
    Metadata metadata = loadMetadata(url);
    URLNode sidecar = getXMPSidecar(url, false);
    if (!sidecar)
        return metadata;
    // The remembered sidecar may have been deleted since it was found, so the disk is asked before
    // its cached metadata is merged.
    auto info = storageFileInfo(sidecar);
    if (!info || !info->isFile) {
        m_entries[url].sidecar = {};
        return metadata;
    }
    mergeXMPMetadata(metadata, loadMetadata(sidecar));
    return metadata;
}

void GlobalCache::checkForModifications(URLNode url, bool force)
{
    ULID id;
    try {
        // Throws for a file that is neither known nor on disk; there is no entry to check then.
        id = getNode(url, true);
    } catch (const std::exception&) {
        return;
    }
    try {
        auto info = storageFileInfo(url);
        // A known file can get here after it was deleted, because getNode does not look at the
        // disk for known files.
        if (!info) {
            dropNode(url);
            return;
        }
        if (info->isDirectory)
            return;
        Metadata metadata = m_cache->getMetadata(id);
        bool changed = force;
        if (metadata.empty()) {
            metadata = m_cache->loadMetadata(id, [url] { return url; });
            if (metadata.empty())
                return;
            changed = true;
        }
        // Time and size are compared for file URLs only. With other schemes a reload needs force
        // or metadata that was still empty.
        if (url.schema() == "file" &&
            (stdTimeOf(info->timeModified) != metadata.modifiedStdTime || info->size != metadata.fileSize))
            changed = true;
        if (changed) {
            m_cache->dropThumbnails(id);
            m_cache->reloadMetadata(id, url);
        }
    } catch (const std::exception& error) {
        globalCacheLog.warn("Failed to check global cache entry for changes ({}): {}", url.toString(), error.what());
    }
}

void GlobalCache::dropNode(URLNode url)
{
    ctx();
    auto found = m_entries.find(url);
    if (found == m_entries.end())
        return;
    // Copied before the erase destroys the entry, because the cache is told last.
    ULID id = found->second.id;
    m_urlsById.erase(id);
    m_entries.erase(found);
    m_cache->drop(id);
}

void GlobalCache::save()
{
    // Before the first ctx() the entries are empty, and writing them would replace the saved map
    // with an empty one.
    if (m_path.empty() || !m_cache)
        return;
    try {
        struct Item {
            URLNode url;
            std::uint64_t lastAccess;
        };
        // The URLs are copied out because dropNode erases from m_entries, which must not happen
        // while that map is being iterated.
        std::vector<Item> order;
        order.reserve(m_entries.size());
        for (const auto& [url, entry] : m_entries)
            order.push_back({url, entry.lastAccess});
        std::sort(order.begin(), order.end(), [](const Item& a, const Item& b) { return a.lastAccess < b.lastAccess; });
        // With a limit of 50,000 and 50,003 entries the excess is 3, so the three entries with the
        // lowest lastAccess are dropped. The comparison keeps the unsigned subtraction from
        // wrapping when there are fewer.
        std::size_t excess = order.size() > m_maxItemCount ? order.size() - m_maxItemCount : 0;
        for (std::size_t i = 0; i < excess; ++i)
            dropNode(order[i].url);
        std::vector<IdMapItem> items;
        items.reserve(order.size() - excess);
        for (std::size_t i = excess; i < order.size(); ++i) {
            const FileEntry& entry = m_entries.at(order[i].url);
            items.push_back({order[i].url.toString(), entry.id, entry.caption});
        }
        writeIdMap(m_path / mapFileName, items);
    } catch (const std::exception& error) {
        globalCacheLog.error("Failed to save global cache map: {}", error.what());
    }
}

std::size_t GlobalCache::itemCount()
{
    ctx();
    return m_entries.size();
}

void GlobalCache::dispose()
{
    ctx();
    try {
        // A waiting save has to run now, while the cache and the entries still exist; save() does
        // nothing once m_cache is reset.
        if (m_saveAction->pending())
            m_saveAction->execute();
    } catch (const std::exception& error) {
        globalCacheLog.error("Failed to invoke save action while shutting down global cache: {}", error.what());
    }
    m_saveAction->shutdown();
    try {
        // Orders ids by lower-cased URL, so files of one folder come close together. Ids without a
        // URL go last, and equal texts fall back to the id, which keeps the order strict.
        auto less = [this](const ULID& a, const ULID& b) {
            auto ua = m_urlsById.find(a), ub = m_urlsById.find(b);
            bool ha = ua != m_urlsById.end(), hb = ub != m_urlsById.end();
            if (ha != hb)
                return ha;
            if (ha) {
                auto pa = ua->second.toString(), pb = ub->second.toString();
                std::transform(pa.begin(), pa.end(), pa.begin(), ::tolower);
                std::transform(pb.begin(), pb.end(), pb.begin(), ::tolower);
                if (pa != pb)
                    return pa < pb;
            }
            return a < b;
        };
        // The score is measured against the same order that defragment gets. Both look URLs up
        // through the comparator, so this must come before m_urlsById is cleared.
        if (m_cache->computeFragmentationScore(less) > 0.2)
            m_cache->defragment(less);
    } catch (const std::exception& error) {
        globalCacheLog.error("Failed to defragment global cache: {}", error.what());
    }
    m_cache->shutdown();
    m_cache.reset();
    m_entries.clear();
    m_urlsById.clear();
    m_disposed = true;
}

} // namespace quillo
