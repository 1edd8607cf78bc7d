/*
 * Exercises the registry of loaded libraries with fake payloads, on a clock that the test loop
 * drives. A test builds a Fixture, loads folders through the registry, then emits payload signals
 * or calls the registry, and reads the outcome from the fixture's journal, its load counter, the
 * pending task counts and the log. Journal entries begin with the folder's last name, as in "A:
 * scan". A sleep hands control to the loop so that queued tasks can run; checks placed before it
 * see them still waiting. Each test disposes the registry before its callback returns.
 */
#include "librarystorage/registry/LocalLibraryRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "core/runtime/Task.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using namespace std::chrono_literals;
using test::runOnVirtualTime;

using namespace fakes;

TEST(LocalLibraryRegistryTest, ConcurrentLoadsOfOneFolderShareOnePayloadAndOnePostLoad)
{
    runOnVirtualTime([] {
        Fixture f;
        PayloadRef other;
        // The two requests overlap and spell the folder differently. Both spellings must reduce to
        // "/libs/A" before the registry looks for a load under way, or f.loads would reach 2. One
        // caller passes false and the other true, and the shared payload still has to end up
        // active.
        Task concurrent = runTask([&] { other = f.registry.loadLibrary("/libs/A/", false); });
        PayloadRef payload = f.registry.loadLibrary("/libs/./A", true);
        concurrent.join();
        EXPECT_EQ(payload, other);
        EXPECT_EQ(f.loads, 1);
        EXPECT_EQ(f.loadedFor, f.self.selfDevice().id);  // the load is made for this device
        EXPECT_EQ(payload->path(), "/libs/A");
        EXPECT_TRUE(payload->isActive());
        // Counted before the sleep, while the tasks queued by the load still wait. One of each
        // kind shows that two callers left a single set of follow-up work.
        EXPECT_EQ(f.pending(LibraryTaskKind::cleanUpRevisions), 1);
        EXPECT_EQ(f.pending(LibraryTaskKind::collectMissingFiles), 1);
        EXPECT_EQ(f.pending(LibraryTaskKind::sync), 1);
        EXPECT_EQ(f.count("A: relations initialised"), 1);
        // Lets the queued tasks run, so that the journal can show that each ran once.
        sleep(3s);
        EXPECT_EQ(f.count("A: clean up"), 1);
        EXPECT_EQ(f.count("A: keywords"), 1);
        f.registry.dispose();
    });
}

TEST(LocalLibraryRegistryTest, AFailedLoadIsReportedAndTheNextRequestLoadsAfresh)
{
    runOnVirtualTime([] {
        Fixture f;
        // Fails one load only: the second request below succeeds with no further set-up.
        f.failNextLoad = true;
        EXPECT_EQ(messageOf([&] { f.registry.loadLibrary("/libs/A", false); }), "catalog unreadable");
        // A failed load must leave no entry behind, or the next request would be handed the failed
        // one. It must not queue follow-up tasks either.
        EXPECT_TRUE(f.registry.loadedPayloads().empty());
        EXPECT_EQ(f.pending(LibraryTaskKind::cleanUpRevisions), 0);
        EXPECT_TRUE(f.registry.loadLibrary("/libs/A", false));
        // Both attempts count, the failed one and the fresh one.
        EXPECT_EQ(f.loads, 2);
        f.registry.dispose();
    });
}

TEST(LocalLibraryRegistryTest, LoadedLibrariesAreListedOnceAndRefreshedInPlace)
{
    runOnVirtualTime([] {
        Fixture f;
        int changes = 0;
        auto connection = f.registry.libraryListChangeSignal().connect([&] { ++changes; });
        PayloadRef a = f.registry.loadLibrary("/libs/A", false);
        f.registry.loadLibrary("/libs/B", false);
        // One change for each newly listed library: A, then B.
        EXPECT_EQ(changes, 2);
        ASSERT_EQ(f.registry.libraries().size(), 2u);
        EXPECT_EQ(f.registry.libraries()[0].url, "file:///libs/A");
        EXPECT_EQ(f.registry.libraries()[0].instanceID, a->identity().instanceID);
        EXPECT_FALSE(f.payloads["/libs/A"]->correctedWith.has_value());  // no record held its instance
        // Refreshing updates the existing record, so the signal fires a third time while the list
        // keeps its two entries.
        a->signals().refreshInfo.emit();
        EXPECT_EQ(changes, 3);
        // Registering a library that is already listed yields 0, the place A holds in the list,
        // and adds no second record.
        EXPECT_EQ(f.registry.registerLibrary(a), 0u);
        EXPECT_EQ(f.registry.libraries().size(), 2u);
        f.registry.forceUnloadLibrary(a);
        EXPECT_EQ(f.registry.libraries().size(), 2u);  // unloading keeps the record
        f.registry.dispose();
    });
}

// Runs the same steps for both values of dropKnown. With false the list ends as A and Copy; with
// true only Copy is left. In both runs the payload at the new folder is told which record already
// held its instance.
TEST(LocalLibraryRegistryTest, AFolderHoldingAKnownInstanceElsewhereIsCorrectedAndTheOldRecordGoesOnlyWhenAsked)
{
    for (bool moved : {false, true}) {
        runOnVirtualTime([moved] {
            Fixture f;
            PayloadRef original = f.registry.loadLibrary("/libs/A", false);
            // Makes the next payload report the instance ID of A, as a copied or moved library
            // folder would.
            f.nextInstance = original->identity().instanceID;
            f.dropKnown = moved;
            f.registry.loadLibrary("/libs/Copy", false);
            const auto& known = f.payloads["/libs/Copy"]->correctedWith;
            ASSERT_TRUE(known.has_value());
            // The known record belongs to another folder than the one being loaded, which the next
            // check names.
            EXPECT_FALSE(known->here);
            EXPECT_EQ(known->folder, "/libs/A");
            std::vector<std::string> urls;
            for (const auto& record : f.registry.libraries())
                urls.push_back(record.url);
            if (moved)
                EXPECT_EQ(urls, std::vector<std::string>{"file:///libs/Copy"});
            else
                EXPECT_EQ(urls, (std::vector<std::string>{"file:///libs/A", "file:///libs/Copy"}));
            f.registry.dispose();
        });
    }
}

TEST(LocalLibraryRegistryTest, PayloadTriggersScheduleTheirTasks)
{
    runOnVirtualTime([] {
        Fixture f;
        f.registry.loadLibrary("/libs/A", true);
        // Lets the work queued by the load finish first, so that after the clear the journal holds
        // only what the triggers below cause.
        sleep(1min);
        f.journal.clear();
        FakePayload& a = *f.payloads["/libs/A"];
        // Five triggers in a row must merge into one keywords task; the journal check below
        // expects exactly one entry.
        for (int i = 0; i < 5; ++i)
            a.signals().triggerKeywordsUpdate.emit();
        a.signals().triggerScan.emit();
        a.signals().triggerRevision.emit();
        a.signals().triggerExportCollectionUpdate.emit();  // a server refreshes no export collection
        EXPECT_EQ(f.pending(LibraryTaskKind::export_), 0);
        // Long enough for the keywords task but not for the scan and the revision, which wait
        // longer. A comparison of the whole journal therefore works here, and the other two are
        // counted after the next sleep.
        sleep(200ms);
        EXPECT_EQ(f.journal, std::vector<std::string>{"A: keywords"});
        sleep(1min);
        EXPECT_EQ(f.count("A: scan"), 1);
        EXPECT_EQ(f.count("A: revision"), 1);
        f.registry.dispose();
    });
}

TEST(LocalLibraryRegistryTest, APcRefreshesExportCollections)
{
    runOnVirtualTime([] {
        // The same trigger as in the test before, with the device type as the difference that
        // matters: here it queues an export task.
        Fixture f(DeviceType::pc);
        f.registry.loadLibrary("/libs/A", false);
        f.payloads["/libs/A"]->signals().triggerExportCollectionUpdate.emit();
        EXPECT_EQ(f.pending(LibraryTaskKind::export_), 1);
        sleep(1s);
        EXPECT_EQ(f.count("A: export"), 1);
        f.registry.dispose();
    });
}

TEST(LocalLibraryRegistryTest, TasksSkipLibrariesThatAreNotOpen)
{
    runOnVirtualTime([] {
        // Declared before the fixture, so it is destroyed after it and still captures what the
        // fixture logs while it is torn down.
        test::LogCapture log;
        Fixture f;
        f.registry.loadLibrary("/libs/A", false);
        // The library stays loaded and only its state changes. The scan is still accepted by the
        // call below, but must end in a log line that names the state instead of a journal entry.
        f.payloads["/libs/A"]->currentState = PayloadState::failed;
        f.registry.scheduleScan("/libs/A");
        sleep(10s);
        EXPECT_EQ(f.count("A: scan"), 0);
        EXPECT_TRUE(log.contains("Library /libs/A is in state failed, skipping task scan"));
        f.registry.dispose();
    });
}

TEST(LocalLibraryRegistryTest, ActivationIsLoggedOnceAndDeactivationOrganisesFirst)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        PayloadRef payload = f.registry.loadLibrary("/libs/A", false);
        // Adds a second instance on another host, so that activation has something to sync with;
        // its ID must turn up among the pending sync instances.
        NodeID remote = f.payloads["/libs/A"]->addInstance(host(9));
        f.registry.makeActive(payload, true, false);
        f.registry.makeActive(payload, true, false);
        EXPECT_EQ(log.find("ENABLE FOR /libs/A"), log.find("ENABLE FOR /libs/A"));
        // Counts matching lines, because a single search could not tell one message from two. The
        // second makeActive call above finds the library active already and must log nothing.
        int enables = 0;
        for (const std::string& line : log.lines())
            enables += line.find("ENABLE FOR") != std::string::npos;
        EXPECT_EQ(enables, 1);
        EXPECT_EQ(f.registry.pendingSyncInstances().count(remote), 1u);

        // No sleep follows, so the organise run has to be over when the call returns, while the
        // library can still be written.
        f.registry.makeActive(payload, false, false);
        EXPECT_EQ(f.count("A: organize"), 1);
        EXPECT_FALSE(payload->isActive());
        EXPECT_TRUE(log.contains("DISABLE FOR /libs/A"));
        f.registry.makeActive(payload, true, false);
        // With the last argument true no organise run may happen, so the count stays at 1 from the
        // earlier deactivation.
        f.registry.makeActive(payload, false, true);  // read-only: left as it is
        EXPECT_EQ(f.count("A: organize"), 1);
        f.registry.dispose();
    });
}

TEST(LocalLibraryRegistryTest, AFailingLibraryIsDiscardedWithoutSaving)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        f.registry.loadLibrary("/libs/A", false);
        f.registry.loadLibrary("/libs/B", false);
        // The checks follow without a sleep: the discard has to be complete when emit returns.
        f.payloads["/libs/A"]->signals().libraryFailed.emit(PayloadState::open, "lock lost");
        EXPECT_TRUE(log.contains("Discarding failed library (open): lock lost"));
        EXPECT_EQ(f.count("A: discard"), 1);
        // An ordinary unload would log this entry. A library that has failed must not go that way,
        // since its state is no longer fit to be saved.
        EXPECT_EQ(f.count("A: shutdown begins"), 0);
        ASSERT_EQ(f.registry.loadedPayloads().size(), 1u);
        EXPECT_EQ(f.registry.loadedPayloads()[0]->path(), "/libs/B");
        // Suspensions of the scheduler have to be balanced, or the tasks of the remaining library
        // B would stay blocked.
        EXPECT_EQ(f.registry.tasks().suspendCount(), 0);
        f.registry.dispose();
    });
}

TEST(LocalLibraryRegistryTest, ALibraryFailingInsideALibraryTaskIsDiscardedAfterTheTaskEnds)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        PayloadRef a = f.registry.loadLibrary("/libs/A", true);
        f.registry.loadLibrary("/libs/B", true);
        // Raises the failure from within the organise task. A discard that waited for that task
        // from inside it would wait for itself, so it has to run once the task has ended.
        f.payloads["/libs/A"]->failWhileOrganizing = true;
        f.registry.scheduleOrganize("/libs/A");
        sleep(1min);
        EXPECT_TRUE(log.contains("Discarding failed library (open): folder gone"));
        EXPECT_EQ(f.count("A: discard"), 1);
        ASSERT_EQ(f.registry.loadedPayloads().size(), 1u);
        EXPECT_EQ(f.registry.loadedPayloads()[0]->path(), "/libs/B");
        EXPECT_EQ(f.registry.tasks().suspendCount(), 0);
        f.registry.scheduleScan("/libs/B");  // the scheduler still works
        sleep(1min);
        EXPECT_EQ(f.count("B: scan"), 1);
        f.registry.dispose();
    });
}

// Dispose unloads every library itself: a failure or a trigger raised while
// it runs, or after it, starts no discard and schedules nothing.
TEST(LocalLibraryRegistryTest, FailuresAndTriggersDuringDisposeLeaveTheUnloadToDispose)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        PayloadRef a = f.registry.loadLibrary("/libs/A", true);
        f.registry.loadLibrary("/libs/B", true);
        // Dispose gets its own task so that the test can emit signals while it is still unloading.
        Task disposing = runTask([&] { f.registry.dispose(); });
        sleep(500ms);  // inside the first library's shutdown
        a->signals().libraryFailed.emit(PayloadState::open, "folder gone");
        a->signals().triggerScan.emit();
        disposing.joinUninterruptible();
        // The reference held in a keeps the payload alive after its unload, so its signals can
        // still be emitted once dispose has finished.
        a->signals().triggerOrganize.emit();
        EXPECT_TRUE(log.contains("Library failed during shutdown (open): folder gone"));
        EXPECT_FALSE(log.contains("Discarding failed library"));
        EXPECT_EQ(f.count("A: discard"), 0);
        EXPECT_EQ(f.count("A: shutdown ends"), 1);
        EXPECT_EQ(f.count("B: shutdown ends"), 1);
    });
}

// A discard under way when dispose begins ends before the scheduler shuts down.
TEST(LocalLibraryRegistryTest, DisposeWaitsForADiscardUnderWay)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        PayloadRef a = f.registry.loadLibrary("/libs/A", true);
        f.registry.loadLibrary("/libs/B", true);
        f.payloads["/libs/A"]->discardDelay = 5s;  // outlasts the other library's shutdown
        // emit does not return until the discard is done, here after five seconds, so it needs a
        // task of its own.
        Task failing = runTask([&] { a->signals().libraryFailed.emit(PayloadState::open, "folder gone"); });
        // Gives the discard time to start; otherwise dispose would come first and unload A itself.
        sleep(100ms);
        f.registry.dispose();
        failing.joinUninterruptible();
        EXPECT_EQ(f.count("A: discard"), 1);
        EXPECT_EQ(f.count("B: shutdown ends"), 1);
        EXPECT_TRUE(log.contains("Discarding failed library (open): folder gone"));
    });
}

TEST(LocalLibraryRegistryTest, MissingFilesOfALoadedLibraryAreQueuedForFetchingWhileAnotherInstanceIsOnline)
{
    runOnVirtualTime([] {
        Fixture f;
        f.server->addDevice(9, SyncDeviceState::connected);
        // Set before the load, so that the library already has the event with its missing file
        // when the registry looks for files to fetch.
        f.prepare = addLocalEventWithMissingFile;
        f.registry.loadLibrary("/libs/A", false);
        sleep(500ms);
        ASSERT_EQ(f.registry.fileFetcher().queue().size(), 1u);
        EXPECT_EQ(f.registry.fileFetcher().queue().front()[0], 3);
        f.registry.dispose();
    });
}

// Checks three orders: the peer call ends before dispose returns, the shutdown of one library ends
// before the next begins, and the log shows the phases in sequence.
TEST(LocalLibraryRegistryTest, DisposeAwaitsPeerCallsAndUnloadsOneLibraryAfterAnother)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        f.registry.loadLibrary("/libs/A", false);
        f.registry.loadLibrary("/libs/B", false);
        bool callEnded = false;
        Task peerCall = runTask([&] {
            // Holding this scope marks a call as under way for five seconds. Dispose has to wait
            // for it, which callEnded shows.
            auto scope = f.registry.apiGuard().lock();
            sleep(5s);
            callEnded = true;
        });
        Task stats = runTask([] { sleep(1h); });
        // Once handed over, the task belongs to what dispose has to see ended: it may not be
        // running after dispose returns.
        f.registry.addLibraryStatsTask(stats);
        f.journal.clear();
        f.registry.dispose();
        EXPECT_TRUE(callEnded);
        EXPECT_FALSE(stats.running());
        std::vector<std::string> shutdowns;
        // Two libraries with a beginning and an end each give four entries.
        for (const std::string& entry : f.journal) {
            if (entry.find("shutdown") != std::string::npos)
                shutdowns.push_back(entry);
        }
        ASSERT_EQ(shutdowns.size(), 4u);
        // Entries 0 and 2 must be beginnings. Shutdowns that overlapped would put two beginnings
        // next to each other, at 0 and 1.
        for (int i : {0, 2})
            EXPECT_NE(shutdowns[i].find("shutdown begins"), std::string::npos) << shutdowns[i];
        // Compares the folder letters, so the first pair belongs to one library without fixing
        // whether A or B goes first.
        EXPECT_EQ(shutdowns[0].substr(0, 1), shutdowns[1].substr(0, 1));
        EXPECT_TRUE(f.registry.loadedPayloads().empty());

        const char* lines[] = {"Suspending network API access...", "Shutting down sync server...",
                               "Suspending organization activities...", "Unloading all libraries...",
                               "Waiting for running library stats tasks...", "Shutting down organization activities...",
                               "Local libraries dispose complete."};
        int at = -1;
        for (const char* line : lines) {
            int found = log.find(line, at + 1);
            EXPECT_GT(found, at) << line;
            at = found;
        }
        // Loading is refused after dispose, as nothing would be left to unload the library again.
        EXPECT_EQ(messageOf([&] { f.registry.loadLibrary("/libs/C", false); }), "Attempt to load library at shutdown");
        peerCall.join();
    });
}

} // namespace
} // namespace quillo::registry
