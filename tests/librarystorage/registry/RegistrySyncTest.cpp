/*
 * Follows what happens after a peer announces a new revision: the instance is queued as pending,
 * and a later task pulls it into the libraries that list it, skips it or logs why it failed.
 * Replacement hooks stand in for the transfer, so a pull shows up as a string and no data moves.
 * Hooks and f.prepare are set before the libraries are loaded, and sleeps on virtual time give the
 * scheduled work its chance to run. The journal, the pending set, the log and the server's error
 * logs then show the outcome.
 */
#include <gtest/gtest.h>

#include <set>

#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using namespace fakes;
using test::runOnVirtualTime;

// Synchronisation hooks that record "<library> <- <remote instance>" and let everybody in.
struct RecordingSync {
    // Kept in the order the pulls happen. Tests that expect several compare them as a multiset,
    // since the order between libraries is not what they check.
    std::vector<std::string> pulls;
    // The returned hook captures this object. In the tests it is declared after the fixture and so
    // is destroyed first, which means that no pull may start once dispose() has returned.
    InstanceSyncHooks hooks()
    {
        InstanceSyncHooks hooks;
        hooks.synchronizeFrom
            = [this](const SyncTarget& target, const PeerAPIGetter&, const NodeID& remote, bool,
                  const SyncProgressCallback&, const SyncFileErrorCallback&, const std::function<void()>&) {
                  pulls.push_back(std::string(target.library.rootNode().name().view()) + " <- " + remote.toString());
                  return RevisionID{};
              };
        // Access is refused by throwing, so an empty body lets every instance in.
        hooks.checkInstanceAuthorization = [](const PeerAPIGetter&, const NodeID&, const NodeID&,
                                              const std::function<bool()>&) {};
        return hooks;
    }
};

// Loads libraries and lets their post-load work settle, then clears what it left.
void settle(Fixture& f, RecordingSync& sync)
{
    // Callers load their libraries before this. Two virtual minutes cover the work that loading
    // schedules, and clearing both lists lets the counts that follow start from zero.
    sleep(2min);
    sync.pulls.clear();
    f.journal.clear();
}


TEST(RegistrySyncTest, APendingRemoteInstanceIsPulledIntoEveryActiveLibraryListingIt)
{
    runOnVirtualTime([] {
        Fixture f;
        RecordingSync sync;
        f.syncHooks = sync.hooks();
        NodeID remote = NodeID::generate();
        // Every library lists the same remote instance on device 9, including "Off", which is
        // loaded inactive and must not show up among the pulls.
        f.prepare = [&](FakePayload& payload) { payload.addInstance(host(9), remote); };
        f.registry.loadLibrary("/libs/A", true);
        f.registry.loadLibrary("/libs/B", true);
        f.registry.loadLibrary("/libs/Off", false);
        settle(f, sync);
        // Listed only after settling, so the pulls checked below belong to the notifications that
        // follow.
        f.server->addDevice(9, SyncDeviceState::connected);
        f.registry.notifyNewRevision(f.payloads["/libs/A"]->identity().instanceID, RevisionID{}, host(9));
        f.registry.notifyNewRevision(f.payloads["/libs/B"]->identity().instanceID, RevisionID{}, host(9));
        sleep(1min);
        // Two notifications about one remote instance still give one pull for each active library.
        // A multiset keeps duplicates, so a second pull into A would make the comparison fail.
        std::multiset<std::string> pulls(sync.pulls.begin(), sync.pulls.end());
        EXPECT_EQ(pulls, (std::multiset<std::string>{"A <- " + remote.toString(), "B <- " + remote.toString()}));
        EXPECT_EQ(f.count("A: clean up"), 1);
        EXPECT_EQ(f.count("B: clean up"), 1);
        EXPECT_TRUE(f.registry.pendingSyncInstances().empty());
        EXPECT_EQ(f.server->errorLogs[host(9)], std::vector<std::string>{});
        f.registry.dispose();
    });
}

TEST(RegistrySyncTest, UnreachableAndUnloadedInstancesAreDroppedWithoutPulling)
{
    // holder is the device that has the other instance. An empty listedAs leaves that device out
    // of the server's list, and a null logged means that no log line is checked.
    struct Case {
        const char* name;
        std::uint8_t holder;
        std::optional<SyncDeviceState> listedAs;
        const char* logged;
    };
    const Case cases[] = {
        {"device listed but not connected", 9, SyncDeviceState::available, "Device is not in connected state"},
        {"device not listed", 9, std::nullopt, "Unknown device ID: "},
        {"this device's folder not loaded", 7, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            test::LogCapture log;
            Fixture f;
            RecordingSync sync;
            f.syncHooks = sync.hooks();
            NodeID remote;
            // The ID is generated while the library loads, so remote has no useful value before
            // loadLibrary returns.
            f.prepare = [&](FakePayload& payload) { remote = payload.addInstance(host(c.holder)); };
            auto a = f.registry.loadLibrary("/libs/A", true);
            settle(f, sync);
            if (c.listedAs)
                f.server->addDevice(c.holder, *c.listedAs);
            f.registry.notifyNewRevision(a->identity().instanceID, RevisionID{}, host(c.holder));
            // The notification queues the instance at once and the work comes later. Without this
            // check, the empty set at the end could also mean that nothing had ever been queued.
            ASSERT_EQ(f.registry.pendingSyncInstances().count(remote), 1u) << c.name;
            sleep(1min);
            EXPECT_TRUE(sync.pulls.empty()) << c.name;
            EXPECT_EQ(f.count("A: clean up"), 0) << c.name;
            EXPECT_TRUE(f.registry.pendingSyncInstances().empty()) << c.name;
            if (c.logged) {
                // The reason follows a fixed prefix that names the instance, as in "... Skipping
                // sync: Unknown device ID: ". The text is searched for as a part of the log, so
                // the device ID after it is left unchecked.
                std::string line = "Device for instance " + remote.toString() + " is not accessible. Skipping sync: ";
                EXPECT_TRUE(log.contains(line + c.logged)) << c.name;
            }
            f.registry.dispose();
        });
    }
}

TEST(RegistrySyncTest, TwoLocalCopiesArePulledBothWaysAndTheCopyIsRescanned)
{
    runOnVirtualTime([] {
        Fixture f;
        RecordingSync sync;
        f.syncHooks = sync.hooks();
        NodeID a = NodeID::generate();
        NodeID b = NodeID::generate();
        // Each copy lists the other one on this same device: the payload with ID a gets b, and the
        // one with b gets a. nextInstance is therefore set before each load, so that the identity
        // is already known when this runs.
        f.prepare = [&](FakePayload& payload) { payload.addInstance(host(7), payload.identity().instanceID == a ? b : a); };
        f.nextInstance = a;
        f.registry.loadLibrary("/libs/A", true);
        f.nextInstance = b;
        f.registry.loadLibrary("/libs/B", true);
        settle(f, sync);
        f.registry.notifyNewRevision(a, RevisionID{}, host(7));  // queues both copies
        sleep(1min);
        std::multiset<std::string> pulls(sync.pulls.begin(), sync.pulls.end());
        // Each pending copy is pulled into the other and then the other way back.
        EXPECT_EQ(pulls, (std::multiset<std::string>{"A <- " + b.toString(), "B <- " + a.toString(),
                                                      "B <- " + a.toString(), "A <- " + b.toString()}));
        // Two pulls go into B, yet clean up, scan and organize each appear once in the journal.
        EXPECT_EQ(f.count("B: clean up"), 1);
        EXPECT_EQ(f.count("B: scan"), 1);
        EXPECT_EQ(f.count("B: organize"), 1);
        EXPECT_EQ(f.count("A: scan"), 1);
        f.registry.dispose();
    });
}

TEST(RegistrySyncTest, FailuresGoToTheLogAndTheDeviceErrorLog)
{
    // Both texts end in the same reason, but the local log and the error log kept for the device
    // introduce it differently.
    struct Case {
        const char* name;
        bool refuseAccess;
        const char* logged;
        const char* deviceError;
    };
    const Case cases[] = {
        {"access refused", true, "Remote instance authorization check failed: not allowed",
         "Querying the remote library instance resulted in an error: not allowed"},
        {"pull failed", false, "Failed to fetch changes: Instance synchronisation is not available",
         "Failed to fetch remote changes: Instance synchronisation is not available"},
    };
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            test::LogCapture log;
            Fixture f;
            // Starts from hooks whose pull fails and replaces the authorisation check alone. When
            // the check does not throw, the run gets as far as the pull and fails there, which is
            // the second row.
            InstanceSyncHooks hooks = InstanceSyncHooks::unavailable();
            hooks.checkInstanceAuthorization = [&](const PeerAPIGetter&, const NodeID&, const NodeID&,
                                                   const std::function<bool()>&) {
                if (c.refuseAccess)
                    throw std::runtime_error("not allowed");
            };
            f.syncHooks = hooks;
            // The device is connected before the library is loaded, so the sync that follows
            // loading is enough and no notification is sent.
            f.server->addDevice(9, SyncDeviceState::connected);
            f.prepare = [&](FakePayload& payload) { payload.addInstance(host(9)); };
            f.registry.loadLibrary("/libs/A", true);
            sleep(2min);
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
            // Comparing the whole list also shows that the failure is reported to the device once
            // and not repeated.
            EXPECT_EQ(f.server->errorLogs[host(9)], std::vector<std::string>{c.deviceError}) << c.name;
            f.registry.dispose();
        });
    }
}

} // namespace
} // namespace quillo::registry
