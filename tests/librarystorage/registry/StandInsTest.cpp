#include <gtest/gtest.h>

#include <stdexcept>

#include "base/net/Http.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarystorage/registry/InstanceSyncHooks.h"
#include "librarystorage/registry/LocalLibraryUI.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "tests/support/LogCapture.h"

namespace quillo::registry {
namespace {

class FixedSelf final : public SelfDeviceSource {
public:
    DeviceIdentity selfDevice() const override
    {
        DeviceIdentity identity;
        // Filled with 7 where otherHost uses 9, so the two ids differ from each other and from the
        // all-zero HostID.
        identity.id.fill(7);
        identity.name = "me@box";
        return identity;
    }
};

HostID otherHost()
{
    HostID id{};
    id.fill(9);
    return id;
}

TEST(OfflineSyncServerTest, ListsNoDeviceAndRefusesEveryOtherHost)
{
    FixedSelf self;
    OfflineSyncServer server(&self);
    EXPECT_TRUE(server.devices().empty());
    SyncDeviceInfo me = server.selfDevice();
    EXPECT_EQ(me.id, self.selfDevice().id);
    EXPECT_EQ(me.name, "me@box");
    EXPECT_EQ(me.state, SyncDeviceState::connected);
    EXPECT_EQ(me.deviceType, DeviceType::server);

    // Built from the id the calls receive, so a message naming another host fails the comparison.
    std::string unknown = "Unknown device ID: " + keyHashToString(otherHost());
    auto expectUnknown = [&](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), unknown);
        }
    };
    expectUnknown([&] { server.getDevice(otherHost()); });
    expectUnknown([&] { server.connectBramoAPI(otherHost()); });
    expectUnknown([&] { server.notifyInviteToLibrary(NodeID{}, "Photos", otherHost(), {}, {}, {}); });
    // Accepting an invitation is refused in another way: with HTTP status 403 and a fixed text
    // that names no id.
    try {
        server.notifyInvitationAccepted(NodeID{}, otherHost(), KeyHash{});
        ADD_FAILURE() << "no failure";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status(), 403);
        EXPECT_EQ(std::string(e.what()), "Unknown ID for invited peer");
    }
}

TEST(OfflineSyncServerTest, WithoutIdentityThisDeviceHasAZeroHostID)
{
    OfflineSyncServer server(nullptr);
    EXPECT_EQ(server.selfDevice().id, HostID{});
}

TEST(InstanceSyncHooksTest, UnavailableHooksThrow)
{
    InstanceSyncHooks hooks = InstanceSyncHooks::unavailable();
    EXPECT_THROW(hooks.checkInstanceAuthorization({}, NodeID{}, NodeID{}, {}), std::runtime_error);
}

TEST(ServerLibraryUITest, RefusesRequestsAndTreatsMovedFoldersAsCopies)
{
    // Has to exist before the request below, whose log line it must catch.
    test::LogCapture log;
    ServerLibraryUI ui;
    PairedDevice device;
    EXPECT_EQ(ui.showCloneRequest(device), NodeID{});
    EXPECT_TRUE(log.contains("Recived request showCloneRequest."));
    EXPECT_FALSE(ui.showPairingRequest(PairingID{}, HostInfo{}, KeyHash{}));
    EXPECT_TRUE(ui.showLibraryMovedOrCopiedDialog("/libs/A", "A", false));
    // The last flag makes no difference: both values give true.
    EXPECT_TRUE(ui.showLibraryMovedOrCopiedDialog("/libs/A", "A", true));
}

} // namespace
} // namespace quillo::registry
