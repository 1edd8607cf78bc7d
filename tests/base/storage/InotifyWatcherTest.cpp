/*
 * Checks two properties of InotifyWatcher against real folders: several watchers share one kernel
 * inotify instance yet report their own folders, and a kernel queue that overflows turns into one
 * change for the watched root. The tests run inside runInLoop, make files and then drain
 * readChanges through waitFor until the wanted change turns up. The instance count comes from the
 * process's own descriptor table, so it is compared with a count taken beforehand.
 */
#include "base/storage/InotifyWatcher.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runInLoop;
using test::TempDir;

int inotifyInstances()
{
    int count = 0;
    // The overload with an error code skips a descriptor that cannot be resolved instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string() == "anon_inode:inotify")
            ++count;
    }
    return count;
}

bool waitFor(InotifyWatcher& watcher, const DirectoryChange& wanted)
{
    std::vector<DirectoryChange> changes;
    // Changes may arrive over several batches, so they are gathered here; a read that returns
    // false ends the wait as a failure.
    std::vector<DirectoryChange> seen;
    while (std::find(seen.begin(), seen.end(), wanted) == seen.end()) {
        if (!watcher.readChanges(changes, 10s))
            return false;
        seen.insert(seen.end(), changes.begin(), changes.end());
    }
    return true;
}

TEST(InotifyWatcherTest, WatchersShareOneInstanceAndEachSeesItsOwnFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    runInLoop([&] {
        int before = inotifyInstances();
        {
            InotifyWatcher first(dir.path() / "a", true);
            InotifyWatcher second(dir.path() / "b", true);
            auto sameAsFirst = std::make_unique<InotifyWatcher>(dir.path() / "a", false);
            EXPECT_EQ(inotifyInstances(), before + 1);

            auto inB = dir.write("b/x", "1");
            EXPECT_TRUE(waitFor(second, {DirectoryChangeType::added, inB}));
            auto inA = dir.write("a/y", "1");
            EXPECT_TRUE(waitFor(*sameAsFirst, {DirectoryChangeType::added, inA}));
            // Ending a watcher of the same folder keeps the other's watch.
            sameAsFirst.reset();
            auto again = dir.write("a/z", "1");
            EXPECT_TRUE(waitFor(first, {DirectoryChangeType::added, again}));
            std::vector<DirectoryChange> changes;
            second.readChanges(changes, 10ms);
            for (const auto& change : changes)
                EXPECT_NE(change.path.parent_path(), dir.path() / "a");
        }
        // The shared instance must close with the last watcher, not stay open for the process.
        EXPECT_EQ(inotifyInstances(), before);
    });
}

TEST(InotifyWatcherTest, AnOverflowedQueueAsksForARescanOfTheRoot)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "root");
    int limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    runInLoop([&] {
        // The watch must exist before the first file: limit + 1 creations then exceed a queue of
        // limit events by at least one.
        InotifyWatcher watcher(dir.path() / "root", true);
        // The loop does not read while the files appear.
        for (int i = 0; i <= limit; ++i) {
            auto name = dir.path() / "root" / ("f" + std::to_string(i));
            int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
        EXPECT_TRUE(waitFor(watcher, {DirectoryChangeType::added, dir.path() / "root"}));
    });
}

} // namespace
} // namespace quillo
