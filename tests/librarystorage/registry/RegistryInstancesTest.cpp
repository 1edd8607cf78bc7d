/*
 * Drives a registry through a fake server and fake payloads on virtual time, and checks which
 * library instances it queues for synchronisation and which devices it notifies. Most tests follow
 * one path: prepare adds instances while a library loads, the load settles, then a signal or a
 * direct call sets off the behaviour. Queue checks come right after that trigger, because the sync
 * task empties the queue once time passes, whereas notices need a sleep to be delivered. Each test
 * disposes of the registry before its fixture goes away.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "filesystem/volume/DisplayPath.h"
#include "librarybase/pairing/KeyHashText.h"
#include "tests/base/xml/ProcessorTime.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using namespace fakes;
using test::runOnVirtualTime;

// Loads a library and lets its post-load work settle.
std::shared_ptr<FakePayload> loadSettled(Fixture& f, const std::string& folder, bool active)
{
    f.registry.loadLibrary(folder, active);
    sleep(2min);
    // Cleared after the sleep and not before it, since notices sent by the post-load work would
    // otherwise be counted by the test.
    f.server->notices.clear();
    return f.payloads[folder];
}

// The instance's last synchronised revision is no longer the library's HEAD.
void setBehindHead(FakePayload& payload, const NodeID& instance)
{
    // One differing byte is enough, because only equality with the HEAD matters here; the value
    // need not name a stored revision.
    FixedBytes<64> old{};
    old[0] = 1;
    payload.instance(instance).lastSyncRev(old);
}

std::set<std::string> noticesFor(std::uint8_t device, const std::vector<NodeID>& instances)
{
    // Builds the text the fake server records, device number, space, instance id. As a set it
    // ignores the order of delivery but also hides repeats, so a caller that cares about repeats
    // has to check the count as well.
    std::set<std::string> notices;
    for (const NodeID& id : instances)
        notices.insert(std::to_string(device) + " " + id.toString());
    return notices;
}

TEST(RegistryInstancesTest, AHeadChangeNotifiesOnlyConnectedSyncDevicesOncePerInstance)
{
    runOnVirtualTime([] {
        Fixture f;
        f.server->addDevice(9, SyncDeviceState::connected);
        f.server->addDevice(10, SyncDeviceState::available);
        f.server->addDevice(11, SyncDeviceState::paired);
        f.server->addDevice(12, SyncDeviceState::disconnected);
        // Connected but without the sync feature: this device shows that the connection alone does
        // not earn a notice.
        f.server->addDevice(13, SyncDeviceState::connected, DeviceFeatures{DeviceFeature::browse});
        std::vector<NodeID> onNine;
        f.prepare = [&](FakePayload& payload) {
            onNine = {payload.addInstance(host(9)), payload.addInstance(host(9))};
            // The other devices hold instances too, so their silence is due to their state or
            // features and not to a lack of anything to tell them.
            for (std::uint8_t other : {10, 11, 12, 13})
                payload.addInstance(host(other));
        };
        auto a = loadSettled(f, "/libs/A", true);
        a->signals().headRevisionChange.emit();
        sleep(1s);
        EXPECT_EQ(std::set<std::string>(f.server->notices.begin(), f.server->notices.end()), noticesFor(9, onNine));
        // The set comparison above would accept a notice sent twice; the count of two rules that
        // out.
        EXPECT_EQ(f.server->notices.size(), 2u);
        f.registry.dispose();
    });
}

TEST(RegistryInstancesTest, DisposeEndsNoticesStillWaitingForTheirDevice)
{
    runOnVirtualTime([] {
        Fixture f;
        f.server->addDevice(9, SyncDeviceState::connected);
        f.prepare = [](FakePayload& payload) { payload.addInstance(host(9)); };
        auto a = loadSettled(f, "/libs/A", true);
        // Keeps the notice under way for a minute. Disposal comes after one second and the wait
        // afterwards is far longer than the delay, so an empty list means the notice was ended and
        // not just late.
        f.server->apis[host(9)]->delay = 1min;
        a->signals().headRevisionChange.emit();
        sleep(1s);
        f.registry.dispose();
        sleep(5min);
        EXPECT_TRUE(f.server->notices.empty());
    });
}

TEST(RegistryInstancesTest, ANoticeToThisVeryDeviceIsRefusedAndLogged)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        // No instance is added for this test, so a connected list entry with the device's own id
        // is enough to reach the refusal.
        f.server->addDevice(7, SyncDeviceState::connected);  // this device's own host id
        auto a = loadSettled(f, "/libs/A", true);
        a->signals().headRevisionChange.emit();
        sleep(1s);
        EXPECT_TRUE(f.server->notices.empty());
        EXPECT_TRUE(log.contains("Failed to notify synchronized device 'device 7' of new revision: Attempt to notify "
                                 "network device with the same host ID as this machine!?"));
        f.registry.dispose();
    });
}

TEST(RegistryInstancesTest, PeerNoticesQueueTheSendersInstancesOfActiveLibrariesOnly)
{
    struct Case {
        const char* name;
        bool active;
        std::uint8_t sender;
        bool queued;
    };
    const Case cases[] = {
        {"active library, sender holds an instance", true, 9, true},
        {"inactive library", false, 9, false},
        {"sender holds no instance", true, 10, false},
    };
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            Fixture f;
            NodeID remote;
            f.prepare = [&](FakePayload& payload) { remote = payload.addInstance(host(9)); };
            auto a = loadSettled(f, "/libs/A", c.active);
            ASSERT_TRUE(f.registry.pendingSyncInstances().empty()) << c.name;
            // The library is named by its own instance id, while the sender's host id selects
            // which of its instances are queued.
            f.registry.notifyNewRevision(a->identity().instanceID, RevisionID{}, host(c.sender));
            EXPECT_EQ(f.registry.pendingSyncInstances().count(remote), c.queued ? 1u : 0u) << c.name;
            EXPECT_EQ(f.pending(LibraryTaskKind::sync), c.queued ? 1 : 0) << c.name;
            // An unknown library id must leave the queue as it was: one entry in the first case,
            // none in the other two.
            f.registry.notifyNewRevision(NodeID::generate(), RevisionID{}, host(9));  // no such library
            EXPECT_EQ(f.registry.pendingSyncInstances().size(), c.queued ? 1u : 0u) << c.name;
            f.registry.dispose();
        });
    }
}

TEST(RegistryInstancesTest, ANewlyDiscoveredDeviceRequestsSynchronisationEvenWithoutInstances)
{
    runOnVirtualTime([] {
        Fixture f;
        NodeID remote;
        f.prepare = [&](FakePayload& payload) { remote = payload.addInstance(host(9)); };
        loadSettled(f, "/libs/A", true);
        DeviceInfo stranger;
        // No instance belongs to host 10, so nothing enters the queue, yet one sync task is still
        // requested. A check of the queue alone would miss that request.
        stranger.hostID = host(10);
        f.server->deviceAddSignal().emit(stranger);
        EXPECT_TRUE(f.registry.pendingSyncInstances().empty());
        EXPECT_EQ(f.pending(LibraryTaskKind::sync), 1);
        DeviceInfo known;
        known.hostID = host(9);
        f.server->deviceAddSignal().emit(known);
        EXPECT_EQ(f.registry.pendingSyncInstances(), std::set<NodeID>{remote});
        f.registry.dispose();
    });
}

TEST(RegistryInstancesTest, TwoLocalCopiesOfOneLibraryAreQueuedTogetherAfterAHeadChange)
{
    runOnVirtualTime([] {
        Fixture f;
        NodeID a = NodeID::generate();
        NodeID b = NodeID::generate();
        // Each copy lists the other one as an instance on this same device: the copy loaded as a
        // gets b, and the copy loaded as b gets a.
        f.prepare = [&](FakePayload& payload) { payload.addInstance(host(7), payload.identity().instanceID == a ? b : a); };
        f.nextInstance = a;
        auto first = loadSettled(f, "/libs/A", true);
        // Must be set before the second load, which takes its identity from here; both copies
        // would otherwise claim the same id.
        f.nextInstance = b;
        loadSettled(f, "/libs/B", true);
        first->signals().headRevisionChange.emit();
        // Only the first copy's HEAD changed, yet both are queued, and a single sync task serves
        // the two.
        EXPECT_EQ(f.registry.pendingSyncInstances(), (std::set<NodeID>{a, b}));
        EXPECT_EQ(f.pending(LibraryTaskKind::sync), 1);
        f.registry.dispose();
    });
}

TEST(RegistryInstancesTest, InstancesFollowTheDeviceListAndComingOnlineQueuesThem)
{
    runOnVirtualTime([] {
        Fixture f;
        NodeID remote;
        f.prepare = [&](FakePayload& payload) { remote = payload.addInstance(host(9)); };
        auto a = loadSettled(f, "/libs/A", true);
        // Reads the flag anew at each call, so one helper can follow the instance through all the
        // list changes below.
        auto online = [&] { return a->instance(remote).runtimeFlags().online(); };
        // The library's own instance is online without any entry in the device list; the remote
        // one depends on the list.
        EXPECT_TRUE(a->library().rootNode().instance().runtimeFlags().online());
        EXPECT_FALSE(online());

        f.server->addDevice(9, SyncDeviceState::connected);
        f.server->deviceListChangeSignal().emit();
        EXPECT_TRUE(online());
        EXPECT_EQ(f.registry.pendingSyncInstances(), std::set<NodeID>{remote});
        sleep(2min);  // the sync task empties the queue

        f.server->deviceListChangeSignal().emit();  // online already: not queued again
        EXPECT_TRUE(f.registry.pendingSyncInstances().empty());

        f.server->list.clear();
        f.server->deviceListChangeSignal().emit();
        EXPECT_FALSE(online());

        // The device returns after having been offline, so its instance is queued a second time.
        // What counts is the change from offline to online, not being online.
        f.server->addDevice(9, SyncDeviceState::connected);
        f.server->deviceListChangeSignal().emit();
        EXPECT_TRUE(online());
        EXPECT_EQ(f.registry.pendingSyncInstances(), std::set<NodeID>{remote});
        f.registry.dispose();
    });
}

// The registry's answer to a renewed device list looks each instance's
// device up once: with ten times the devices, each holding an instance, it
// takes about ten times as long, where a scan of the list per instance took
// a hundred times.
TEST(RegistryInstancesTest, ADeviceListChangeCostsInProportionToTheDevicesAndInstances)
{
    const auto answerTime = [](int devices) {
        double seconds = 0;
        runOnVirtualTime([&] {
            Fixture f;
            // Spreads n over two bytes so that ids stay distinct beyond 255: 300 gives 44 and 1,
            // 3000 gives 184 and 11. The third byte keeps the id for 0 from being all zeros.
            const auto numbered = [](int n) {
                HostID id{};
                id[0] = static_cast<std::uint8_t>(n);
                id[1] = static_cast<std::uint8_t>(n >> 8);
                id[2] = 1;
                return id;
            };
            f.prepare = [&](FakePayload& payload) {
                for (int n = 0; n < devices; ++n)
                    payload.addInstance(numbered(n));
            };
            loadSettled(f, "/libs/A", true);
            // Filled only after the library has settled, so the cost of loading stays out of the
            // measurement.
            for (int n = 0; n < devices; ++n)
                f.server->list.push_back(SyncDeviceInfo{numbered(n), SyncDeviceState::paired, DeviceType::pc, {},
                                                        "device", {DeviceFeature::sync}});
            // Measured as processor time, since the virtual clock does not show how much work the
            // answer takes.
            seconds = test::leastProcessorTime([&] { f.server->deviceListChangeSignal().emit(); });
            f.registry.dispose();
        });
        return seconds;
    };
    const double few = answerTime(300);
    const double many = answerTime(3000);
    // Ten times the devices should cost about 10 times as much, and a scan per instance about 100
    // times, so 40 separates the two with room for noise. The 0.005 s covers very short runs: with
    // 0.001 s for 300 devices the limit is 0.045 s, which a hundredfold 0.1 s still breaks.
    EXPECT_LT(many, 40 * few + 0.005) << many << " s for 3000 devices, " << few << " s for 300";
}

TEST(RegistryInstancesTest, OutdatedPeersAreToldTheHeadAndFailuresAreLogged)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        f.server->addDevice(9, SyncDeviceState::connected);
        NodeID current;
        NodeID behind;
        f.prepare = [&](FakePayload& payload) {
            current = payload.addInstance(host(9));
            behind = payload.addInstance(host(9));
        };
        // Loaded inactive so that the outdated instance can be set up first; making the library
        // active is then what sends the notice.
        auto a = loadSettled(f, "/libs/A", false);
        setBehindHead(*a, behind);  // the others equal the (empty) HEAD
        f.registry.makeAllActive();
        sleep(1s);
        // Both instances are on device 9, but the one whose last revision equals the HEAD is left
        // out.
        EXPECT_EQ(f.server->notices, std::vector<std::string>{"9 " + behind.toString()});

        f.server->apis[host(9)]->fail = true;
        f.registry.notifyOutdatedPeers();
        sleep(1s);
        EXPECT_TRUE(log.contains("Failed to notify device 'device 9' of new revision in 'A' after library list change: "
                                 "peer refused"));
        f.registry.dispose();
    });
}

// Right after an accepted invitation the invited device holds no copy of its
// new instance yet and refuses notices about it, as the peer API refuses a
// non-member. Both ways of sending notices skip it without a warning and
// still tell the device about its other instances.
TEST(RegistryInstancesTest, AnInstanceTheDeviceDoesNotHoldIsSkippedWithoutWarning)
{
    // Each case pairs a way of sending notices with the start of the warning that this way logs on
    // failure, as the two word it differently.
    struct Case {
        const char* name;
        std::function<void(Fixture&, FakePayload&)> notify;
        const char* warning;
    };
    const Case cases[] = {
        {"HEAD change", [](Fixture&, FakePayload& payload) { payload.signals().headRevisionChange.emit(); },
         "Failed to notify synchronized device 'device 9' of new revision"},
        {"library list change", [](Fixture& f, FakePayload&) { f.registry.notifyOutdatedPeers(); },
         "Failed to notify device 'device 9' of new revision in 'A'"},
    };
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            test::LogCapture log;
            Fixture f;
            f.server->addDevice(9, SyncDeviceState::connected);
            NodeID invited;
            NodeID held;
            f.prepare = [&](FakePayload& payload) {
                invited = payload.addInstance(host(9));
                held = payload.addInstance(host(9));
            };
            auto a = loadSettled(f, "/libs/A", true);
            // Both instances are put behind the HEAD, so the library list change has a reason to
            // tell the device about each. Only the refusal can then explain a missing notice.
            setBehindHead(*a, invited);
            setBehindHead(*a, held);
            f.server->apis[host(9)]->notHeld = {invited};
            c.notify(f, *a);
            sleep(1s);
            EXPECT_EQ(f.server->notices, std::vector<std::string>{"9 " + held.toString()}) << c.name;
            EXPECT_FALSE(log.contains(c.warning)) << c.name;
            EXPECT_TRUE(log.contains("Device 'device 9' does not hold instance " + invited.toString())) << c.name;

            // Any other failure is still reported.
            f.server->apis[host(9)]->fail = true;
            // Also proves the check above: the same warning text does appear for a real failure,
            // so its absence before was no spelling mismatch. The order matters, because the log
            // keeps what it has captured.
            c.notify(f, *a);
            sleep(1s);
            EXPECT_TRUE(log.contains(c.warning)) << c.name;
            f.registry.dispose();
        });
    }
}

TEST(RegistryInstancesTest, DeviceNamesComeFromTheDeviceList)
{
    runOnVirtualTime([] {
        Fixture f;
        f.server->addDevice(9, SyncDeviceState::paired);
        EXPECT_EQ(f.registry.getDeviceNameFromIDString(keyHashToString(host(9))), "device 9");
        // An unlisted device and a text that is no key both give an empty name, so callers get no
        // error to handle.
        EXPECT_EQ(f.registry.getDeviceNameFromIDString(keyHashToString(host(10))), "");
        EXPECT_EQ(f.registry.getDeviceNameFromIDString("not a key"), "");
        // Displayed paths of a device's files name the device.
        URLNode onDevice = parseURLNode("quillo-sync://" + keyHashToString(host(9)) + "/Photos/a.jpg");
        EXPECT_NE(getDisplayPath(onDevice, DisplayPathMode::plain).find("device 9"), std::string::npos)
            << getDisplayPath(onDevice, DisplayPathMode::plain);
        f.registry.dispose();
    });
}

} // namespace
} // namespace quillo::registry
