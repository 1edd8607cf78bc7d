/*
 * Checks how storages of different classes are kept for one image tile: a primary that stays while
 * the tile is registered, and secondaries in a cache with a cost limit. The fixture tests drive a
 * manager of their own with fake tiles, so costs and entries can be predicted exactly. Storages
 * that the manager lets go are handed to a DelayedStorageRelease, which frees them when it goes
 * out of scope. The later tests use real tiles and the process-wide manager, including two threads
 * that convert the same tile at once. A last group checks that broken preconditions end the
 * process.
 */
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/image/ImageStorageManager.h"
#include "base/image/ImageTile.h"
#include "base/image/support/TestStorages.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

using test::FakeTile;
using test::OtherStorage;

constexpr Vector2i tileSize{128, 128}; // 64 KiB in rgba32u

CountedRef<BaseImageStorage> bufferStorage(Vector2i size = tileSize, PixelFormat format = PixelFormat::rgba32u)
{
    return CountedRef<BufferImageStorage2D>::create(size, ImageRenderFlags{}, format);
}

CountedRef<BaseImageStorage> otherStorage(Vector2i size = tileSize, PixelFormat format = PixelFormat::rgba32u)
{
    return CountedRef<OtherStorage>::create(size, format);
}

// A manager of its own whose secondary cache holds 128 KiB: two 128 x 128
// rgba32u storages fill it.
class StorageManagerTest : public ::testing::Test {
protected:
    ImageStorageManager manager{2.0 * 65536};
    FakeTile tile{tileSize};
};

TEST_F(StorageManagerTest, FindsTheRegisteredStorageWithoutConverting)
{
    auto primary = bufferStorage();
    manager.registerTile(tile, primary);
    // Touching makes no difference here, as the storage found is already the primary.
    for (bool touch : {false, true}) {
        DelayedStorageRelease release;
        auto found = manager.getStorage(tile, BufferImageStorage2D::staticTypeID(), touch, release);
        EXPECT_EQ(found.type, ImageStorageManager::GetStorageResultType::storage);
        EXPECT_EQ(found.storage.get(), primary.get());
    }
    EXPECT_EQ(manager.secondaryEntries(tile), 0u);
    EXPECT_EQ(manager.primaryCosts(), 65536.0);
}

TEST_F(StorageManagerTest, AMissingClassIsConvertedFromTheBufferStorage)
{
    auto primary = otherStorage();
    auto buffered = bufferStorage();
    DelayedStorageRelease release;
    manager.registerTile(tile, primary);
    manager.insertStorage(tile, buffered, release);

    // The manager doesn't convert by itself. The addStorage result hands back the storage to
    // convert from, and the caller has to create the new class and add it.
    auto found = manager.getStorage(tile, "ThirdClass", false, release);
    EXPECT_EQ(found.type, ImageStorageManager::GetStorageResultType::addStorage);
    EXPECT_EQ(found.storage.get(), buffered.get()); // buffer storages are preferred sources
}

TEST_F(StorageManagerTest, StorageTargetDropsEverySecondary)
{
    auto primary = bufferStorage();
    DelayedStorageRelease release;
    manager.registerTile(tile, primary);
    manager.insertStorage(tile, otherStorage(), release);
    // Another storage of a class that is already present. However many entries this leaves, the
    // request for a target below has to remove them all.
    manager.insertStorage(tile, CountedRef<BaseImageStorage>(CountedRef<OtherStorage>::create(tileSize, PixelFormat::rgba32u)), release);
    EXPECT_TRUE(manager.isCached(tile, OtherStorage::staticTypeID()));

    // A target is there to be written to, and after a write the secondaries would hold outdated
    // pixels. They are therefore dropped when the target is handed out, even though it is the
    // primary itself.
    auto target = manager.getStorageTarget(tile, BufferImageStorage2D::staticTypeID(), release);
    EXPECT_EQ(target.get(), primary.get());
    EXPECT_EQ(manager.secondaryEntries(tile), 0u);
    EXPECT_FALSE(manager.isCached(tile, OtherStorage::staticTypeID()));
    EXPECT_EQ(manager.secondaryCosts(), 0.0);
}

TEST_F(StorageManagerTest, MakingASecondaryPrimarySwapsTheRoles)
{
    auto primary = bufferStorage(tileSize, PixelFormat::rgba32u);
    // At 8 bytes per pixel this storage costs 131072, exactly the limit of the cache, and is still
    // accepted.
    auto secondary = otherStorage(tileSize, PixelFormat::rgba64u);
    DelayedStorageRelease release;
    manager.registerTile(tile, primary);
    manager.insertStorage(tile, secondary, release);
    ASSERT_TRUE(manager.isCached(tile, OtherStorage::staticTypeID()));

    // The costs move along with the roles: the primary now counts 131072 bytes, and the former
    // primary takes its place in the cache.
    manager.makePrimary(tile, secondary, release);
    EXPECT_EQ(manager.primaryCosts(), 2.0 * 65536);
    // The class is still available for the tile, but isCached reports secondaries alone.
    EXPECT_FALSE(manager.isCached(tile, OtherStorage::staticTypeID()));
    EXPECT_TRUE(manager.isCached(tile, BufferImageStorage2D::staticTypeID()));
    EXPECT_EQ(manager.secondaryEntries(tile), 1u);
    DelayedStorageRelease more;
    auto existing = manager.getExistingStorage(tile, BufferImageStorage2D::staticTypeID(), false, false, more);
    EXPECT_EQ(existing.get(), primary.get());
}

TEST_F(StorageManagerTest, TheCacheEvictsTheFirstInsertedAndReleasesItAfterTheLock)
{
    // The small storage costs just 1 KiB, enough to push a full cache over its limit.
    FakeTile small{{16, 16}};
    FakeTile second{tileSize};
    manager.registerTile(tile, bufferStorage());
    manager.registerTile(second, bufferStorage());
    manager.registerTile(small, bufferStorage({16, 16}));

    CountedWeakRef<BaseImageStorage> first;
    {
        // The inner scope ends the local strong references, so afterwards the cache alone keeps
        // the first storage alive. The weak reference watches it without prolonging its life.
        DelayedStorageRelease release;
        auto storage = otherStorage();
        first = storage;
        manager.insertStorage(tile, storage, release);
        manager.insertStorage(second, otherStorage(), release);
    }
    EXPECT_TRUE(first.lock()) << "held by the cache";
    {
        // The evicted storage moves into this record and is destroyed at the closing brace, after
        // insertStorage has returned. Freeing it within the call would run its destructor while
        // the manager is locked.
        DelayedStorageRelease release;
        manager.insertStorage(small, otherStorage({16, 16}), release); // 64 + 64 + 1 KiB
        EXPECT_FALSE(manager.isCached(tile, OtherStorage::staticTypeID()));
        EXPECT_TRUE(manager.isCached(second, OtherStorage::staticTypeID()));
        EXPECT_TRUE(first.lock()) << "the release record still holds it";
    }
    EXPECT_FALSE(first.lock());
    // The tile's own entry doesn't keep the storage alive, so eviction leaves it behind empty.
    // Enumeration skips such an entry and removes it, which is why one visit, to the primary,
    // brings the count down to 0.
    EXPECT_EQ(manager.secondaryEntries(tile), 1u) << "a dead entry until the next visit";
    DelayedStorageRelease release;
    int visited = 0;
    manager.enumerateStorages(tile, [&](const CountedRef<const BaseImageStorage>&) { ++visited; }, release);
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(manager.secondaryEntries(tile), 0u);
}

TEST_F(StorageManagerTest, AnOversizedSecondaryEvictsAllOthersAndStaysCached)
{
    // In rgba32u this tile costs 262144 bytes, twice the limit of the cache.
    FakeTile big{{256, 256}};
    FakeTile second{tileSize};
    DelayedStorageRelease release;
    manager.registerTile(tile, bufferStorage());
    manager.registerTile(second, bufferStorage());
    manager.registerTile(big, bufferStorage({256, 256}));
    manager.insertStorage(tile, otherStorage(), release);
    manager.insertStorage(second, otherStorage(), release);
    manager.insertStorage(big, otherStorage({256, 256}), release);
    EXPECT_FALSE(manager.isCached(tile, OtherStorage::staticTypeID()));
    EXPECT_FALSE(manager.isCached(second, OtherStorage::staticTypeID()));
    // Eviction stops short of the storage just inserted, so the cache may exceed its limit by one
    // oversized storage. Dropping it as well would throw away a conversion that its caller has
    // only just made.
    EXPECT_TRUE(manager.isCached(big, OtherStorage::staticTypeID()));
    EXPECT_EQ(manager.secondaryCosts(), 256.0 * 256 * 4);
}

TEST_F(StorageManagerTest, UnregisteringReleasesThroughTheRecord)
{
    auto primary = bufferStorage();
    CountedWeakRef<BaseImageStorage> weakPrimary(primary);
    // Moving the reference leaves the test without a strong one; otherwise the weak reference
    // would stay valid after the release and the last check would fail.
    manager.registerTile(tile, std::move(primary));
    {
        DelayedStorageRelease release;
        // The tile is unknown to the manager at once, but its primary lives until the record goes
        // out of scope.
        manager.unregisterTile(tile, release);
        EXPECT_FALSE(manager.isRegistered(tile));
        EXPECT_TRUE(weakPrimary.lock());
    }
    EXPECT_FALSE(weakPrimary.lock());
    EXPECT_EQ(manager.primaryCosts(), 0.0);
}

TEST_F(StorageManagerTest, EnumerationVisitsThePrimaryFirst)
{
    auto primary = bufferStorage(tileSize, PixelFormat::rgba32u);
    DelayedStorageRelease release;
    manager.registerTile(tile, primary);
    manager.insertStorage(tile, otherStorage(tileSize, PixelFormat::rgba64u), release);
    double sum = 0;
    // The views are compared after the enumeration, so typeID must return text that outlives the
    // callback.
    std::vector<std::string_view> order;
    manager.enumerateStorages(
        tile,
        [&](const CountedRef<const BaseImageStorage>& storage) {
            sum += ImageStorageManager::computeCosts(*storage);
            order.push_back(storage->typeID());
        },
        release);
    // The primary counts 65536 bytes and the rgba64u secondary twice as much.
    EXPECT_EQ(sum, 3.0 * 65536);
    EXPECT_EQ(order, (std::vector<std::string_view>{"BufferImageStorage!2LU", "OtherStorage"}));
}

// A storage that claims a size without holding any pixels.
class HugeStorage final : public ImageStorage2D {
public:
    std::string_view typeID() const override { return "HugeStorage"; }
    ImageRenderFlags renderFlags() const override { return {}; }
    void renderFlags(ImageRenderFlags) override {}
    PixelFormat internalFormat() const override { return PixelFormat::rgba32u; }
    bool canReadPixels() const override { return false; }
    Vector2i size() const override { return {65536, 65536}; }
    void readPixels(const CountedRef<ImageBuffer>&, Vector2i) const override {}
    void writePixels(const CountedRef<const ImageBuffer>&, Vector2i) override {}
    CountedRef<ImageStorage2D> createCompatibleStorage(Vector2i) const override { return {}; }
};

TEST(StorageManagerCosts, AreCountedIn64Bits)
{
    // 65536 * 65536 pixels are 2^32, which would wrap to 0 in 32 bits even before the 4 bytes per
    // pixel are applied.
    EXPECT_EQ(ImageStorageManager::computeCosts(HugeStorage()), 17179869184.0); // 16 GiB
    // Row padding isn't counted: the cost is 33 * 33 * 33 pixels of 8 bytes, 287496 in all.
    EXPECT_EQ(ImageStorageManager::computeCosts(BufferImageStorage3D(Vector3i{33, 33, 33}, {}, PixelFormat::rgba64f)),
              33.0 * 33 * 33 * 8);
}

// The public functions, on the process-wide manager through real tiles.

TEST(ImageTileStorages, ConversionIsAddedOnceWhenTwoThreadsRace)
{
    auto other = CountedRef<OtherStorage>::create(Vector2i{32, 32}, PixelFormat::rgba32u);
    std::latch bothConverting(2);
    // Each thread waits in the read until the other has arrived, so both are converting before
    // either can add its result. If the manager stayed locked during a conversion, the second
    // thread would never get here and the test would hang.
    other->onRead = [&] { bothConverting.arrive_and_wait(); };
    auto tile = CountedRef<ImageTile>::create(CountedRef<ImageStorage2D>(other));

    CountedRef<const BufferImageStorage2D> results[2];
    std::thread a([&] { results[0] = tile->getStorage<BufferImageStorage2D>(false); });
    std::thread b([&] { results[1] = tile->getStorage<BufferImageStorage2D>(false); });
    a.join();
    b.join();
    // The latch is used up after two arrivals and the callback refers to a local variable, so it
    // is removed before anything can read again.
    other->onRead = nullptr;
    ASSERT_TRUE(results[0]);
    // The thread that finishes second must receive the storage already added by the first and
    // discard its own. Two buffer storages for one tile could drift apart once one is written to.
    EXPECT_EQ(results[0].get(), results[1].get());
    int buffers = 0;
    enumerateStorages(*tile, [&](const CountedRef<const BaseImageStorage>& storage) {
        buffers += storage->typeID() == BufferImageStorage2D::staticTypeID() ? 1 : 0;
    });
    EXPECT_EQ(buffers, 1);
}

TEST(ImageTileStorages, TouchMakesTheConversionPrimary)
{
    auto other = CountedRef<OtherStorage>::create(Vector2i{8, 8}, PixelFormat::rgba32u);
    other->pixels().copyPixels(*test::patternBuffer({8, 8}, PixelFormat::rgba32u), Vector2i::zero);
    auto tile = CountedRef<ImageTile>::create(CountedRef<ImageStorage2D>(other));

    auto storage = tile->getStorage<BufferImageStorage2D>(true);
    ASSERT_TRUE(storage);
    EXPECT_TRUE(test::samePixels(*storage->buffer(), other->pixels()));
    // A request that names no class gives the primary, so this shows that touching moved the role
    // from the original storage to the converted one.
    EXPECT_EQ(tile->getAnyStorageTarget().get(), storage.get());
}

TEST(ImageTileStorages, AFailedConversionIsLoggedAndGivesNothing)
{
    // The capture has to exist before the conversion runs, or the message would be missed.
    test::LogCapture log;
    auto unreadable = CountedRef<OtherStorage>::create(Vector2i{8, 8}, PixelFormat::rgba32u, false);
    auto tile = CountedRef<ImageTile>::create(CountedRef<ImageStorage2D>(unreadable));
    // The conversion itself throws, but callers of the tile see an empty reference and must test
    // for it.
    EXPECT_FALSE(tile->getStorage<BufferImageStorage2D>(false));
    EXPECT_FALSE(tile->getStorageTarget<BufferImageStorage2D>());
    EXPECT_TRUE(log.contains("Failed to create BufferImageStorage!2LU image storage for reading: Attempt to create "
                             "buffer image storage from image storage with no read-back support"));
}

TEST(ImageTileStorages, LockHoldIsMeasured)
{
    // The longest hold is kept for the whole process, so without the reset an earlier test could
    // satisfy the check. Creating the tile registers it, which takes the lock.
    resetImageStorageManagerLockHold();
    auto tile = CountedRef<ImageTile>::create(test::patternBuffer({4, 4}, PixelFormat::rgba32u), ImageRenderFlags{});
    EXPECT_GT(longestImageStorageManagerLockHold().count(), 0);
}

TEST(StorageManagerDeathTest, RefusesBrokenContracts)
{
    const Vector2i size{4, 4};
    const auto unreadable = [size] {
        return CountedRef<BaseImageStorage>(CountedRef<OtherStorage>::create(size, PixelFormat::rgba32u, false));
    };
    // Each message is a regular expression matched against the output of the dying process, hence
    // the escaped question marks.
    struct Case {
        std::function<void(ImageStorageManager&, FakeTile&, DelayedStorageRelease&)> action;
        const char* message;
    };
    const Case cases[] = {
        {[&](auto& m, auto& t, auto&) {
             // The first registration is valid; the second one for the same tile is fatal.
             m.registerTile(t, bufferStorage(size));
             m.registerTile(t, bufferStorage(size));
         },
         "Registering already registered image tile"},
        {[&](auto& m, auto& t, auto& r) { m.unregisterTile(t, r); }, "Attempt to unregister unregistered image tile"},
        {[&](auto& m, auto& t, auto& r) {
             m.registerTile(t, bufferStorage(size));
             // A storage that can't be read back is refused as soon as it is to become primary in
             // this way.
             m.makePrimary(t, unreadable(), r);
         },
         "Cannont make a storage primary that has no read-back support"},
        {[&](auto& m, auto&, auto& r) { m.getAnyStorageTarget(nullptr, 2, r); },
         "Attempt to get storage target for null tile"},
        {[&](auto& m, auto& t, auto& r) { m.getAnyStorageTarget(&t, 2, r); }, "Image tile not in map!\\?"},
        {[&](auto& m, auto& t, auto& r) {
             // Registering an unreadable storage is allowed, and the failure comes only when a
             // target is requested.
             m.registerTile(t, unreadable());
             m.getAnyStorageTarget(&t, 2, r);
         },
         "No storage with read back support for tile!\\?"},
    };
    for (const Case& c : cases) {
        // The manager and tile are created inside the statement, so each case starts from an empty
        // manager.
        EXPECT_DEATH(
            {
                ImageStorageManager manager;
                FakeTile tile(size);
                DelayedStorageRelease release;
                c.action(manager, tile, release);
            },
            c.message);
    }
}

} // namespace
} // namespace quillo
