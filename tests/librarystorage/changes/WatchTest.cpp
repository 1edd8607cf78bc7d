// Watching a sample library: which folders become outstanding, the
// library's own bookkeeping, referenced folders and a lost notification.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "core/runtime/Task.h"
#include "librarystorage/changes/AuxiliaryPaths.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WatchTest : public ::testing::Test {
protected:
    void inWorld(const std::function<void(test::DetectorWorld&)>& body)
    {
        test::runInLoop([&] {
            {
                test::DetectorWorld world(temp.path() / "lib");
                body(world);
                world.detector->stopWatching();
            }
            shutdownDriveWatcher();
        });
    }

    // Waits until the folder is outstanding, or gives up after ten seconds.
    static bool becomesOutstanding(ChangeDetector& detector, URLNode folder)
    {
        for (int i = 0; i < 1000; ++i) {
            if (detector.outstandingURLs().contains(folder))
                return true;
            sleep(10ms);
        }
        return false;
    }

    test::TempDir temp;
};

TEST(AuxiliaryNamesTest, CatalogFilesTheirTemporariesAndTheLockAreAuxiliary)
{
    const std::pair<const char*, bool> cases[] = {
        {".lock", true},
        {"Icon%0D", true},
        {"event.sdl.old", true},
        {"Quillo%20Event%20File.quillonode", true},
        {"Quillo%20Event%20File.quillonode.tmp", true},
        {"Quillo%20Event%20File.quillonode.x.TMP", true},
        {"Quillo%20Library%20File.quillonode.1234.TMP", true},
        {"Quillo%20Library%20File.quillonode.old", true},
        {"Quillo%20Event%20File.quillonode.old2", false},
        {"Quillo%20Library%20File.quillonode.bak", false},
        {"img1.jpg", false},
        {"x.tmp", false},
    };
    for (const auto& [name, auxiliary] : cases)
        EXPECT_EQ(isAuxiliaryName(name), auxiliary) << name;
}

TEST_F(WatchTest, ChangesMarkTheirFolderAndBookkeepingMarksNothing)
{
    inWorld([&](test::DetectorWorld& world) {
        auto& detector = *world.detector;
        int signals = 0;
        auto connection = detector.changeSignal().connect([&] { ++signals; });
        detector.startWatching();
        EXPECT_TRUE(detector.outstandingURLs().contains(urlNode(world.base)));
        EXPECT_GE(signals, 1);
        world.scan();
        ASSERT_TRUE(detector.outstandingURLs().empty());

        // Bookkeeping first: it must record nothing.
        test::writeFile(world.base / ".revs/xyz", "r");
        test::writeFile(world.eventFolder() / "Quillo Event File.quillonode.tmp", "t");
        test::writeFile(world.base / ".lock", "l");
        test::writeFile(world.eventFolder() / "a.jpg", "a");
        ASSERT_TRUE(becomesOutstanding(detector, urlNode(world.eventFolder())));
        EXPECT_EQ(detector.outstandingURLs().size(), 1u);

        world.scan();
        fs::create_directory(world.base / "fresh");
        EXPECT_TRUE(becomesOutstanding(detector, urlNode(world.base / "fresh")));
        world.scan();
        fs::remove(world.base / "fresh");
        EXPECT_TRUE(becomesOutstanding(detector, urlNode(world.base)));
    });
}

TEST_F(WatchTest, AReferencedEventGetsAWatcherAndIsScanned)
{
    inWorld([&](test::DetectorWorld& world) {
        auto& detector = *world.detector;
        const fs::path outside = world.base.parent_path() / "outside";
        fs::create_directories(outside);
        EventNodeData data;
        data.localPath = NodePath(Text(urlNode(outside).toString()));
        detector.startWatching();
        world.scan();
        auto event = world.library->create(std::move(data));
        event.localFlags().referenced(true);
        world.library->rootNode().events().add(event);
        const URLNode place = event.tryGetURL();
        ASSERT_TRUE(place);
        ASSERT_TRUE(becomesOutstanding(detector, place));
        auto paths = detector.collectScannedPaths();
        EXPECT_NE(std::find(paths.begin(), paths.end(), place), paths.end());
    });
}

TEST_F(WatchTest, MoreFilesThanTheQueueHoldsAreAllFound)
{
    int limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    inWorld([&](test::DetectorWorld& world) {
        auto& detector = *world.detector;
        detector.startWatching();
        world.scan();
        ASSERT_TRUE(detector.outstandingURLs().empty());
        // The loop is held busy while the files appear in a watched folder.
        const fs::path folder = world.eventFolder();
        const int count = limit + 100;
        for (int i = 0; i < count; ++i) {
            auto name = folder / ("burst" + std::to_string(i) + ".jpg");
            int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, name.c_str(), name.native().size()), static_cast<ssize_t>(name.native().size()));
            ::close(fd);
        }
        // The lost notifications cost a scan of the whole watched root.
        ASSERT_TRUE(becomesOutstanding(detector, urlNode(world.base)));
        const auto entries = world.scan(urlNode(world.base));
        std::size_t added = 0;
        for (const auto& entry : entries)
            added += std::holds_alternative<AddFile>(entry);
        EXPECT_EQ(added, static_cast<std::size_t>(count));
    });
}

} // namespace
} // namespace quillo
