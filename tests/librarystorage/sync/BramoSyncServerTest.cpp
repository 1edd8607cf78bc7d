#include "librarystorage/sync/BramoSyncServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/JsonBody.h"
#include "base/net/RpcEndpoint.h"
#include "base/net/Tls.h"
#include "librarybase/discovery/Beacon.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/LocalPairingAPI.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/support/IdentityFixture.h"
#include "librarybase/support/NetworkNamespace.h"
#include "librarystorage/sync/LocalBramoAPI.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"
#include "tests/librarystorage/sync/FakeRegistry.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;
using registry::SyncDeviceInfo;
using registry::SyncDeviceState;

struct SilentUI final : PairingUI {
    bool showPairingRequest(const PairingID&, const HostInfo&, const KeyHash&) override { return false; }
    void showPairingCode(const std::string&, const PairingID&, const HostInfo&) override {}
    void cancelPairing(const PairingID&) override {}
    void finishPairing(const PairingID&) override {}
};

HostID serverHost(std::uint8_t fill)
{
    HostID id{};
    id.fill(fill);
    return id;
}

TEST(BramoSyncServerKeyFolderTest, OneFolderPerApplication)
{
    const fs::path config = "/home/someone/.config";
    EXPECT_EQ(BramoSyncServer::keyFolderFor(DeviceType::server, config), config / "quillo-web" / "auth");
    EXPECT_EQ(BramoSyncServer::keyFolderFor(DeviceType::phone, config), config / "quillo-mobile" / "auth");
    for (DeviceType type : {DeviceType::pc, DeviceType::notebook, DeviceType::tablet})
        EXPECT_EQ(BramoSyncServer::keyFolderFor(type, config), config / "quillo" / "auth");
}

// A server on an identity of its own, in a network namespace made for the test.
class BramoSyncServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string reason = test::networkNamespaceUnavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        // Outside the test's loop: preparing identities runs a loop of its own.
        test::copyPreparedIdentity(0, keyFolder());
        test::copyPreparedIdentity(1, temp.path() / "caller");
    }

    void run(const std::function<void(BramoSyncServer&)>& body)
    {
        test::runInNetworkNamespace([&] {
            BramoSyncServer::Options options;
            options.keyFolder = keyFolder();
            auto server = std::make_shared<BramoSyncServer>(ui, options);
            server->start(registry);
            ASSERT_TRUE(test::eventually([&] { return !server->listenAddresses().empty(); }));
            body(*server);
            server->shutdown();
        });
    }
    fs::path keyFolder() const { return temp.path() / "auth"; }

    // Two servers, A on this test's identity and B on a second one; A holds
    // a record of B named "nameOfB", and B one of A when "bothWays".
    struct TwoServers {
        std::shared_ptr<BramoSyncServer> a, b;
        fakes::EmptyRegistry otherRegistry;
        HostID idB;
    };
    void twoServers(TwoServers& servers, const std::string& nameOfB, bool bothWays,
                    DeviceType typeOfB = DeviceType::server)
    {
        BramoSyncServer::Options options;
        options.keyFolder = keyFolder();
        servers.a = std::make_shared<BramoSyncServer>(ui, options);
        options.keyFolder = temp.path() / "other";
        options.deviceType = typeOfB;
        servers.b = std::make_shared<BramoSyncServer>(ui, options);
        PairingStore& storeA = servers.a->pairingStore();
        PairingStore& storeB = servers.b->pairingStore();
        servers.idB = storeB.hostID();
        PairedDevice recordOfB;
        recordOfB.id = servers.idB;
        recordOfB.name = nameOfB;
        recordOfB.theirKey = storeB.keyHash();
        storeA.addPairedDevice(recordOfB);
        if (bothWays) {
            PairedDevice recordOfA;
            recordOfA.id = storeA.hostID();
            recordOfA.name = "a";
            recordOfA.theirKey = storeA.keyHash();
            storeB.addPairedDevice(recordOfA);
        }
        servers.a->start(registry);
        servers.b->start(servers.otherRegistry);
    }
    static bool isConnected(BramoSyncServer& server, const HostID& id)
    {
        try {
            return server.getDevice(id).state == SyncDeviceState::connected;
        } catch (const std::exception&) {
            return false;
        }
    }

    SocketAddress loopbackOf(BramoSyncServer& server) const
    {
        return SocketAddress{"127.0.0.1", server.listenAddresses().front().port};
    }

    SilentUI ui;
    fakes::EmptyRegistry registry;
    test::TempDir temp;
};

TEST_F(BramoSyncServerTest, ListensOnTheWildcardAddressAndNamesItsPort)
{
    test::LogCapture log;
    run([&](BramoSyncServer& server) {
        ASSERT_EQ(server.listenAddresses().size(), 1u);
        const SocketAddress bound = server.listenAddresses().front();
        EXPECT_EQ(bound.ip, "0.0.0.0");
        EXPECT_NE(bound.port, 0);
        EXPECT_TRUE(log.contains("Sync server listening on 0.0.0.0:" + std::to_string(bound.port)));
        EXPECT_EQ(server.getListenAddressForClient({"192.168.4.4", 999}), bound);
        EXPECT_EQ(server.getListenAddressForClient({"fe80::4", 999}), SocketAddress{});
        EXPECT_TRUE(server.active());

        // Error logs: only a change is announced; an unchanged list renews silently.
        int changes = 0;
        ConnectionContainer connections;
        connections += server.deviceListChangeSignal().connect([&] { ++changes; });
        server.setDeviceErrorLog(serverHost(3), {});
        server.renewList();
        EXPECT_EQ(changes, 0);
        server.setDeviceErrorLog(serverHost(3), {"Refused"});
        server.setDeviceErrorLog(serverHost(3), {"Refused"});
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(server.getDeviceErrorLog(serverHost(3)), std::vector<std::string>{"Refused"});
        EXPECT_TRUE(server.getDeviceErrorLog(serverHost(4)).empty());

        // Suspended: no listener; resumed: one again.
        server.suspend();
        EXPECT_FALSE(server.active());
        EXPECT_TRUE(server.listenAddresses().empty());
        EXPECT_EQ(server.getListenAddressForClient({"192.168.4.4", 999}), SocketAddress{});
        server.resume();
        EXPECT_EQ(server.listenAddresses().size(), 1u);
    });
}

TEST_F(BramoSyncServerTest, ShutdownStopsTheListenersAPIAsWellAsItsOwn)
{
    run([&](BramoSyncServer& server) {
        PairingStore caller(temp.path() / "caller", DeviceType::pc, {DeviceFeature::sync});
        HttpClient client(HttpClientSettings{.tls = caller.tlsFiles()});
        HttpRequest request;
        request.method = "GET";
        request.target = "/get";
        HttpResponse answer = client.send(loopbackOf(server), request);
        EXPECT_EQ(answer.status, 200);
        const LocalBramoAPI* served = server.listenerAPI();
        ASSERT_NE(served, nullptr);
        EXPECT_GE(served->connections().slotCount(), 1u);

        server.shutdown();
        EXPECT_TRUE(served->connections().isShutDown());
        auto self = std::dynamic_pointer_cast<LocalBramoAPI>(server.selfAPI());
        ASSERT_NE(self, nullptr);
        EXPECT_TRUE(self->connections().isShutDown());
        EXPECT_EQ(test::messageOf([&] { self->authenticate(ConnectionInfo{}); }), "API has been shut down");
    });
}

TEST_F(BramoSyncServerTest, PairedDevicesAreReachedOverHttpsPinnedToTheirKey)
{
    run([&](BramoSyncServer& server) {
        // Two records at this server's own address: one with its key, one with another.
        PairingStore& store = server.pairingStore();
        PairedDevice right;
        right.id = serverHost(7);
        right.name = "right key";
        right.lastAddress = loopbackOf(server);
        right.theirKey = store.keyHash();
        store.addPairedDevice(right);
        PairedDevice wrong = right;
        wrong.id = serverHost(8);
        wrong.name = "wrong key";
        wrong.theirKey.fill(0x5a);
        store.addPairedDevice(wrong);
        ASSERT_TRUE(test::eventually([&] { return server.devices().size() == 2; }));
        EXPECT_EQ(server.getDevice(serverHost(7)).state, SyncDeviceState::paired);

        std::shared_ptr<BramoAPI> api = server.connectBramoAPI(serverHost(7));
        EXPECT_EQ(api->get().name, store.hostName());
        // Callers of one address and key share a client and its idle connections.
        EXPECT_EQ(server.connectBramoAPI(serverHost(7)), api);

        X509Handle certificate;
        SocketAddress address;
        std::shared_ptr<BramoAPI> watched =
            server.connectBramoAPI(server.getDevice(serverHost(7)), PeerSeen{&certificate, &address});
        EXPECT_NE(watched, api);
        EXPECT_NE(certificate, nullptr);
        EXPECT_EQ(address, loopbackOf(server));

        EXPECT_THROW(server.connectBramoAPI(serverHost(8)), std::exception);
        EXPECT_EQ(test::messageOf([&] { server.connectBramoAPI(serverHost(9)); }),
                  "Unknown device ID: 09090909.09090909.09090909.09090909.09090909.09090909.09090909.09090909");
    });
}

TEST_F(BramoSyncServerTest, ManualAddressesAreListedStoredAndKeptAcrossStarts)
{
    run([&](BramoSyncServer& server) {
        server.addManualDeviceAddress("127.0.0.9", 0);
        ASSERT_TRUE(test::eventually([&] { return !server.devices().empty(); }));
        EXPECT_EQ(server.devices().back(), (SyncDeviceInfo{HostID{}, SyncDeviceState::unidentified, DeviceType::pc,
                                                          "127.0.0.9:0", "127.0.0.9", {}}));
        EXPECT_EQ(test::messageOf([&] { server.addManualDeviceAddress("127.0.0.9", 8080); }),
                  "Connecting through NAT/firewall is not yet supported.");
        struct stat info{};
        ASSERT_EQ(::stat((keyFolder() / "manual-device-addresses.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600);
    });
    run([&](BramoSyncServer& server) {
        // Loaded again after the listener was set up.
        ASSERT_TRUE(test::eventually([&] { return server.manualDeviceAddresses().size() == 1; }));
        server.removeManualDeviceAddress("127.0.0.9", 0);
        ASSERT_TRUE(test::eventually([&] { return server.devices().empty(); }));
    });
    std::ifstream in(keyFolder() / "manual-device-addresses.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[]");
}

TEST_F(BramoSyncServerTest, ATransientServerLeavesNoKeyFolderBehind)
{
    test::runInNetworkNamespace([&] {
        BramoSyncServer::Options options;
        options.transient = true;
        auto server = std::make_shared<BramoSyncServer>(ui, options);
        const fs::path folder = server->transientDirectory();
        ASSERT_FALSE(folder.empty());
        EXPECT_TRUE(folder.filename().string().starts_with("bramo_transient_"));
        struct stat info{};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700);
        server->start(registry);
        server->addManualDeviceAddress("127.0.0.9", 0);
        server->shutdown();
        EXPECT_FALSE(fs::exists(folder));
    });
}

TEST_F(BramoSyncServerTest, TwoServersFindPollAndCallEachOther)
{
    test::copyPreparedIdentity(2, temp.path() / "other");
    test::runInNetworkNamespace([&] {
        // Paired both ways, with a stale record of B on A, before discovery
        // starts: a device found before its record exists keeps no address.
        TwoServers servers;
        twoServers(servers, "stale name", true, DeviceType::notebook);
        const std::shared_ptr<BramoSyncServer>& a = servers.a;
        const std::shared_ptr<BramoSyncServer>& b = servers.b;
        const HostID idB = servers.idB;
        PairingStore& storeA = a->pairingStore();
        PairingStore& storeB = b->pairingStore();

        // Discovery finds B; being paired it is connected, at its listener.
        ASSERT_TRUE(test::eventually([&] { return isConnected(*a, idB); }));
        const SyncDeviceInfo listed = a->getDevice(idB);
        EXPECT_EQ(listed.address, "127.0.0.1:" + std::to_string(b->listenAddresses().front().port));
        // Stored once a connection there passed B's key pin.
        EXPECT_TRUE(test::eventually([&] { return storeA.getDevice(idB).lastAddress.toString() == listed.address; }));

        // The device's own status refreshes its record.
        a->updateConnectedDevices();
        EXPECT_EQ(storeA.getDevice(idB).deviceType, DeviceType::notebook);
        EXPECT_NE(storeA.getDevice(idB).name, "stale name");
        EXPECT_FALSE(storeA.getDevice(idB).authFailed);

        // An RPC connection B keeps open to A is how A reaches B.
        HttpClient client(storeB.getHTTPClientSettingsForPeer(storeA.hostID()));
        BramoRpcConnection fromB = connectBramoRpc(
            client, SocketAddress{"127.0.0.1", a->listenAddresses().front().port}, b->selfAPI().get());
        ASSERT_TRUE(test::eventually([&] { return a->rpcPeers().find(idB).has_value(); }));
        EXPECT_NE(std::dynamic_pointer_cast<RpcBramoClient>(a->connectBramoAPI(idB)), nullptr);
        fromB.peer.close();
        ASSERT_TRUE(test::eventually([&] { return !a->rpcPeers().find(idB).has_value(); }));
        EXPECT_EQ(std::dynamic_pointer_cast<RpcBramoClient>(a->connectBramoAPI(idB)), nullptr);

        // B forgets A: A learns it at its next poll, and lists B as disconnected.
        storeB.removePairedDevice(storeA.hostID());
        a->updateConnectedDevices();
        EXPECT_TRUE(storeA.getDevice(idB).authFailed);
        ASSERT_TRUE(test::eventually([&] { return a->getDevice(idB).state == SyncDeviceState::disconnected; }));

        b->shutdown();
        a->shutdown();
    });
}

// A dial to a paired device's stored address that is refused (the device
// restarted on another port) goes on to the address its beacons give, held
// to the paired key: with that key it reaches the device, with another the
// first refusal stands.
TEST_F(BramoSyncServerTest, ARefusedStoredAddressGivesWayToTheAddressHeardForTheDevice)
{
    struct Case {
        const char* name;
        bool pairedKey;
    };
    test::copyPreparedIdentity(2, temp.path() / "other");
    for (const Case& c : {Case{"the paired key", true}, Case{"another key", false}}) {
        SCOPED_TRACE(c.name);
        test::runInNetworkNamespace([&] {
            TwoServers servers;
            twoServers(servers, "b", false);
            const std::shared_ptr<BramoSyncServer>& a = servers.a;
            const std::shared_ptr<BramoSyncServer>& b = servers.b;
            const HostID idB = servers.idB;
            PairingStore& storeA = a->pairingStore();
            const std::string real = "127.0.0.1:" + std::to_string(b->listenAddresses().front().port);
            ASSERT_TRUE(test::eventually([&] { return isConnected(*a, idB); }));
            ASSERT_TRUE(test::eventually([&] { return storeA.getDevice(idB).lastAddress.toString() == real; }));
            if (!c.pairedKey) {
                PairedDevice record = storeA.getDevice(idB);
                record.theirKey.fill(0x5a);
                storeA.removePairedDevice(idB);
                storeA.addPairedDevice(record);
            }
            // Nothing listens on port 9 here: the old address refuses.
            SyncDeviceInfo stale = a->getDevice(idB);
            stale.address = "127.0.0.1:9";
            test::LogCapture log;
            if (c.pairedKey) {
                std::shared_ptr<BramoAPI> api = a->connectBramoAPI(stale);
                EXPECT_EQ(api->get().name, b->pairingStore().hostName());
                EXPECT_TRUE(log.contains("refused the connection at 127.0.0.1:9 and was reached at " + real));
                EXPECT_EQ(storeA.getDevice(idB).lastAddress.toString(), real);
            } else {
                EXPECT_NE(test::messageOf([&] { a->connectBramoAPI(stale); }).find("Connection refused"),
                          std::string::npos);
                EXPECT_FALSE(log.contains("was reached at"));
            }
            b->shutdown();
            a->shutdown();
        });
    }
}

// A paired device whose listener has closed, still listed as connected
// while its last beacons are remembered, is polled over the RPC connection
// it keeps open to this server.
TEST_F(BramoSyncServerTest, ADeviceReachableOnlyOverItsRpcConnectionIsPolledThere)
{
    test::copyPreparedIdentity(2, temp.path() / "other");
    test::runInNetworkNamespace([&] {
        TwoServers servers;
        twoServers(servers, "stale name", true, DeviceType::notebook);
        const std::shared_ptr<BramoSyncServer>& a = servers.a;
        const std::shared_ptr<BramoSyncServer>& b = servers.b;
        const HostID idB = servers.idB;
        PairingStore& storeA = a->pairingStore();
        PairingStore& storeB = b->pairingStore();
        ASSERT_TRUE(test::eventually([&] { return isConnected(*a, idB); }));

        // B keeps an RPC connection to A that answers its device status, then closes its listener.
        LocalPairingAPI pairingB(storeB, ui, SocketAddress{});
        HttpClient client(storeB.getHTTPClientSettingsForPeer(storeA.hostID()));
        WebRPCPeer fromB = connectRpc(client, SocketAddress{"127.0.0.1", a->listenAddresses().front().port},
            BramoRpcService(*b->selfAPI(), &pairingB).acceptor());
        ASSERT_TRUE(test::eventually([&] { return a->rpcPeers().find(idB).has_value(); }));
        b->suspend();
        ASSERT_EQ(a->getDevice(idB).state, SyncDeviceState::connected);

        test::LogCapture log;
        X509Handle certificate;
        SocketAddress address;
        EXPECT_EQ(a->connectPairingAPI(a->getDevice(idB), PeerSeen{&certificate, &address})->deviceStatus().deviceType,
            DeviceType::notebook);
        EXPECT_NE(certificate, nullptr);
        EXPECT_EQ(address.ip, "127.0.0.1");
        a->updateConnectedDevices();
        EXPECT_FALSE(log.contains("Failed to update paired device"));
        EXPECT_EQ(storeA.getDevice(idB).deviceType, DeviceType::notebook);
        EXPECT_NE(storeA.getDevice(idB).name, "stale name");
        EXPECT_FALSE(storeA.getDevice(idB).authFailed);

        fromB.close();
        b->shutdown();
        a->shutdown();
    });
}

// A peer API that answers "get" with another version is refused, over
// HTTPS, for the peer API and for the pairing interface alike.
TEST_F(BramoSyncServerTest, APeerOfAnotherAPIVersionIsRefused)
{
    run([&](BramoSyncServer& server) {
        PairingStore other(temp.path() / "caller", DeviceType::pc, {DeviceFeature::sync});
        TlsServerContext tls(other.tlsFiles());
        for (int version : {0, 1, 2}) {
            SCOPED_TRACE(version);
            HttpRouter router;
            router.add("GET", "/get", [version](HttpRequest&) {
                return jsonResponse(
                    {{"version", version}, {"features", {"sync"}}, {"name", "other"}, {"deviceType", "pc"}});
            });
            router.add("POST", "/pairing/device_status", [](HttpRequest&) {
                return jsonResponse(
                    deviceStatusToJson(DeviceStatus{{DeviceFeature::sync}, "other", DeviceType::pc, true}));
            });
            HttpServer peer(router, &tls, {});
            peer.listen(SocketAddress{"127.0.0.1", 0});
            PairedDevice record;
            record.id = serverHost(static_cast<std::uint8_t>(20 + version));
            record.name = "other";
            record.lastAddress = peer.localAddress();
            record.theirKey = other.keyHash();
            server.pairingStore().addPairedDevice(record);
            const SyncDeviceInfo device{record.id, SyncDeviceState::connected, DeviceType::pc,
                peer.localAddress().toString(), "other", {DeviceFeature::sync}};
            if (version == 1) {
                EXPECT_EQ(server.connectBramoAPI(device)->get().name, "other");
                EXPECT_EQ(server.connectPairingAPI(device)->deviceStatus().name, "other");
            } else {
                EXPECT_EQ(test::messageOf([&] { server.connectBramoAPI(device); }), "Protocol version mismatch");
                EXPECT_EQ(test::messageOf([&] { server.connectPairingAPI(device); }), "Protocol version mismatch");
            }
            peer.shutdown();
        }
    });
}

// A listening TCP socket that only counts and closes the connections made to it.
class CountingListener {
public:
    CountingListener()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~CountingListener() { ::close(m_socket); }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    int accepted()
    {
        for (int connection; (connection = ::accept(m_socket, nullptr, nullptr)) >= 0;) {
            ::close(connection);
            ++m_accepted;
        }
        return m_accepted;
    }
    std::uint16_t port = 0;

private:
    int m_socket = -1;
    int m_accepted = 0;
};

// Beacons carrying a paired device's host id and another address (a
// forger on the network) do not move the device: it stays listed, and
// stored, at the address that passed its key pin; the forged address is
// tried a few times only, and its failure is logged once.
TEST_F(BramoSyncServerTest, ForgedBeaconsDoNotMoveAPairedDevice)
{
    test::copyPreparedIdentity(2, temp.path() / "other");
    test::runInNetworkNamespace([&] {
        TwoServers servers;
        twoServers(servers, "b", false);
        const std::shared_ptr<BramoSyncServer>& a = servers.a;
        const std::shared_ptr<BramoSyncServer>& b = servers.b;
        const HostID idB = servers.idB;
        PairingStore& storeA = a->pairingStore();
        const auto listedAddress = [&]() -> std::string {
            return isConnected(*a, idB) ? a->getDevice(idB).address : "";
        };
        ASSERT_TRUE(test::eventually([&] { return !listedAddress().empty(); }));
        const std::string real = "127.0.0.1:" + std::to_string(b->listenAddresses().front().port);
        ASSERT_TRUE(test::eventually([&] { return storeA.getDevice(idB).lastAddress.toString() == real; }));

        test::LogCapture log;
        CountingListener forger;
        // To the discovery group, which every server on the port hears.
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        in_addr loopback{};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        sockaddr_in discovery{};
        discovery.sin_family = AF_INET;
        discovery.sin_port = htons(DiscoveryService::defaultPort);
        ::inet_pton(AF_INET, "239.1.1.234", &discovery.sin_addr);
        Beacon forged;
        forged.hostID = idB;
        forged.httpsPort = forger.port;
        forged.name = "b";
        forged.features = {DeviceFeature::sync};
        std::vector<std::string> seen;
        for (int n = 0; n < 80; ++n) {
            forged.sequence = 1000 + n;
            const std::string datagram = encodeBeacon(forged);
            ::sendto(
                sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&discovery), sizeof discovery);
            sleep(std::chrono::milliseconds(100));
            forger.accepted(); // each connection closes at once, before its handshake
            seen.push_back(listedAddress());
        }
        ::close(sender);
        for (const std::string& address : seen)
            EXPECT_EQ(address, real);
        EXPECT_EQ(storeA.getDevice(idB).lastAddress.toString(), real);
        // Eight seconds of beacons every 100 ms: tries after 0, 2 and 6 s.
        EXPECT_GE(forger.accepted(), 1);
        EXPECT_LE(forger.accepted(), 4);
        int logged = 0;
        for (const std::string& line : log.lines())
            logged += line.find("heard for a paired device") != std::string::npos ? 1 : 0;
        EXPECT_EQ(logged, 1);

        b->shutdown();
        a->shutdown();
    });
}

} // namespace
} // namespace quillo::sync
