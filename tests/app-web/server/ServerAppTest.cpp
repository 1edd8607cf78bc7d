/*
 * These tests run a whole server application on a temporary folder and check how it loads, lists
 * and reloads its libraries. The fixture builds the options, and its run function takes the
 * application from start to shutdown around each test body. Bodies execute inside the loop, so
 * their sleeps let the application's own tasks proceed between checks. A separate recorder notes
 * the times at which the shown list was replaced, which lets a test on virtual time compare exact
 * delays. Library folders and option overrides have to be in place before run is called, because
 * the options are read there.
 */
#include "app-web/server/ServerApp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/drives/DriveList.h"
#include "core/runtime/Task.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/app-web/server/LibraryFolders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class ServerAppTest : public ::testing::Test {
protected:
    BramoServerApp::Options options() const
    {
        BramoServerApp::Options result;
        result.paths.globalCachePath = temp.path() / "cache";
        result.paths.jitCachePath = temp.path() / "jitcache";
        result.paths.librariesPath = libraries();
        result.listUpdateDelay = listUpdateDelay;
        return result;
    }
    // The parent folder "data" is not created here either, so a test that writes no library starts
    // without the whole path.
    fs::path libraries() const { return temp.path() / "data" / "libraries"; }

    // Starts the application, waits for its start activity, runs the body and shuts it down.
    void run(const std::function<void(BramoServerApp&)>& body, bool virtualTime = false)
    {
        // Virtual time lets a body sleep through minutes without the test taking that long; the
        // other tests wait in real time.
        auto inLoop = [virtualTime](const std::function<void()>& loopBody) {
            virtualTime ? test::runOnVirtualTime(loopBody) : test::runInLoop(loopBody);
        };
        // The inner block destroys the application while the loop still runs and before the drive
        // watcher is shut down.
        inLoop([&] {
            {
                BramoServerApp app(options());
                app.startActivity()->joinUninterruptible();
                // A failed ASSERT in the body returns from the body alone, so the shutdown below
                // still happens.
                body(app);
                app.shutdown();
            }
            shutdownDriveWatcher();
        });
    }

    test::TempDir temp;
    // Starts at the application's own default; a test that needs another delay assigns it before
    // calling run.
    std::chrono::milliseconds listUpdateDelay = BramoServerApp::Options{}.listUpdateDelay;
};

TEST_F(ServerAppTest, AMissingLibrariesFolderIsCreatedAndHoldsNoLibrary)
{
    run([&](BramoServerApp& app) {
        EXPECT_TRUE(fs::is_directory(libraries()));
        EXPECT_TRUE(app.libraryRegistry().libraries().empty());
    });
}

// Of the five folders and one plain file, three should load: "a", "legacy" and "with.dot". The
// hidden folder must stay unlocked although it holds a library, and the folder without a catalog
// only earns a warning.
TEST_F(ServerAppTest, StartLoadsEveryLibraryFolderAndActivatesIt)
{
    test::writeLibrary(libraries() / "a");
    test::writeLibrary(libraries() / "legacy", test::CatalogName::legacy);
    test::writeLibrary(libraries() / "with.dot");
    test::writeLibrary(libraries() / ".hidden");
    fs::create_directories(libraries() / "no catalog");
    temp.write("data/libraries/plain", "not a library");
    // Declared outside run so that it captures the lines of the start and still holds those of the
    // shutdown, checked at the end.
    test::LogCapture log;
    run([&](BramoServerApp& app) {
        auto& registry = app.libraryRegistry();
        ASSERT_EQ(registry.libraries().size(), 3u);
        for (const auto& payload : registry.loadedPayloads()) {
            EXPECT_TRUE(payload->isActive()) << payload->path();
            EXPECT_TRUE(fs::exists(payload->path() / ".lock"));
        }
        EXPECT_FALSE(fs::exists(libraries() / ".hidden" / ".lock"));
        EXPECT_TRUE(log.contains("[warn] [bramo.web.app] The folder " + (libraries() / "no catalog").string() +
                                 " is not a library: "));
        int enabled = 0;
        for (const auto& line : log.lines())
            enabled += line.find("ENABLE FOR ") != std::string::npos;
        EXPECT_EQ(enabled, 3);

        // The list follows the registry's records once the update action ran.
        while (app.libraries().size() < 3)
            sleep(std::chrono::milliseconds(20));
        for (const auto& info : app.libraries()) {
            EXPECT_EQ(info->name, "Holiday Library");
            EXPECT_EQ(info->state, registry::PayloadState::open);
            EXPECT_FALSE(info->instanceID.empty());
        }
        // Each record gets its numbers from its statistics task.
        auto counted = [&] {
            // An empty list would count as complete, which is why the wait for three entries comes
            // first.
            for (const auto& info : app.libraries())
                if (info->numberOfImages != 2)
                    return false;
            return true;
        };
        // Bounded at 500 sleeps of 10 ms, about five seconds, so that missing numbers fail the
        // test instead of hanging it.
        for (int i = 0; i < 500 && !counted(); ++i)
            sleep(std::chrono::milliseconds(10));
        EXPECT_TRUE(counted());
        for (const auto& info : app.libraries())
            EXPECT_EQ(info->size, static_cast<std::int64_t>(test::sampleFileBytes));
    });
    // The lock files seen while the libraries were active must be gone after shutdown.
    for (const char* name : {"a", "legacy", "with.dot"})
        EXPECT_FALSE(fs::exists(libraries() / name / ".lock")) << name;
    EXPECT_GE(log.find("Local libraries dispose complete."), 0);
}

// Records when the shown list was rebuilt: each rebuild makes new entries.
class ListRebuilds {
public:
    explicit ListRebuilds(BramoServerApp& app)
        : m_app(app)
    {
        m_connections += app.librariesChangeSignal().connect([this] { look(); });
        // The list already shown is the baseline and is not counted as a rebuild.
        m_last = app.libraries().empty() ? nullptr : app.libraries().front().get();
    }

    std::vector<Duration> since(MonoTime start) const
    {
        std::vector<Duration> result;
        for (MonoTime at : m_times)
            if (at >= start)
                result.push_back(at - start);
        return result;
    }

private:
    void look()
    {
        // The address of the first entry stands for the whole list. A signal that leaves the same
        // entry in front records nothing, and an empty list only resets the baseline, so the next
        // filled list counts.
        const LibraryInfo* first = m_app.libraries().empty() ? nullptr : m_app.libraries().front().get();
        if (first && first != m_last)
            m_times.push_back(currentTime());
        m_last = first;
    }

    BramoServerApp& m_app;
    const LibraryInfo* m_last = nullptr;
    std::vector<MonoTime> m_times;
    ConnectionContainer m_connections;
};

TEST_F(ServerAppTest, AListChangeBurstRebuildsTheListOnceAfter100msAndTheTimerEveryTwoMinutes)
{
    using namespace std::chrono_literals;
    test::writeLibrary(libraries() / "a");
    run(
        [&](BramoServerApp& app) {
            MonoTime started = currentTime();  // the statistics timer was armed as the start activity ended
            sleep(1s);
            ListRebuilds rebuilds(app);
            ASSERT_EQ(app.libraries().size(), 1u);
            MonoTime burst = currentTime();
            for (int i = 0; i < 5; ++i) {
                app.libraryRegistry().libraryListChangeSignal().emit();
                sleep(20ms);
            }
            sleep(1s);
            // The five signals go out at 0, 20, 40, 60 and 80 ms. Each restarts the 100 ms delay,
            // so a single rebuild comes at 180 ms; a delay counted from the first signal would
            // give 100 ms.
            EXPECT_EQ(rebuilds.since(burst), std::vector<Duration>{80ms + 100ms});
            EXPECT_EQ(app.libraries().front()->numberOfImages, 2);

            // Sleeps up to five minutes after the start, whatever the steps above used: past the
            // ticks at two and four minutes, short of the one at six.
            sleep(5min - (currentTime() - started));
            std::vector<Duration> timed;
            // The limit of two minutes drops the burst's rebuild, which came little more than a
            // second after the start.
            for (Duration at : rebuilds.since(started))
                if (at >= 2min)
                    timed.push_back(at);
            EXPECT_EQ(timed, (std::vector<Duration>{2min, 4min}));
        },
        true);
}

// A registered library that is not loaded (a fresh clone, one unloaded) is
// loaded by the rebuild; one that cannot be loaded is left out with a log line.
// The rebuild that the unloads ask for is held back (real time, a long delay):
// run between the unloads and the removal, it would load the folder again.
TEST_F(ServerAppTest, ARebuildLoadsARegisteredLibraryThatIsNotLoaded)
{
    test::writeLibrary(libraries() / "a");
    test::writeLibrary(libraries() / "b");
    listUpdateDelay = std::chrono::hours(1);
    test::LogCapture log;
    run([&](BramoServerApp& app) {
        auto& registry = app.libraryRegistry();
        ASSERT_EQ(registry.loadedPayloads().size(), 2u);
        // Both paths are copied first, since the payloads leave the registry's loaded list below.
        const fs::path unloaded = registry.loadedPayloads().front()->path();
        const fs::path gone = registry.loadedPayloads().back()->path();
        registry.forceUnloadLibrary(registry.loadedPayloads().front());
        registry.forceUnloadLibrary(registry.loadedPayloads().back());
        fs::remove_all(gone);
        // Called directly, as the delayed update is an hour away; the checks follow without a
        // wait, so the rebuild has to be finished on return.
        app.updateAllLibraries();
        ASSERT_EQ(app.libraries().size(), 1u);
        EXPECT_EQ(app.libraries().front()->url, urlNode(unloaded).toString());
        ASSERT_EQ(registry.loadedPayloads().size(), 1u);
        EXPECT_EQ(registry.loadedPayloads().front()->path(), unloaded);
        EXPECT_TRUE(log.contains("Failed to load library '" + urlNode(gone).toString() + "'"));
    });
}

} // namespace
} // namespace quillo
