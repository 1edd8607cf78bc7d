// Watching a sample library: which folders become outstanding, the
// library's own bookkeeping, referenced folders and a lost notification.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/storage/Storage.h"
#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "core/runtime/Task.h"
#include "librarystorage/changes/AuxiliaryPaths.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/librarystorage/revisions/CrashTrial.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until the folder is outstanding, or gives up after ten seconds.
bool becomesOutstanding(ChangeDetector& detector, URLNode folder)
{
    for (int i = 0; i < 1000; ++i) {
        // A folder that is already outstanding is accepted at once, so callers first scan and make
        // sure that the list is empty, or an old mark would pass for a new one.
        if (detector.outstandingURLs().contains(folder))
            return true;
        // The wait gives the loop a turn, so that notifications can reach the detector between two
        // looks.
        sleep(10ms);
    }
    return false;
}

class WatchTest : public ::testing::Test {
protected:
    // A failed ASSERT in the body leaves just the body, so watching is still stopped before the
    // world is destroyed and the drive watcher shut down.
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

    test::TempDir temp;
};

TEST(AuxiliaryNamesTest, CatalogFilesTheirTemporariesAndTheLockAreAuxiliary)
{
    // The names are compared in their URL-encoded form, with %20 for a space and %0D for a
    // carriage return. The near misses matter: ".old" counts but ".old2" does not, and ".tmp"
    // counts after a catalog file's name but not in "x.tmp".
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
        // Starting to watch marks the library's root, since nothing is known about changes made
        // before. The scan below clears that mark, and the checks that follow rely on an empty
        // list.
        EXPECT_TRUE(detector.outstandingURLs().contains(urlNode(world.base)));
        EXPECT_GE(signals, 1);
        world.scan();
        ASSERT_TRUE(detector.outstandingURLs().empty());

        // Bookkeeping first: it must record nothing.
        test::writeFile(world.base / ".revs/xyz", "r");
        test::writeFile(world.eventFolder() / "Quillo Event File.quillonode.tmp", "t");
        test::writeFile(world.base / ".lock", "l");
        // The picture is written last, so waiting for its folder gives the earlier notifications
        // time to arrive. The single entry then shows that the root was not marked for the
        // bookkeeping files.
        test::writeFile(world.eventFolder() / "a.jpg", "a");
        ASSERT_TRUE(becomesOutstanding(detector, urlNode(world.eventFolder())));
        EXPECT_EQ(detector.outstandingURLs().size(), 1u);

        world.scan();
        fs::create_directory(world.base / "fresh");
        EXPECT_TRUE(becomesOutstanding(detector, urlNode(world.base / "fresh")));
        world.scan();
        // A new folder is marked itself, but a removed one can no longer be scanned, so its parent
        // is marked.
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
        // Watching and the first scan come before the event exists, so its folder can become
        // outstanding only through its joining the library.
        detector.startWatching();
        world.scan();
        auto event = world.library->create(std::move(data));
        // The flag is set before the event joins the root's list, so the event is already a
        // referenced one when the list changes.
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
    // The default stays in place if the kernel's setting cannot be opened.
    int limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    inWorld([&](test::DetectorWorld& world) {
        auto& detector = *world.detector;
        detector.startWatching();
        world.scan();
        ASSERT_TRUE(detector.outstandingURLs().empty());
        // The loop is held busy while the files appear in a watched folder.
        const fs::path folder = world.eventFolder();
        // Creating a file causes at least one notification, so more files than the limit must
        // overflow the queue. With a limit of 16384 this makes 16484 files.
        const int count = limit + 100;
        for (int i = 0; i < count; ++i) {
            auto name = folder / ("burst" + std::to_string(i) + ".jpg");
            int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            // Each file holds its own path, so no two have the same content and none can be taken
            // for a duplicate of another.
            ASSERT_EQ(::write(fd, name.c_str(), name.native().size()), static_cast<ssize_t>(name.native().size()));
            ::close(fd);
        }
        // The lost notifications cost a scan of the whole watched root,
        // which finds every file; the regulator adopts them all.
        ASSERT_TRUE(becomesOutstanding(detector, urlNode(world.base)));
        // Built after the burst and used directly, so the additions are counted from its first
        // run.
        ChangeRegulator regulator(*world.library, detector, {}, {});
        std::size_t added = 0;
        auto counting = regulator.autoAppliedChangeSignal().connect([&](const AutoAppliedChange& change) {
            added += change.action == AutoAppliedChange::Action::addFileToEventFolder;
        });
        EXPECT_TRUE(regulator.processDetections());
        EXPECT_EQ(added, static_cast<std::size_t>(count));
        // The second count looks at the catalog instead of the signals. Folder and name prefix
        // leave out the sample's own files, and equal counts show that no file was lost or
        // announced twice.
        std::size_t adopted = 0;
        world.nodes.event.files().get().forEach([&](Node<FileNodeData> file) {
            adopted += file.tryGetURL().parent() == urlNode(folder) && file.url().encodedName().starts_with("burst");
        });
        EXPECT_EQ(adopted, static_cast<std::size_t>(count));
        EXPECT_TRUE(regulator.ambiguousChanges().empty());
    });
}

// Folders of the "flakywatch" scheme exist and can be watched; a watcher
// fails its next read when told to, and otherwise sees nothing.
class FlakyWatchHandler final : public StorageHandler {
public:
    // The handler is registered once, on the first call. The raw pointer stays valid because the
    // registry shares ownership of the handler after the lambda has ended.
    static FlakyWatchHandler& instance()
    {
        static FlakyWatchHandler* made = [] {
            auto handler = std::make_shared<FlakyWatchHandler>();
            addStorageHandler(handler);
            return handler.get();
        }();
        return *made;
    }

    class Watcher final : public IDirectoryWatcher {
    public:
        Watcher(FlakyWatchHandler& handler, std::filesystem::path path) : m_handler(handler), m_path(std::move(path)) {}
        std::filesystem::path path() const override { return m_path; }
        bool recursive() const override { return true; }
        bool readChanges(std::vector<DirectoryChange>& changes, Duration) override
        {
            changes.clear();
            // Reading the flag also resets it, so one request makes one read fail and the reads
            // after it work again.
            if (std::exchange(m_handler.failNextRead, false))
                throw std::runtime_error("Simulated failure to read folder changes");
            // The pause keeps a caller that reads in a loop from spinning; false then reports that
            // nothing changed.
            sleep(10ms);
            return false;
        }

    private:
        FlakyWatchHandler& m_handler;
        std::filesystem::path m_path;
    };

    std::string urlSchema() const override { return "flakywatch"; }
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override
    {
        FileInfo info;
        info.isDirectory = true;
        return StorageNode(this, std::move(info), url);
    }
    StorageNode createDirectory(const URL&) const override { refuse(); }
    StorageNode createFile(const URL&) const override { refuse(); }
    FileStream openFile(const URL&, FileMode, IOPriority) const override { return {}; }
    FileStream readFileStream(const URL&, std::uint64_t, std::uint64_t, IOPriority) const override { return {}; }
    std::string readBinary(const URL&, IOPriority) const override { refuse(); }
    void writeBinary(const URL&, std::string_view, IOPriority) const override { refuse(); }
    void rename(const URL&, const URL&) const override { refuse(); }
    bool remove(const URL&) const override { return false; }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL& url, bool) const override
    {
        // The interface makes this method const, but the count has to change. The cast is allowed
        // because the handler itself was not created const.
        auto* self = const_cast<FlakyWatchHandler*>(this);
        ++self->watchersMade;
        return CountedRef<Watcher>::create(*self, std::filesystem::path(url.toString()));
    }

    // The count goes on for the life of the process, so a test compares it with the value it found
    // at its start.
    int watchersMade = 0;
    bool failNextRead = false;

private:
    [[noreturn]] static void refuse() { throw std::runtime_error("not served by the flaky watch handler"); }
};

TEST_F(WatchTest, AWatcherWhoseReadFailsIsReplacedAndItsRootScanned)
{
    // Fetched before the event is made, so that the scheme is registered when the event's location
    // is resolved and watched.
    auto& handler = FlakyWatchHandler::instance();
    inWorld([&](test::DetectorWorld& world) {
        auto& detector = *world.detector;
        EventNodeData data;
        data.localPath = NodePath(Text("/flakywatch:///far/Trip"));
        auto event = world.library->create(std::move(data));
        event.localFlags().referenced(true);
        world.library->rootNode().events().add(event);
        const URLNode place = event.tryGetURL();
        ASSERT_TRUE(place);
        const int before = handler.watchersMade;
        detector.startWatching();
        // One new watcher, for the event's folder. The library's own folder does not go through
        // this handler and is not counted.
        EXPECT_EQ(handler.watchersMade, before + 1);
        world.scan();
        ASSERT_TRUE(detector.outstandingURLs().empty());

        // Whatever happened since the failure is unknown: the root is scanned.
        test::LogCapture log;
        handler.failNextRead = true;
        ASSERT_TRUE(becomesOutstanding(detector, place));
        EXPECT_TRUE(log.contains("Failed to read changes"));
        world.scan();
        ASSERT_TRUE(detector.outstandingURLs().empty());

        // The next update replaces the failed watcher and keeps the others.
        detector.updateWatchers();
        EXPECT_EQ(handler.watchersMade, before + 2);
        // Just the replaced watcher's root is marked again. The library's folder is not, because
        // its watcher was kept.
        EXPECT_EQ(detector.outstandingURLs().size(), 1u);
        EXPECT_TRUE(detector.outstandingURLs().contains(place));
        // A second update finds a working watcher and makes none, so repeated updates cost nothing
        // here.
        detector.updateWatchers();
        EXPECT_EQ(handler.watchersMade, before + 2);
    });
}

constexpr const char* watchLimitVariable = "QUILLO_WATCH_LIMIT_CHILD";
// The exit status by which the child tells the parent to skip the test instead of failing it.
constexpr int noUserNamespace = 77;

bool writeText(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // The kernel refuses a value when the buffer is written out, not when the text is put into the
    // stream. Without the flush the result would be taken before the refusal shows.
    out.flush();
    return static_cast<bool>(out);
}

// Runs in a user namespace of its own whose inotify watch limit is a few
// watches, so that the library's folders cannot all be watched.
TEST(WatchLimitChild, FoldersBeyondTheLimit)
{
    const char* folder = std::getenv(watchLimitVariable);
    // In an ordinary run the variable is not set, so the test skips itself and leaves the limits
    // of the main test process alone.
    if (!folder)
        GTEST_SKIP() << "runs as the child of WatchTest.FoldersBeyondTheWatchLimitCostAScanOfTheRoot";
    // Both IDs are read before the new namespace is entered, because they are not mapped there
    // until the maps below are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The order is set by the kernel: without privileges, setgroups must be denied before the
    // group map can be written. A map such as "0 1000 1" makes user 1000 root inside the
    // namespace, which is what lets the child lower its limit. Entering the namespace also needs a
    // single-threaded process.
    if (::unshare(CLONE_NEWUSER) != 0 || !writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        !writeText("/proc/sys/user/max_inotify_watches", "3"))
        std::_Exit(noUserNamespace);
    test::LogCapture log;
    test::runInLoop([&] {
        {
            test::DetectorWorld world(fs::path(folder) / "lib");
            auto& detector = *world.detector;
            detector.startWatching();
            world.scan();
            ASSERT_TRUE(detector.outstandingURLs().empty());
            // A new folder cannot be watched either: everything below the
            // root may change unseen, so the root is scanned.
            for (const char* name : {"fresh", "fresher"}) {
                // The second folder shows that the root is marked again after a scan, not just for
                // the first folder without a watch.
                fs::create_directory(world.base / name);
                ASSERT_TRUE(becomesOutstanding(detector, urlNode(world.base))) << name;
                world.scan();
            }
            detector.stopWatching();
        }
        shutdownDriveWatcher();
    });
    int warnings = 0;
    for (const auto& line : log.lines())
        warnings += line.find("raise fs.inotify.max_user_watches") != std::string::npos;
    // Several folders go without a watch, but the advice is logged once and not for each of them.
    EXPECT_EQ(warnings, 1);
}

TEST_F(WatchTest, FoldersBeyondTheWatchLimitCostAScanOfTheRoot)
{
    ::setenv(watchLimitVariable, temp.path().c_str(), 1);
    // The child inherits the environment, so the variable is set just around its start and removed
    // at once, before it could affect other tests in this process.
    const pid_t child = test::spawnChild({"watch-limit-child", "--gtest_filter=WatchLimitChild.FoldersBeyondTheLimit"});
    ::unsetenv(watchLimitVariable);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so that case fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == noUserNamespace)
        GTEST_SKIP() << "No user namespace with its own inotify limits";
    // The test program exits with a nonzero status when a check fails, so failures in the child
    // become failures of this test.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace quillo
