/*
 * Opens two in-memory files through one FileCache from a worker and checks that data and errors
 * reach that thread. The cache is created outside the worker, which only returns plain strings, so
 * the expectations run after its work is done.
 */
#include <gtest/gtest.h>

#include "base/storage/VFS.h"
#include "core/runtime/WorkerPool.h"
#include "support/MemoryStorage.h"
#include "filesystem/remote/FileCache.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::MemoryStorage;
using test::messageOf;
using test::runInLoop;

// A remote file opened through a storage handler, as the sync handler does.
TEST(FileCacheThreads, ReadersOnOtherThreadsAreServedByTheOwner)
{
    runInLoop([] {
        auto& storage = MemoryStorage::fresh();
        std::string content(200'000, 'x');
        // The pattern repeats every 253 bytes, which does not divide a power of two. Data
        // misplaced by 4096 bytes, for instance, would differ by 48 steps and be noticed.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i % 253);
        storage.put("/a.jpg", content);
        storage.put("/broken.jpg", content)->failReadsFrom = 100;

        FileCache cache;
        auto openerOf = [](const char* path) {
            // The opener holds its own URL, so it stays usable after openerOf has returned.
            return [url = URL("mem", "", URLPath::parse(path))] { return openFile(url, FileMode::read); };
        };
        URL good("quillo-sync", "dev", URLPath::parse("/a.jpg"));
        URL broken("quillo-sync", "dev", URLPath::parse("/broken.jpg"));

        struct Seen {
            std::string content, pastEnd, failure;
        };
        Seen seen = runInWorker([&] {
            Seen result;
            CachedFileStream stream = cache.openFile(good, openerOf("/a.jpg"));
            std::string bytes(stream.size(), '\0');
            stream.read(std::as_writable_bytes(std::span(bytes)));
            result.content = bytes;
            std::byte one[1];
            // The stream already stands at its end, so one more byte must fail.
            result.pastEnd = messageOf([&] { stream.read(one); });
            result.failure = messageOf([&] { cache.openFile(broken, openerOf("/broken.jpg")).read(one); });
            return result;
        });
        EXPECT_EQ(seen.content, content);
        EXPECT_EQ(seen.pastEnd, "Attempt to read past EOF of cached file");
        EXPECT_EQ(seen.failure, "Simulated read failure");
        // Both files are still counted after their streams are gone, including the one whose read
        // failed.
        EXPECT_EQ(cache.fileCount(), 2u);
    });
}

} // namespace
} // namespace quillo
