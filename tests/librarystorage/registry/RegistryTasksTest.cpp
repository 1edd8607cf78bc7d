// How the registry runs the tasks it schedules: which run, which are skipped,
// and what unloading and dispose do to them.
#include "librarystorage/registry/LocalLibraryRegistry.h"

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using namespace fakes;
using test::runOnVirtualTime;

TEST(RegistryTasksTest, ScanAndOrganiseRunForAnInactiveLibraryOnlyWhenExecuted)
{
    // executed hands the task straight to the task runner, while the other rows go through the
    // registry's schedule calls. Of the combinations listed, an inactive library with a scheduled
    // task is the one that must not run.
    struct Case {
        LibraryTaskKind kind;
        bool active;
        bool executed;
        bool runs;
    };
    const Case cases[] = {
        {LibraryTaskKind::scan, true, false, true},       {LibraryTaskKind::scan, false, false, false},
        {LibraryTaskKind::scan, false, true, true},       {LibraryTaskKind::organize, true, false, true},
        {LibraryTaskKind::organize, false, false, false}, {LibraryTaskKind::organize, false, true, true},
    };
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            Fixture f;
            f.registry.loadLibrary("/libs/A", c.active);
            sleep(2min);
            // Drops whatever loading left in the journal, so that the comparison below sees the
            // requested task alone.
            f.journal.clear();
            const bool scan = c.kind == LibraryTaskKind::scan;
            if (c.executed)
                f.registry.tasks().execute(c.kind, "/libs/A");
            else if (scan)
                f.registry.scheduleScan("/libs/A");
            else
                f.registry.scheduleOrganize("/libs/A");
            // A scheduled task starts after a delay, and a minute is more than enough for it. For
            // the rows that must not run, the same wait shows that nothing comes late.
            sleep(1min);
            std::vector<std::string> expected;
            if (c.runs)
                expected.push_back(scan ? "A: scan" : "A: organize");
            // The whole journal is compared, so for a skipped task it must be empty, and a scan
            // must not bring an organize with it.
            EXPECT_EQ(f.journal, expected) << libraryTaskKindName(c.kind) << " active " << c.active << " executed "
                                           << c.executed;
            f.registry.dispose();
        });
    }
}

TEST(RegistryTasksTest, ASyncTaskFiresItsSignalAndThenCollectsMissingFiles)
{
    runOnVirtualTime([] {
        Fixture f;
        f.prepare = addLocalEventWithMissingFile;
        f.registry.loadLibrary("/libs/A", true);
        sleep(2min);
        // The other instance is offline: nothing was collected.
        ASSERT_TRUE(f.registry.fileFetcher().queue().empty());
        // The device is added before the signal is emitted, so that listeners already find it
        // connected.
        f.server->addDevice(9, SyncDeviceState::connected);
        f.server->deviceListChangeSignal().emit();
        // The queue is measured inside the handler because the order matters: 0 files when the
        // signal fires and 1 once the task is done. A check made only afterwards could not tell
        // whether collecting came first.
        std::vector<std::size_t> queuedAtSignal;
        ConnectionContainer connections;
        connections += f.registry.syncFinishSignal().connect(
            [&] { queuedAtSignal.push_back(f.registry.fileFetcher().queue().size()); });
        f.registry.tasks().execute(LibraryTaskKind::sync, {});
        // A single element also shows that the signal fired once. No sleep is needed, as execute
        // returns when the task has finished.
        EXPECT_EQ(queuedAtSignal, std::vector<std::size_t>{0});
        EXPECT_EQ(f.registry.fileFetcher().queue().size(), 1u);
        f.registry.dispose();
    });
}

// The unload suspends the scheduler, which cancels the scan; the scan is asked
// for again on resume and then finds its library gone.
TEST(RegistryTasksTest, AScanCancelledByAnUnloadRunsAgainAndSkipsTheLibrary)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        PayloadRef a = f.registry.loadLibrary("/libs/A", true);
        sleep(2min);
        // Makes the scan long enough to be caught halfway. Requested at 0 s, it starts at 5 s and
        // would end at 15 s, so the unload at 6 s finds it one second into its work.
        f.payloads["/libs/A"]->scanTime = 10s;
        f.journal.clear();
        f.registry.scheduleScan("/libs/A");
        sleep(6s);  // the scan runs from 5 s on
        f.registry.forceUnloadLibrary(a);
        // Both entries are there as soon as the unload returns: it waits for the scan to stop and
        // for the library's shutdown to end.
        EXPECT_EQ(f.count("A: scan cancelled"), 1);
        EXPECT_EQ(f.count("A: shutdown ends"), 1);
        // Gives the repeated scan time to come up after the resume. The count of "A: scan" stays 0
        // although "A: scan cancelled" is in the journal, because whole entries are counted.
        sleep(1s);
        EXPECT_EQ(f.count("A: scan"), 0);
        // Positions in the log give the order: first the resume, then the skip. The second search
        // starts just behind the first hit and must return -1, so the library is skipped once.
        int resumed = log.find("Resuming library tasks");
        int skipped = log.find("Library /libs/A not loaded anymore, skipping.");
        EXPECT_GE(resumed, 0);
        EXPECT_GT(skipped, resumed);
        EXPECT_EQ(log.find("Library /libs/A not loaded anymore, skipping.", skipped + 1), -1);
        // Every suspension made by the unload has been undone, or later tasks would never start.
        EXPECT_EQ(f.registry.tasks().suspendCount(), 0);
        EXPECT_TRUE(f.registry.tasks().pendingTasks().empty());
        f.registry.dispose();
    });
}

TEST(RegistryTasksTest, DisposeWithoutLibrariesLogsEveryStep)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        f.registry.dispose();
        const char* lines[] = {"Suspending network API access...", "Shutting down sync server...",
                               "Suspending organization activities...", "Unloading all libraries...",
                               "Waiting for running library stats tasks...", "Shutting down organization activities...",
                               "Local libraries dispose complete."};
        // Each search begins one position after the previous hit, so the lines must appear in
        // exactly this order, though others may stand between them. Starting at -1 makes the first
        // search begin at 0.
        int at = -1;
        for (const char* line : lines) {
            int found = log.find(line, at + 1);
            EXPECT_GT(found, at) << line;
            at = found;
        }
        EXPECT_TRUE(f.registry.tasks().isShutDown());
    });
}

TEST(RegistryTasksTest, AfterDisposeEveryPeerOperationIsRefused)
{
    runOnVirtualTime([] {
        Fixture f;
        // An instance the registry knows is used on purpose: an unknown one could fail with its
        // own message, and the refusal at shutdown would go unnoticed.
        NodeID instance = f.registry.loadLibrary("/libs/A", false)->identity().instanceID;
        f.registry.dispose();
        StrongChecksum hash{};
        hash.fill(1);
        const std::pair<const char*, std::function<void()>> operations[] = {
            {"revision", [&] { f.registry.loadLibraryRevision(instance, RevisionID{}); }},
            {"revision diff", [&] { f.registry.loadLibraryRevisionDiff(instance, RevisionID{}, RevisionID{}); }},
            {"file information",
             [&] { f.registry.getFileInformation(instance, hash, 0, FileAccessMode::default_, false); }},
            {"all files", [&] { f.registry.iterateAllFiles(instance, 0, [](auto&&...) {}); }},
            {"file data", [&] { f.registry.getFileData(instance, hash, FileAccessMode::default_); }},
            {"storage state", [&] { f.registry.getFileStorageState(instance, {hash}); }},
        };
        for (const auto& [name, call] : operations)
            EXPECT_EQ(messageOf(call), "Library not available") << name;
        // Membership is the exception among the peer calls: it answers false, even for this device
        // itself, where the others throw.
        EXPECT_FALSE(f.registry.isMemberOfInstance(instance, host(7)));
        EXPECT_EQ(f.registry.apiGuard().running(), 0);
    });
}

TEST(RegistryTasksTest, ActivatingAnActiveLibraryAgainSchedulesNothing)
{
    runOnVirtualTime([] {
        Fixture f;
        PayloadRef a = f.registry.loadLibrary("/libs/A", true);
        // This is a copy, so it keeps the state before the second activation.
        std::vector<LibraryTask> before = f.registry.tasks().pendingTasks();
        // Moves the clock on without reaching the start of a pending task. The list must then be
        // equal entry by entry, not just in length.
        sleep(10ms);
        f.registry.makeActive(a, true, false);
        EXPECT_EQ(f.registry.tasks().pendingTasks(), before);
        f.registry.dispose();
    });
}

} // namespace
} // namespace quillo::registry
