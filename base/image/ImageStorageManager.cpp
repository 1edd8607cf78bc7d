/*
 * Tracks which storages hold each registered tile's pixels. The table owns one primary storage per
 * tile and refers to the others weakly; those are kept alive by a cache with a cost limit, so they
 * can vanish between calls, while the primary stays until it is replaced or its tile unregistered.
 * The free functions take the global lock for one manager call at a time and convert pixels
 * outside it. Storages given up under the lock go into a DelayedStorageRelease, declared before
 * the lock is taken, so that their destructors run after it is released.
 */
#include "base/image/ImageStorageManager.h"

#include <atomic>

#include <fmt/format.h>

#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.imagestoragemanager");

std::atomic<ImageStorageManager*> g_manager{nullptr};
std::atomic<std::int64_t> g_longestLockHold{0};

} // namespace

void DelayedStorageRelease::put(CountedRef<BaseImageStorage> storage)
{
    if (!m_storage)
        m_storage = std::move(storage);
    else
        m_additionalStorages.push_back(std::move(storage));
}

ImageStorageManager::ImageStorageManager(double maxSecondaryCosts)
{
    m_secondaryStorages.initialize(maxSecondaryCosts, [](const CacheKey&, const CountedRef<BaseImageStorage>& storage) {
        return computeCosts(*storage);
    });
}

// Pixel bytes without row padding: a two-dimensional 256 x 256 storage with 4-byte pixels costs
// 262144. A negative size counts as 0. Both the cache limit and m_primaryCosts are in this unit.
double ImageStorageManager::computeCosts(const BaseImageStorage& storage)
{
    const int dimension = storage.dimension();
    QUILLO_ASSERT(dimension == 2 || dimension == 3, "Costs of a storage that is no image storage");
    const Vector3i size = storage.size3D();
    std::uint64_t bytes = pixelSize(storage.internalFormat());
    for (int i = 0; i < dimension; ++i)
        bytes *= static_cast<std::uint64_t>(std::max(size[i], 0));
    return static_cast<double>(bytes);
}

ImageStorageManager::TileData& ImageStorageManager::tileData(const BaseImageTile& tile)
{
    auto found = m_tiles.find(&tile);
    QUILLO_ASSERT(found != m_tiles.end(), "Image tile is not registered");
    return found->second;
}

void ImageStorageManager::checkStorage(const BaseImageTile& tile, const BaseImageStorage& storage) const
{
    const Vector3i tileSize = tile.size3D();
    const Vector3i storageSize = storage.size3D();
    // The third components are left out for two dimensions, because a tile reports 0 there and its
    // storage 1.
    const bool matches = static_cast<std::uint64_t>(storage.dimension()) == tile.dimension()
                         && (tile.dimension() == 2 ? tileSize.xy() == storageSize.xy() : tileSize == storageSize);
    QUILLO_ASSERT(matches, "Image storage does not match its tile's dimension and size");
}

void ImageStorageManager::registerTile(const BaseImageTile& tile, CountedRef<BaseImageStorage> storage)
{
    QUILLO_ASSERT(!m_tiles.contains(&tile), "Registering already registered image tile");
    QUILLO_ASSERT(storage, "Registering image tile without storage");
    m_primaryCosts += computeCosts(*storage);
    m_tiles.emplace(&tile, TileData{std::move(storage), {}});
}

// Tiles are keyed by address, so this has to happen before the tile's memory is reused; a new tile
// at that address would fail registerTile's assertion.
void ImageStorageManager::unregisterTile(const BaseImageTile& tile, DelayedStorageRelease& release)
{
    QUILLO_ASSERT(m_tiles.contains(&tile), "Attempt to unregister unregistered image tile");
    // Needs the tile's table entry, so it comes before the erase.
    dropSecondary(tile, release);
    auto found = m_tiles.find(&tile);
    m_primaryCosts -= computeCosts(*found->second.primary);
    release.put(std::move(found->second.primary));
    m_tiles.erase(found);
}

void ImageStorageManager::cacheStorage(const BaseImageTile& tile, const CountedRef<BaseImageStorage>& storage,
                                       DelayedStorageRelease& release)
{
    // Whatever the insertion pushes out, possibly from other tiles, goes into release instead of
    // dying under the lock. The handler refers to the caller's release, so the connection must be
    // cut on both ways out.
    Connection evicted = m_secondaryStorages.itemEvictSignal().connect(
        [&release](const CacheKey&, CountedRef<BaseImageStorage>* value) { release.put(*value); });
    try {
        m_secondaryStorages.insert(CacheKey{&tile, storage->typeID()}, storage);
    } catch (...) {
        evicted.disconnect();
        throw;
    }
    evicted.disconnect();
}

void ImageStorageManager::insertStorage(const BaseImageTile& tile, const CountedRef<BaseImageStorage>& storage,
                                        DelayedStorageRelease& release)
{
    // The list entry is weak; the cache entry made next keeps the storage alive once the caller
    // lets go.
    tileData(tile).secondary.emplace_back(storage);
    cacheStorage(tile, storage, release);
}

// Makes storage the primary and turns the old primary into a secondary. With X primary and Y
// secondary, making Y primary gives the list [Y, X]; the filter drops Y, so it is no longer cached
// as well, and X stays and is cached. The list thus keeps no entry of the primary's class.
void ImageStorageManager::makePrimary(const BaseImageTile& tile, const CountedRef<BaseImageStorage>& storage,
                                      DelayedStorageRelease& release)
{
    TileData& data = tileData(tile);
    if (data.primary == storage)
        return;
    QUILLO_ASSERT(storage->canReadPixels(), "Cannont make a storage primary that has no read-back support");
    CountedRef<BaseImageStorage> old = data.primary;
    m_primaryCosts += computeCosts(*storage) - computeCosts(*old);
    release.put(old);
    data.primary = storage;
    data.secondary.emplace_back(old);
    const std::string_view typeID = storage->typeID();
    filterSecondaryStorages(
        tile, [&](const CountedRef<BaseImageStorage>& secondary) { return secondary->typeID() != typeID; }, release);
    // An old primary of the new one's class has just left the list as well.
    if (old->typeID() != typeID)
        cacheStorage(tile, old, release);
}

void ImageStorageManager::dropSecondary(const BaseImageTile& tile, DelayedStorageRelease& release)
{
    filterSecondaryStorages(tile, [](const CountedRef<BaseImageStorage>&) { return false; }, release);
}

// Visits the live secondary storages, removes those the callback refuses from list and cache, and
// sweeps out entries whose storage is gone. The callback must not change the tile's list, which is
// why callers note a candidate and promote it after the pass.
void ImageStorageManager::filterSecondaryStorages(
    const BaseImageTile& tile, const std::function<bool(const CountedRef<BaseImageStorage>&)>& callback,
    DelayedStorageRelease& release)
{
    auto& secondary = tileData(tile).secondary;
    std::size_t i = 0;
    while (i < secondary.size()) {
        CountedRef<BaseImageStorage> storage = secondary[i].lock();
        bool keep = false;
        if (storage) {
            checkStorage(tile, *storage);
            keep = callback(storage);
            if (!keep)
                m_secondaryStorages.remove(CacheKey{&tile, storage->typeID()});
            // Not destroyed here even when this was the last reference.
            release.put(std::move(storage));
        }
        if (keep) {
            ++i;
        } else {
            // Removal moves the last entry into the gap, so order is not kept and i stays put to
            // visit the moved entry: dropping A from [A, B, C] leaves [C, B] and looks at C next.
            // The test avoids moving an entry onto itself.
            if (i + 1 != secondary.size())
                secondary[i] = std::move(secondary.back());
            secondary.pop_back();
        }
    }
}

// Finds a storage of the class without converting; empty when there is none. Either flag makes a
// secondary match the primary, so a match without read-back then fails makePrimary's assertion.
CountedRef<BaseImageStorage> ImageStorageManager::getExistingStorage(const BaseImageTile& tile,
                                                                     std::string_view typeID, bool touch,
                                                                     bool clearOthers, DelayedStorageRelease& release)
{
    TileData& data = tileData(tile);
    if (data.primary->typeID() == typeID) {
        if (clearOthers)
            dropSecondary(tile, release);
        return data.primary;
    }
    CountedRef<BaseImageStorage> candidate;
    filterSecondaryStorages(
        tile,
        [&](const CountedRef<BaseImageStorage>& storage) {
            if (storage->typeID() == typeID)
                candidate = storage;
            return true;
        },
        release);
    if (candidate) {
        if (clearOthers) {
            // Promotion comes first: it turns the old primary into a secondary, which
            // dropSecondary then removes. The other way round, the old primary would stay in the
            // list.
            makePrimary(tile, candidate, release);
            dropSecondary(tile, release);
        } else if (touch) {
            makePrimary(tile, candidate, release);
        }
    }
    return candidate;
}

CountedRef<BaseImageStorage> ImageStorageManager::getExistingStorage(const BaseImageTile& tile, int dimension,
                                                                     DelayedStorageRelease& release)
{
    TileData& data = tileData(tile);
    if (data.primary->dimension() == dimension)
        return data.primary;
    CountedRef<BaseImageStorage> found;
    filterSecondaryStorages(
        tile,
        [&](const CountedRef<BaseImageStorage>& storage) {
            if (!found && storage->dimension() == dimension)
                found = storage;
            return true;
        },
        release);
    return found;
}

// A result of type storage is ready for use; addStorage means that the caller has to convert the
// returned source and add the outcome.
ImageStorageManager::GetStorageResult ImageStorageManager::getStorage(const BaseImageTile& tile,
                                                                      std::string_view typeID, bool touch,
                                                                      DelayedStorageRelease& release)
{
    if (auto existing = getExistingStorage(tile, typeID, touch, false, release))
        return {GetStorageResultType::storage, existing};
    CountedRef<const BaseImageStorage> source;
    enumerateStorages(
        tile,
        [&](const CountedRef<const BaseImageStorage>& storage) {
            // The primary comes first and stays the source unless it cannot be read back and a
            // secondary can, or a buffer storage turns up.
            if (!source)
                source = storage;
            else if (!source->canReadPixels() && storage->canReadPixels())
                source = storage;
            else if (storage->typeID() == BufferImageStorage2D::staticTypeID()
                     || storage->typeID() == BufferImageStorage3D::staticTypeID())
                source = storage;
        },
        release);
    QUILLO_ASSERT(source, "No data for tile");
    return {GetStorageResultType::addStorage, source};
}

CountedRef<BaseImageStorage> ImageStorageManager::addStorage(const BaseImageTile& tile, std::string_view typeID,
                                                             const CountedRef<BaseImageStorage>& storage,
                                                             bool makePrimary, bool clearOthers,
                                                             DelayedStorageRelease& release)
{
    // Looked up again because another thread may have added this class while the caller converted
    // without the lock. The earlier storage wins, and the caller's is dropped.
    if (auto existing = getExistingStorage(tile, typeID, makePrimary, clearOthers, release))
        return existing;
    insertStorage(tile, storage, release);
    if (makePrimary)
        this->makePrimary(tile, storage, release);
    if (clearOthers)
        dropSecondary(tile, release);
    return storage;
}

// For writing: the match becomes the tile's only storage, since the pixels of any other would be
// out of date after the write.
CountedRef<BaseImageStorage> ImageStorageManager::getStorageTarget(const BaseImageTile& tile,
                                                                   std::string_view typeID,
                                                                   DelayedStorageRelease& release)
{
    auto result = getExistingStorage(tile, typeID, false, true, release);
    if (result) {
        const TileData& data = tileData(tile);
        QUILLO_ASSERT(data.primary == result, "Storage target is not the primary storage");
        QUILLO_ASSERT(data.secondary.empty(), "Storage target has secondary storages");
    }
    return result;
}

CountedRef<BaseImageStorage> ImageStorageManager::getAnyStorageTarget(const BaseImageTile* tile, int dimension,
                                                                      DelayedStorageRelease& release)
{
    QUILLO_ASSERT(tile, "Attempt to get storage target for null tile");
    QUILLO_ASSERT(m_tiles.contains(tile), "Image tile not in map!?");
    TileData& data = tileData(*tile);
    if (data.primary->canReadPixels()) {
        dropSecondary(*tile, release);
        return data.primary;
    }
    const std::string_view bufferType =
        dimension == 2 ? BufferImageStorage2D::staticTypeID() : BufferImageStorage3D::staticTypeID();
    CountedRef<BaseImageStorage> buffered;
    CountedRef<BaseImageStorage> readable;
    filterSecondaryStorages(
        *tile,
        [&](const CountedRef<BaseImageStorage>& storage) {
            if (storage->typeID() == bufferType)
                buffered = storage;
            else if (storage->canReadPixels())
                readable = storage;
            return true;
        },
        release);
    CountedRef<BaseImageStorage> choice = readable ? readable : buffered;
    QUILLO_ASSERT(choice, "No storage with read back support for tile!?");
    makePrimary(*tile, choice, release);
    dropSecondary(*tile, release);
    return data.primary;
}

// The free function of the same name holds the lock throughout, so a slow callback there blocks
// other threads.
void ImageStorageManager::enumerateStorages(
    const BaseImageTile& tile, const std::function<void(const CountedRef<const BaseImageStorage>&)>& callback,
    DelayedStorageRelease& release)
{
    callback(tileData(tile).primary);
    filterSecondaryStorages(
        tile,
        [&](const CountedRef<BaseImageStorage>& storage) {
            callback(storage);
            return true;
        },
        release);
}

// Also counts entries whose storage is already gone, until the next pass sweeps them out; 0 for an
// unregistered tile.
std::size_t ImageStorageManager::secondaryEntries(const BaseImageTile& tile) const
{
    auto found = m_tiles.find(&tile);
    return found == m_tiles.end() ? 0 : found->second.secondary.size();
}

ImageStorageManagerLock::ImageStorageManagerLock(ImageStorageManager& manager)
    : m_manager(manager), m_lock(manager.mutex()), m_since(std::chrono::steady_clock::now())
{
}

ImageStorageManagerLock::~ImageStorageManagerLock()
{
    const std::int64_t held = (std::chrono::steady_clock::now() - m_since).count();
    std::int64_t longest = g_longestLockHold.load(std::memory_order_relaxed);
    // A failed exchange reloads longest, so the next round compares against the latest value. With
    // held 500 and longest 300, a reset to 0 in between makes the exchange fail, and the next
    // round stores 500.
    while (held > longest && !g_longestLockHold.compare_exchange_weak(longest, held, std::memory_order_relaxed)) {
    }
}

ImageStorageManagerLock imageStorageManager()
{
    ImageStorageManager* manager = g_manager.load(std::memory_order_acquire);
    if (!manager) {
        auto* created = new ImageStorageManager();
        // Threads may race to create the manager, and one exchange succeeds. A failed one writes
        // the winner into manager, so the loser deletes its own and uses that.
        if (g_manager.compare_exchange_strong(manager, created, std::memory_order_acq_rel))
            manager = created;
        else
            delete created;
    }
    // The returned object holds the mutex; used as a temporary, as in the functions below, it does
    // so until the calling expression ends.
    return ImageStorageManagerLock(*manager);
}

std::chrono::nanoseconds longestImageStorageManagerLockHold()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::duration(g_longestLockHold.load(std::memory_order_relaxed)));
}

void resetImageStorageManagerLockHold() { g_longestLockHold.store(0, std::memory_order_relaxed); }

void registerTile(const BaseImageTile& tile, CountedRef<BaseImageStorage> storage)
{
    imageStorageManager()->registerTile(tile, std::move(storage));
}

void unregisterTile(const BaseImageTile& tile)
{
    DelayedStorageRelease release;
    imageStorageManager()->unregisterTile(tile, release);
}

// Looks up, converts and adds in three steps, with the lock held only in the first and last.
// found.storage keeps the source alive in between, even if the tile drops it.
CountedRef<const BaseImageStorage> getStorage(const BaseImageTile& tile, const ImageStorageClass& storageClass,
                                              bool touch)
{
    DelayedStorageRelease release;
    ImageStorageManager::GetStorageResult found = imageStorageManager()->getStorage(tile, storageClass.typeID, touch,
                                                                                    release);
    if (found.type != ImageStorageManager::GetStorageResultType::addStorage)
        return found.storage;
    CountedRef<BaseImageStorage> converted;
    try {
        converted = storageClass.convert(found.storage);
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, fmt::format("Failed to create {} image storage for reading", storageClass.typeID),
                       error);
        // A failed conversion adds nothing to the tile, so a later call tries again.
        return {};
    }
    return imageStorageManager()->addStorage(tile, storageClass.typeID, converted, touch, false, release);
}

CountedRef<BaseImageStorage> getStorageTarget(const BaseImageTile& tile, const ImageStorageClass& storageClass)
{
    DelayedStorageRelease release;
    // The lock ends with this initialiser, so getStorage below can take it again.
    if (auto target = imageStorageManager()->getStorageTarget(tile, storageClass.typeID, release))
        return target;
    if (!getStorage(tile, storageClass, true))
        return {};
    // Drops the other storages. The lock was free in between, so another thread may have replaced
    // the storage; the result is then empty.
    return imageStorageManager()->getStorageTarget(tile, storageClass.typeID, release);
}

CountedRef<BaseImageStorage> getAnyStorageTarget(const BaseImageTile* tile, int dimension)
{
    DelayedStorageRelease release;
    return imageStorageManager()->getAnyStorageTarget(tile, dimension, release);
}

// Does not convert, so the result is empty when no live storage has this dimension.
CountedRef<const BaseImageStorage> getAnyStorage(const BaseImageTile& tile, int dimension)
{
    DelayedStorageRelease release;
    return imageStorageManager()->getExistingStorage(tile, dimension, release);
}

void enumerateStorages(const BaseImageTile& tile,
                       const std::function<void(const CountedRef<const BaseImageStorage>&)>& callback)
{
    DelayedStorageRelease release;
    imageStorageManager()->enumerateStorages(tile, callback, release);
}

} // namespace quillo
