/*
 * Stores three records through one cache, shuts it down, and opens a second cache on the same
 * directory, which has to preload them from disk. Meanwhile a task replaces record 2, so the
 * preload must fill in 1 and 3 without undoing 200.
 */
#include <gtest/gtest.h>

#include "cache/imagecache/ImageCache.h"
#include "core/runtime/Task.h"
#include "support/DiskWaitSpy.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::metadata_preload_test {
namespace {

ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 6;
    id.data[15] = n;
    return id;
}

Metadata recordOfSize(std::uint64_t fileSize)
{
    Metadata record = Metadata::createEmpty();
    record.imageSize = {640, 480};
    record.fileSize = fileSize;
    return record;
}

// Another task runs while the preload waits for the disk: a record it sets
// then is newer than the stored one and stays.
TEST(MetadataPreload, KeepsARecordSetWhileItWaitsForTheDisk)
{
    TempDir dir;
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        for (std::uint8_t n = 1; n <= 3; ++n)
            cache.setMetadata(idOf(n), recordOfSize(n), {});
        cache.shutdown();
    });
    // Created between the two runs, so that it counts the reads of the second cache alone.
    const DiskWaitSpy coldReads;
    runInLoop([&] {
        ImageCache cache(dir.path() / "cache", {}, 1);
        Task writer = runTask([&] {
            // Yielding first lets the preload start and reach its wait before the new record is
            // set.
            yield();
            cache.setMetadata(idOf(2), recordOfSize(200), {});
        });
        cache.preloadMetadata();
        writer.join();
        EXPECT_EQ(cache.getMetadata(idOf(1)).fileSize, 1u);
        EXPECT_EQ(cache.getMetadata(idOf(2)).fileSize, 200u);
        EXPECT_EQ(cache.getMetadata(idOf(3)).fileSize, 3u);
        EXPECT_GT(coldReads.onWorkers(), 0);
        EXPECT_EQ(coldReads.elsewhere(), 0);
        cache.shutdown();
    });
}

} // namespace
} // namespace quillo::test::metadata_preload_test
