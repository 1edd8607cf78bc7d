#pragma once
// The process-wide record of which storages hold the pixels of each live
// tile: one primary storage per tile, held strongly, and secondary copies in
// other storage classes, held weakly and kept alive by a least-recently-
// inserted cache bounded by their pixel bytes. All bookkeeping happens under
// one lock; pixel conversions and the destruction of storages given up
// happen after it is released.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/containers/LruCache.h"
#include "base/image/BufferImageStorage.h"
#include "base/image/ImageStorage.h"
#include "core/runtime/Task.h"

namespace quillo {

// How the manager names a storage class and makes one from another storage.
struct ImageStorageClass {
    std::string_view typeID;
    // Throws when the source cannot be converted.
    CountedRef<BaseImageStorage> (*convert)(const CountedRef<const BaseImageStorage>& source);
};

template <class T>
const ImageStorageClass& imageStorageClassOf()
{
    static const ImageStorageClass storageClass{
        T::staticTypeID(), [](const CountedRef<const BaseImageStorage>& source) -> CountedRef<BaseImageStorage> {
            return CountedRef<T>::create(source);
        }};
    return storageClass;
}

// Collects the references a locked step gives up; released with the record,
// after the lock.
class DelayedStorageRelease {
public:
    DelayedStorageRelease() = default;
    DelayedStorageRelease(const DelayedStorageRelease&) = delete;
    DelayedStorageRelease& operator=(const DelayedStorageRelease&) = delete;

    void put(CountedRef<BaseImageStorage> storage);
    std::size_t size() const { return (m_storage ? 1 : 0) + m_additionalStorages.size(); }

private:
    CountedRef<BaseImageStorage> m_storage;
    std::vector<CountedRef<BaseImageStorage>> m_additionalStorages;
};

class ImageStorageManager {
public:
    static constexpr double defaultMaxSecondaryCosts = 134217728.0;

    explicit ImageStorageManager(double maxSecondaryCosts = defaultMaxSecondaryCosts);
    ImageStorageManager(const ImageStorageManager&) = delete;
    ImageStorageManager& operator=(const ImageStorageManager&) = delete;

    // Pixel bytes of a 2D or 3D storage, counted in 64 bits.
    static double computeCosts(const BaseImageStorage& storage);

    enum class GetStorageResultType { noData = 0, storage = 1, addStorage = 2 };
    struct GetStorageResult {
        GetStorageResultType type = GetStorageResultType::noData;
        // The storage found, or the one to convert from.
        CountedRef<const BaseImageStorage> storage;
    };

    // The locked steps: callers hold the manager's lock (imageStorageManager()).
    void registerTile(const BaseImageTile& tile, CountedRef<BaseImageStorage> storage);
    void unregisterTile(const BaseImageTile& tile, DelayedStorageRelease& release);
    void insertStorage(const BaseImageTile& tile, const CountedRef<BaseImageStorage>& storage,
                       DelayedStorageRelease& release);
    void makePrimary(const BaseImageTile& tile, const CountedRef<BaseImageStorage>& storage,
                     DelayedStorageRelease& release);
    void dropSecondary(const BaseImageTile& tile, DelayedStorageRelease& release);
    // Visits the live secondaries; a callback result of false removes the
    // storage from the tile (and from the cache). Dead entries are purged.
    void filterSecondaryStorages(const BaseImageTile& tile,
                                 const std::function<bool(const CountedRef<BaseImageStorage>&)>& callback,
                                 DelayedStorageRelease& release);
    CountedRef<BaseImageStorage> getExistingStorage(const BaseImageTile& tile, std::string_view typeID, bool touch,
                                                    bool clearOthers, DelayedStorageRelease& release);
    // The primary when it has the dimension, else the first live secondary that has it.
    CountedRef<BaseImageStorage> getExistingStorage(const BaseImageTile& tile, int dimension,
                                                    DelayedStorageRelease& release);
    GetStorageResult getStorage(const BaseImageTile& tile, std::string_view typeID, bool touch,
                                DelayedStorageRelease& release);
    CountedRef<BaseImageStorage> addStorage(const BaseImageTile& tile, std::string_view typeID,
                                            const CountedRef<BaseImageStorage>& storage, bool makePrimary,
                                            bool clearOthers, DelayedStorageRelease& release);
    CountedRef<BaseImageStorage> getStorageTarget(const BaseImageTile& tile, std::string_view typeID,
                                                  DelayedStorageRelease& release);
    CountedRef<BaseImageStorage> getAnyStorageTarget(const BaseImageTile* tile, int dimension,
                                                     DelayedStorageRelease& release);
    // The primary first, then every live secondary.
    void enumerateStorages(const BaseImageTile& tile,
                           const std::function<void(const CountedRef<const BaseImageStorage>&)>& callback,
                           DelayedStorageRelease& release);

    // Inspection.
    double primaryCosts() const { return m_primaryCosts; }
    double secondaryCosts() const { return m_secondaryStorages.costs(); }
    bool isRegistered(const BaseImageTile& tile) const { return m_tiles.contains(&tile); }
    bool isCached(const BaseImageTile& tile, std::string_view typeID) const
    {
        return m_secondaryStorages.contains(CacheKey{&tile, typeID});
    }
    // Entries of the tile's secondary list, dead ones included.
    std::size_t secondaryEntries(const BaseImageTile& tile) const;

    std::mutex& mutex() { return m_mutex; }

private:
    struct TileData {
        CountedRef<BaseImageStorage> primary;
        std::vector<CountedWeakRef<BaseImageStorage>> secondary;
    };
    struct TileHash {
        std::size_t operator()(const BaseImageTile* tile) const noexcept
        {
            return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(tile) * 11357u);
        }
    };
    struct CacheKey {
        const BaseImageTile* tile;
        std::string_view storageType;
        friend bool operator==(const CacheKey&, const CacheKey&) = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey& key) const noexcept
        {
            return TileHash{}(key.tile) * 33u + std::hash<std::string_view>{}(key.storageType);
        }
    };

    TileData& tileData(const BaseImageTile& tile);
    void checkStorage(const BaseImageTile& tile, const BaseImageStorage& storage) const;
    void cacheStorage(const BaseImageTile& tile, const CountedRef<BaseImageStorage>& storage,
                      DelayedStorageRelease& release);

    std::mutex m_mutex;
    LRUCache<CacheKey, CountedRef<BaseImageStorage>, CacheKeyHash> m_secondaryStorages;
    std::unordered_map<const BaseImageTile*, TileData, TileHash> m_tiles;
    double m_primaryCosts = 0.0;
};

// Holds the manager's lock; the calling task may not switch meanwhile.
// Measures how long the lock was held.
class ImageStorageManagerLock {
public:
    explicit ImageStorageManagerLock(ImageStorageManager& manager);
    ~ImageStorageManagerLock();
    ImageStorageManagerLock(const ImageStorageManagerLock&) = delete;
    ImageStorageManagerLock& operator=(const ImageStorageManagerLock&) = delete;

    ImageStorageManager* operator->() const { return &m_manager; }
    ImageStorageManager& operator*() const { return m_manager; }

private:
    ImageStorageManager& m_manager;
    std::unique_lock<std::mutex> m_lock;
    YieldLock m_noSwitch;
    std::chrono::steady_clock::time_point m_since;
};

// The one manager of the process, made on first use, locked.
ImageStorageManagerLock imageStorageManager();

// The longest time any holder kept the manager's lock, since the last reset.
std::chrono::nanoseconds longestImageStorageManagerLockHold();
void resetImageStorageManagerLockHold();

// The functions through which tiles reach their storages; any thread.
void registerTile(const BaseImageTile& tile, CountedRef<BaseImageStorage> storage);
void unregisterTile(const BaseImageTile& tile);

// A storage of the class for reading, converted from another storage of the
// tile when it has none; with "touch" it becomes the primary. Empty when the
// conversion failed (logged).
CountedRef<const BaseImageStorage> getStorage(const BaseImageTile& tile, const ImageStorageClass& storageClass,
                                              bool touch);
// A storage of the class to write into; afterwards the tile's only storage.
CountedRef<BaseImageStorage> getStorageTarget(const BaseImageTile& tile, const ImageStorageClass& storageClass);
// The tile's readable storage of whatever class, made its only storage.
CountedRef<BaseImageStorage> getAnyStorageTarget(const BaseImageTile* tile, int dimension);
CountedRef<const BaseImageStorage> getAnyStorage(const BaseImageTile& tile, int dimension);
// The callback runs under the manager's lock: it must not call the manager.
void enumerateStorages(const BaseImageTile& tile,
                       const std::function<void(const CountedRef<const BaseImageStorage>&)>& callback);

template <class T>
CountedRef<const T> getStorage(const BaseImageTile& tile, bool touch)
{
    return dynamicCast<const T>(getStorage(tile, imageStorageClassOf<T>(), touch));
}

template <class T>
CountedRef<T> getStorageTarget(const BaseImageTile& tile)
{
    return dynamicCast<T>(getStorageTarget(tile, imageStorageClassOf<T>()));
}

template <std::size_t N>
CountedRef<ImageStorage<N>> getAnyStorageTarget(const BaseImageTile* tile)
{
    return dynamicCast<ImageStorage<N>>(getAnyStorageTarget(tile, static_cast<int>(N)));
}

template <std::size_t N>
CountedRef<const ImageStorage<N>> getAnyStorage(const BaseImageTile& tile)
{
    return dynamicCast<const ImageStorage<N>>(getAnyStorage(tile, static_cast<int>(N)));
}

} // namespace quillo
