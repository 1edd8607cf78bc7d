// A change of another device never waits for an unrelated event: a notice
// that did not reach its device is sent again, a device found at a new
// address is synchronised, and a pull that did not merge an announced
// revision is made again.
#include <gtest/gtest.h>

#include <set>

#include "librarystorage/registry/AnnouncedRevisions.h"
#include "librarystorage/registry/OwedNotices.h"
#include "librarystorage/registry/RetryBackoff.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry::followup_test {

using namespace fakes;
using namespace std::chrono_literals;
using test::runOnVirtualTime;

// Two virtual minutes pass before the notices are cleared, so whatever loading itself sent is gone
// and a test counts only what its own steps cause. Callers assign f.prepare before this call,
// because the payload is set up while the library loads.
std::shared_ptr<FakePayload> loadSettled(Fixture& f, const std::string& folder)
{
    f.registry.loadLibrary(folder, true);
    sleep(2min);
    f.server->notices.clear();
    return f.payloads[folder];
}

TEST(RetryBackoffTest, DoublesUpToItsBoundForItsTries)
{
    // The waits start at 1 s and double until the bound cuts them: 1, 2, 4, then 8 becomes 5, and
    // 5 again. After these five tries failed() returns no value, which is what ends the loop.
    RetryBackoff backoff(1s, 5s, 5);
    std::vector<Duration> waits;
    while (std::optional<Duration> wait = backoff.failed())
        waits.push_back(*wait);
    EXPECT_EQ(waits, (std::vector<Duration>{1s, 2s, 4s, 5s, 5s}));
    // The tries are used up at this point, so getting a wait at all shows that reset() restores
    // both the number of tries and the first wait.
    backoff.reset();
    EXPECT_EQ(backoff.failed(), Duration(1s));
}

TEST(OwedNoticesTest, OneTimedRetryAtATimeUntilDelivered)
{
    OwedNotices owed;
    EXPECT_EQ(owed.failed(host(9)), OwedNotices::firstWait);
    EXPECT_EQ(owed.failed(host(9)), std::nullopt); // a retry is pending already
    // Marks the pending retry as under way, which lets the next failure hand out a wait again. The
    // wait is doubled, so starting a retry does not restart the backoff; only a delivery clears
    // the debt.
    owed.retrying(host(9));
    EXPECT_EQ(owed.failed(host(9)), 2 * OwedNotices::firstWait);
    owed.delivered(host(9));
    EXPECT_FALSE(owed.owes(host(9)));
    // Owing alone starts no timer: the device counts as owed while no retry is pending, so
    // delivery has to be set off by something else, such as the device coming back.
    owed.owe(host(10));
    EXPECT_TRUE(owed.owes(host(10)));
    EXPECT_FALSE(owed.retryPending(host(10)));
}

TEST(RegistryFollowUpTest, AFailedNoticeIsSentAgainUntilItGetsThrough)
{
    runOnVirtualTime([] {
        Fixture f;
        f.server->addDevice(9, SyncDeviceState::connected);
        NodeID onNine;
        f.prepare = [&](FakePayload& payload) { onNine = payload.addInstance(host(9)); };
        auto a = loadSettled(f, "/libs/A");
        // Set only after loading has settled, so the HEAD change below is the first notice to meet
        // the failure.
        f.server->apis[host(9)]->fail = true; // the device restarts elsewhere
        a->signals().headRevisionChange.emit();
        sleep(5s);
        EXPECT_TRUE(f.server->notices.empty());
        f.server->apis[host(9)]->fail = false;
        // No further HEAD change is emitted, so the notice recorded here can only come from a
        // timed retry. The 30 s must outlast the wait that is running when the device recovers.
        sleep(30s);
        EXPECT_EQ(f.server->notices, std::vector<std::string>{"9 " + onNine.toString()});
        // Delivered: nothing more is sent.
        sleep(2min);
        EXPECT_EQ(f.server->notices.size(), 1u);
        f.registry.dispose();
    });
}

TEST(RegistryFollowUpTest, ADeviceThatMissedAHeadChangeIsToldWhenItIsBack)
{
    runOnVirtualTime([] {
        Fixture f;
        // A device that is merely paired is not sent the notice, so this covers a notice that was
        // never attempted, unlike one that failed on the way.
        f.server->addDevice(9, SyncDeviceState::paired);
        NodeID onNine;
        f.prepare = [&](FakePayload& payload) { onNine = payload.addInstance(host(9)); };
        auto a = loadSettled(f, "/libs/A");
        a->signals().headRevisionChange.emit();
        sleep(5s);
        EXPECT_TRUE(f.server->notices.empty());
        // Changing the entry has no effect by itself; the registry looks at the list again when
        // the signal below is emitted.
        f.server->list.front().state = SyncDeviceState::connected;
        f.server->deviceListChangeSignal().emit();
        sleep(1s);
        EXPECT_EQ(f.server->notices, std::vector<std::string>{"9 " + onNine.toString()});
        f.registry.dispose();
    });
}

TEST(RegistryFollowUpTest, AConnectedDeviceFoundAtANewAddressIsSynchronised)
{
    runOnVirtualTime([] {
        Fixture f;
        f.server->addDevice(9, SyncDeviceState::connected);
        f.server->list.front().address = "127.0.0.1:1000";
        NodeID remote;
        f.prepare = [&](FakePayload& payload) { remote = payload.addInstance(host(9)); };
        loadSettled(f, "/libs/A");
        // Uses up the synchronisation that the device's first appearance causes. Once the queue is
        // empty again, a later entry can be due only to the changed address.
        f.server->deviceListChangeSignal().emit();
        sleep(2min);
        ASSERT_TRUE(f.registry.pendingSyncInstances().empty());

        f.server->list.front().address = "127.0.0.1:2000";
        f.server->deviceListChangeSignal().emit();
        // Checked without a sleep in between: the instance is queued during the emit, and the sync
        // task would empty the queue if time passed.
        EXPECT_EQ(f.registry.pendingSyncInstances(), std::set<NodeID>{remote});
        sleep(2min);
        f.server->deviceListChangeSignal().emit(); // the same address: nothing more
        EXPECT_TRUE(f.registry.pendingSyncInstances().empty());
        f.registry.dispose();
    });
}

// The first pull fails (the device moved on); the revision announced is
// merged only by the pull made again after it.
TEST(RegistryFollowUpTest, AnAnnouncedRevisionThatAPullDidNotMergeIsPulledAgain)
{
    runOnVirtualTime([] {
        test::TempDir temp;
        Fixture f;
        int pulls = 0;
        // A second revision store plays the peer's side, so the announced revision exists there
        // and not in the library's own store until a pull copies it.
        std::unique_ptr<FolderLibraryRevStorage> peerRevisions = openRevStorage(temp.path() / "peer");
        RevisionID announced;
        f.syncHooks.checkInstanceAuthorization
            = [](const PeerAPIGetter&, const NodeID&, const NodeID&, const std::function<bool()>&) {};
        // The payload is looked up when a pull runs, since the library is not loaded yet when this
        // hook is set.
        f.syncHooks.synchronizeFrom = [&](const SyncTarget&, const PeerAPIGetter&, const NodeID&, bool,
                                          const SyncProgressCallback&, const SyncFileErrorCallback&,
                                          const std::function<void()>&) {
            if (++pulls == 1)
                throw std::runtime_error("Connection refused");
            f.payloads["/libs/A"]->revisions->storeNewHeadRevision(peerRevisions->loadFullRevision(announced), false);
            return announced;
        };
        NodeID remote;
        f.prepare = [&](FakePayload& payload) {
            remote = payload.addInstance(host(9));
            payload.revisions = openRevStorage(temp.path() / ".revs");
        };
        auto a = loadSettled(f, "/libs/A");
        // Drops any pull made while loading, so that the first one after the announcement is the
        // one that throws.
        pulls = 0;
        f.server->addDevice(9, SyncDeviceState::connected);
        // The edit is stored in the peer's store only. The local store does not know the resulting
        // hash, so the merge check below can hold only after a pull has succeeded.
        a->library().rootNode().name(Text("edited on the peer"));
        announced = peerRevisions->storeNewHeadRevision(a->library()).info.hash;
        f.registry.notifyNewRevision(a->identity().instanceID, announced, host(9));
        sleep(1min);
        EXPECT_EQ(pulls, 2);
        EXPECT_TRUE(mergedIntoHead(*a->revisions, announced));
        // The first pull threw and the second merged the revision; two more quiet minutes show
        // that a merged announcement is not asked for again.
        sleep(2min);
        EXPECT_EQ(pulls, 2);
        f.registry.dispose();
    });
}

TEST(RegistryFollowUpTest, AnAnnouncedRevisionIsAskedForABoundedNumberOfTimes)
{
    runOnVirtualTime([] {
        test::TempDir temp;
        Fixture f;
        int pulls = 0;
        f.syncHooks.checkInstanceAuthorization
            = [](const PeerAPIGetter&, const NodeID&, const NodeID&, const std::function<bool()>&) {};
        // The return type has to be spelled out: the body only throws, so it would otherwise be
        // deduced as void and not fit the hook.
        f.syncHooks.synchronizeFrom
            = [&](const SyncTarget&, const PeerAPIGetter&, const NodeID&, bool, const SyncProgressCallback&,
                  const SyncFileErrorCallback&, const std::function<void()>&) -> RevisionID {
            ++pulls;
            throw std::runtime_error("Connection refused");
        };
        f.prepare = [&](FakePayload& payload) {
            payload.addInstance(host(9));
            payload.revisions = openRevStorage(temp.path() / ".revs");
        };
        auto a = loadSettled(f, "/libs/A");
        pulls = 0;
        f.server->addDevice(9, SyncDeviceState::connected);
        RevisionID never;
        // Any revision that is never merged will do here, as each pull throws before it could
        // deliver one.
        never.bytes.fill(7);
        f.registry.notifyNewRevision(a->identity().instanceID, never, host(9));
        sleep(10min);
        // One pull answers the announcement itself and maxTries more follow it. The ten minutes
        // have to cover the waits between all of them, so longer waits need a longer sleep here.
        EXPECT_EQ(pulls, 1 + AnnouncedRevisions::maxTries);
        f.registry.dispose();
    });
}

} // namespace quillo::registry::followup_test
