/*
 * Checks which devices RpcPeers keeps, over real TLS connections on loopback inside a network
 * namespace. Calls run both ways on a connection: the device can call the server's API, and the
 * server asks the device for its version through the API the device passed when connecting. A
 * device must be paired in the server's store before it connects to be kept. As the server handles
 * connections on its own time, the tests poll for expected changes and pause before checking that
 * nothing changed.
 */
#include "librarystorage/sync/RpcPeers.h"

#include <gtest/gtest.h>

#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/support/IdentityFixture.h"
#include "librarybase/support/NetworkNamespace.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace quillo::sync {
namespace {

// A root API that answers "get" with a chosen version and counts the calls.
class VersionAPI final : public BramoAPI {
public:
    explicit VersionAPI(std::int32_t version) : m_version(version) {}
    PairingAPI& pairing() override { throw std::logic_error("not served"); }
    BramoLibraries libraries() override { throw HttpStatusError(404, "no libraries"); }
    BramoFileAPI& files() override { throw HttpStatusError(404, "no files"); }
    BramoAPIInformation get() override
    {
        // Counted on the answering side, so a test can tell whether, and how often, the other end
        // asked for the version.
        ++calls;
        BramoAPIInformation information;
        information.version_ = m_version;
        return information;
    }
    std::string status(const BramoAPIAuthInfo&) override { return "unpaired"; }
    BramoAPIAuthInfo authenticate(const HttpRequest&) override { return {}; }
    BramoAPIAuthInfo authenticate(const ConnectionInfo&) override { return {}; }
    int calls = 0;

private:
    std::int32_t m_version;
};

// This side serves "/rpc" on loopback and keeps its RPC peers; devices
// connect to it with their own identities.
struct RpcServerSide {
    // The order of the members matters: tls reads its files from store, and server refers to
    // router and tls. They are destroyed in reverse, server first.
    PairingStore store;
    VersionAPI served{1};
    // Looks the connection up in the store at each call, so a device paired after construction is
    // recognised too.
    RpcPeers peers{[this](const WebRPCPeer& peer) { return store.authenticate(peer.peerInformation().connection).client.id; }};
    HttpRouter router;
    TlsServerContext tls{store.tlsFiles()};
    HttpServer server{router, &tls};

    explicit RpcServerSide(const std::filesystem::path& folder)
        : store(folder, DeviceType::server, {DeviceFeature::sync})
    {
        // The route is added before listening starts, so no connection can arrive without it.
        addBramoRpcEndpoint(router, served, [this](const WebRPCPeer& peer) { peers.accepted(peer); });
        // Port 0 lets the system pick a free port; the tests read it back through localAddress.
        server.listen({"127.0.0.1", 0});
    }
    ~RpcServerSide()
    {
        // Both are shut down while all members still exist, since the endpoint's callback uses
        // peers and the peers' callback uses store.
        peers.shutdown();
        server.shutdown();
    }
    // Pairs one way: only the server's store gets a record, with the device's id and key hash. The
    // device's own store is not changed.
    void pair(const PairingStore& device)
    {
        PairedDevice record;
        record.id = device.hostID();
        record.name = "device";
        record.theirKey = device.keyHash();
        store.addPairedDevice(record);
    }
};

struct RpcDevice {
    // Declared before client, whose TLS settings are taken from it.
    PairingStore store;
    VersionAPI answers;
    HttpClient client;

    RpcDevice(const std::filesystem::path& folder, std::int32_t version)
        : store(folder, DeviceType::pc, {DeviceFeature::sync}),
          answers(version), client(HttpClientSettings{.tls = store.tlsFiles()})
    {
    }
    // The connection gets a pointer to answers, so this device must outlive it. The tests declare
    // connections after their device.
    BramoRpcConnection connect(const SocketAddress& server) { return connectBramoRpc(client, server, &answers); }
};

class RpcPeersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string reason = test::networkNamespaceUnavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        // Outside the test's loop: preparing identities runs a loop of its own.
        for (int i = 0; i < 3; ++i)
            test::copyPreparedIdentity(i, folder(i));
    }
    // Folder 0 serves as the server's identity, 1 and 2 as devices.
    std::filesystem::path folder(int identity) const { return temp.path() / std::to_string(identity); }
    test::TempDir temp;
};

TEST_F(RpcPeersTest, APairedDeviceIsKeptWhileItsConnectionIsOpen)
{
    test::runInNetworkNamespace([&] {
        RpcServerSide side(folder(0));
        RpcDevice device(folder(1), 1);
        side.pair(device.store);
        BramoRpcConnection first = device.connect(side.server.localAddress());
        ASSERT_TRUE(test::eventually([&] { return side.peers.find(device.store.hostID()).has_value(); }));

        // A second connection of the same device replaces the first; the
        // first one closing then leaves the second in place.
        BramoRpcConnection second = device.connect(side.server.localAddress());
        // One version request per connection: a count of 2 shows that the server has reached the
        // second one as well.
        ASSERT_TRUE(test::eventually([&] { return device.answers.calls == 2; }));
        first.peer.close();
        // That nothing happens can't be polled for, so the close of the first connection gets a
        // fixed time to take effect.
        sleep(std::chrono::milliseconds(100));
        // An ASSERT, because the next line dereferences what find returns.
        ASSERT_EQ(side.peers.size(), 1u);
        EXPECT_TRUE(side.peers.find(device.store.hostID())->open());

        // Once closed, the device is no longer reached over it.
        second.peer.close();
        EXPECT_TRUE(test::eventually([&] { return side.peers.size() == 0; }));
    });
}

TEST_F(RpcPeersTest, UnknownCertificatesAndOtherVersionsAreNotKept)
{
    test::runInNetworkNamespace([&] {
        RpcServerSide side(folder(0));
        // Not paired: not even asked for its version.
        RpcDevice stranger(folder(1), 1);
        BramoRpcConnection unknown = stranger.connect(side.server.localAddress());
        EXPECT_EQ(unknown.api->get().version_, 1); // the connection serves
        sleep(std::chrono::milliseconds(100));
        // The server never called back, so this device was turned down by its identity, before its
        // version mattered.
        EXPECT_EQ(stranger.answers.calls, 0);
        EXPECT_EQ(side.peers.size(), 0u);

        // Paired, but speaking version 2.
        RpcDevice newer(folder(2), 2);
        side.pair(newer.store);
        BramoRpcConnection other = newer.connect(side.server.localAddress());
        // Waits until the version was asked for; checking the size earlier would pass without the
        // answer having been judged.
        ASSERT_TRUE(test::eventually([&] { return newer.answers.calls == 1; }));
        sleep(std::chrono::milliseconds(100));
        EXPECT_EQ(side.peers.size(), 0u);
        unknown.peer.close();
        other.peer.close();
    });
}

} // namespace
} // namespace quillo::sync
