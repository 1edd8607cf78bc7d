// The real server under a bounded hostile load, in mount and network
// namespaces made for the test (QUILLO_LOAD_NETNS, with QUILLO_PEER_BINARY
// naming the test peer; elsewhere it is skipped): a test peer pairs with it
// through the page's prompt; then, while 300 idle connections are held to
// each listener, 100 connections send requests a byte a second and 4 RPC
// connections of an unpaired certificate announce 250 MiB and send what the
// server takes of 64 MiB, the paired peer's call and the page are still
// answered, and the server's memory grows by little. And with two paired
// devices: while one holds many kept-alive connections, a stranger keeps
// TLS connections alive from 28 addresses and a third device's pairing
// request waits for the person, the page's WebSocket stays open and
// answers, the other device's call is answered, the request is still
// accepted afterwards, and the memory is handed back.
//
// ServerLockOuts: floods that once kept someone out, each while the person
// or a paired device is served: 256 of the page's WebSockets from eight
// addresses (on the loopback bind and on another), 256 strangers' RPC
// connections each holding a byte of a message, and 256 strangers' TLS
// connections of pipelined requests whose answers they never read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "librarybase/pairing/PairingStore.h"
#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/NamespacedServer.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::serverload_test {

using namespace std::chrono_literals;
using loadtest::acceptOnThePage;
using loadtest::askToPair;
using loadtest::HeldFlood;
using loadtest::httpExchange;
using loadtest::LoadTestPeer;
using loadtest::pairThroughThePage;

constexpr std::size_t MiB = std::size_t(1) << 20;

class ServerUnderLoad : public test::NamespacedServerFixture {
protected:
    void SetUp() override
    {
        setUpInNamespaces({"QUILLO_LOAD_NETNS", "ServerUnderLoad", true});
    }
};

TEST_F(ServerUnderLoad, PairedCallsAndThePageAreServedAndStrangersTakeLittleMemory)
{
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller);
    const int peerPort = peerPortOnceServing(server);
    ASSERT_NE(peerPort, 0) << server.log();
    const int pagePort = server.port();

    // Pairing: the peer asks, the page's prompt accepts and shows the code, the peer types it.
    LoadTestPeer peer(std::getenv("QUILLO_PEER_BINARY"), work() / "peer", test::freePort());
    const std::string peerAddress = "127.0.0.1:" + std::to_string(peerPort);
    const std::string failure = pairThroughThePage(peer, pagePort, peerAddress);
    ASSERT_EQ(failure, "") << server.log();

    const auto pairedCallAnswered = [&] { return peer.pairedCallAnswered(peerAddress, 5s); };
    const auto pageAnswered = [&] {
        auto answer = httpExchange(pagePort, "GET", "/", "", 5s);
        return answer && answer->starts_with("HTTP/1.1 200");
    };
    ASSERT_TRUE(pairedCallAnswered());
    ASSERT_TRUE(pageAnswered());

    // The stranger: a certificate of its own, paired with nothing.
    PairingStore stranger(work() / "stranger", DeviceType::pc, {DeviceFeature::sync});
    const auto before = loadtest::figuresOf(server.pid());
    loadtest::Flood::Plan plan;
    plan.idlePorts = {pagePort, peerPort};
    plan.slowPorts = {pagePort, peerPort};
    plan.rpcPort = peerPort;
    plan.certificate = stranger.tlsFiles().certificate;
    plan.key = stranger.tlsFiles().key;
    loadtest::Flood flood(plan);
    flood.start();
    EXPECT_EQ(flood.idleConnections(), 600u);
    std::this_thread::sleep_for(3s);

    EXPECT_TRUE(pairedCallAnswered());
    EXPECT_TRUE(pageAnswered());
    const auto during = loadtest::figuresOf(server.pid());
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(pairedCallAnswered());
    EXPECT_TRUE(pageAnswered());
    const auto later = loadtest::figuresOf(server.pid());
    for (const auto& figures : {during, later}) {
        EXPECT_LT(figures.residentBytes, before.residentBytes + 64 * MiB)
            << "before " << before.residentBytes << ", strangers sent " << flood.rpcBytesSent();
        EXPECT_LT(figures.addressSpaceBytes, before.addressSpaceBytes + 512 * MiB)
            << "before " << before.addressSpaceBytes;
    }
    flood.stop();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.terminate(), 0);
}

TEST_F(ServerUnderLoad, ADeviceHoldingItsPlacesAndAStrangerTakeNothingFromThePageAPairingOrAnotherDevice)
{
    // The server at the usual file limits (it raises the soft one to 4096): a cap of 960 connections.
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller,
                               test::ServerProcess::Start{.wrapper = "prlimit --nofile=1024:4096"});
    const int peerPort = peerPortOnceServing(server);
    ASSERT_NE(peerPort, 0) << server.log();
    const int pagePort = server.port();
    const std::string peerAddress = "127.0.0.1:" + std::to_string(peerPort);
    const char* peerBinary = std::getenv("QUILLO_PEER_BINARY");
    LoadTestPeer called(peerBinary, work() / "called", test::freePort());
    ASSERT_EQ(pairThroughThePage(called, pagePort, peerAddress), "") << server.log();
    LoadTestPeer holding(peerBinary, work() / "holding", test::freePort());
    ASSERT_EQ(pairThroughThePage(holding, pagePort, peerAddress), "") << server.log();
    // The third device's request waits for the person all through the flood.
    LoadTestPeer asking(peerBinary, work() / "asking", test::freePort());
    loadtest::PageSocket page(pagePort);
    ASSERT_EQ(askToPair(asking, page, peerAddress), "") << server.log();

    const auto calledAnswered = [&] { return called.pairedCallAnswered(peerAddress, 5s); };
    const auto pageAnswered = [&] {
        auto answer = httpExchange(pagePort, "GET", "/", "", 5s);
        return answer && answer->starts_with("HTTP/1.1 200");
    };
    // The page's WebSocket is open and answers, and the request still waits.
    const auto pageAndRequestWait = [&] {
        return page.answersPing(5s) && loadtest::pairState(asking) == "exchanging";
    };
    const auto before = loadtest::figuresOf(server.pid());

    // The holding device first: more connections than it may keep. (Its
    // share of the WebSocket budget goes in its plan too.)
    loadtest::Flood::Plan devicePlan;
    devicePlan.rpcPort = peerPort;
    devicePlan.rpcConnections = 0;
    const auto holdingIdentity = work() / "holding" / "identity";
    devicePlan.devices.push_back({holdingIdentity / "cert.pem", holdingIdentity / "key.pem", 960});
    loadtest::Flood deviceFlood(devicePlan);
    // Then the stranger, from 28 addresses.
    PairingStore stranger(work() / "stranger", DeviceType::pc, {DeviceFeature::sync});
    loadtest::Flood::Plan plan;
    plan.rpcPort = peerPort;
    plan.rpcConnections = 0;
    plan.certificate = stranger.tlsFiles().certificate;
    plan.key = stranger.tlsFiles().key;
    plan.strangerGets = 896;
    loadtest::Flood flood(plan);
    deviceFlood.start();
    {
        // Kept-alive connections from the page's own address.
        loadtest::KeptAlivePage pageFlood("127.0.0.1", pagePort, 40);
        EXPECT_EQ(pageFlood.answered(), 40);
        EXPECT_TRUE(pageAnswered());
        EXPECT_TRUE(pageAndRequestWait());
        ASSERT_TRUE(deviceFlood.waitForKeptAlive(60s));
        const auto [made, open] = deviceFlood.deviceConnections(0);
        EXPECT_EQ(made, 960u);
        EXPECT_GT(open, 0u);
        EXPECT_LE(open, 32u) << "connections one device keeps";
        EXPECT_TRUE(calledAnswered());

        flood.start();
        EXPECT_TRUE(calledAnswered());
        EXPECT_TRUE(pageAnswered());
        EXPECT_TRUE(pageAndRequestWait());
        ASSERT_TRUE(flood.waitForKeptAlive(60s));
        EXPECT_TRUE(calledAnswered());
        EXPECT_TRUE(pageAnswered());
        EXPECT_TRUE(pageAndRequestWait());
    }
    const auto during = loadtest::figuresOf(server.pid());
    flood.stop();
    deviceFlood.stop();
    // The flood's memory is handed back once its connections are gone.
    EXPECT_TRUE(test::waitUntil(
        [&] { return loadtest::figuresOf(server.pid()).residentBytes < before.residentBytes + 64 * MiB; }, 30s))
        << "before " << before.residentBytes << ", during " << during.residentBytes << ", now "
        << loadtest::figuresOf(server.pid()).residentBytes;
    // The page's command after the flood: the waiting request is accepted.
    EXPECT_EQ(acceptOnThePage(asking, page), "") << server.log();
    EXPECT_TRUE(calledAnswered());
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.terminate(), 0);
}

class ServerLockOuts : public ServerUnderLoad {};

// "count" addresses from prefix + first on.
std::vector<std::string> addressesFrom(const std::string& prefix, int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back(prefix + std::to_string(first + i));
    return addresses;
}

using TlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

TlsContext strangerContext(const std::filesystem::path& folder)
{
    PairingStore stranger(folder, DeviceType::pc, {DeviceFeature::sync});
    return TlsContext(loadtest::clientTlsContext(stranger.tlsFiles().certificate, stranger.tlsFiles().key),
                      SSL_CTX_free);
}

void report(const char* flood, const HeldFlood& held)
{
    std::cout << flood << ": " << held.held() << " held, " << held.madeAgain()
              << " made again after the server closed them\n";
}

constexpr const char* subscribeCommand = R"({"command": "subscribe", "payload": "device-list"})";

// The person's browser loads the page and opens its socket while 256 of the
// page's WebSockets are held from eight other addresses: on the loopback
// bind from 127.0.0.2-.9, on another bind from addresses of a veth
// interface made in the test's namespace.
TEST_F(ServerLockOuts, ThePagesWebSocketsFromEightAddressesLeaveThePageToThePerson)
{
    ASSERT_EQ(std::system("ip link show quillo0 >/dev/null 2>&1 || (ip link add quillo0 type veth peer name quillo1 "
                          "&& ip link set quillo0 up && ip link set quillo1 up && for i in 1 2 3 4 5 6 7 8 9 20; "
                          "do ip addr add 10.77.0.$i/24 dev quillo0 || exit 1; done)"),
              0);
    struct Case {
        const char* name;
        std::string bind;   // the page's address
        std::string prefix; // of the flood's addresses, .2 to .9
        std::string person; // the browser's address
    };
    const std::vector<Case> cases = {
        {"loopback bind", "127.0.0.1", "127.0.0.", "127.0.0.1"},
        {"another bind", "10.77.0.1", "10.77.0.", "10.77.0.20"},
    };
    int start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ServerProcess server(work(), log(++start), test::ServerProcess::Network::caller, c.bind);
        ASSERT_TRUE(server.waitForLog("Sync server listening on")) << server.log();
        const int pagePort = server.port();
        const auto pageAnswered = [&] {
            auto answer = httpExchange(pagePort, "GET", "/", "", 5s, c.person, c.bind);
            return answer && answer->starts_with("HTTP/1.1 200");
        };
        ASSERT_TRUE(test::waitUntil(pageAnswered, 30s)) << server.log();

        HeldFlood flood(loadtest::pageWebSockets(addressesFrom(c.prefix, 2, 8), c.bind, pagePort));
        flood.start();
        ASSERT_TRUE(flood.waitUntilOpened(60s));
        std::this_thread::sleep_for(1s);
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            EXPECT_TRUE(pageAnswered());
            loadtest::PageSocket page(pagePort, c.person, c.bind);
            EXPECT_TRUE(page.open());
            EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
        }
        report("page WebSockets", flood);
        flood.stop();
        EXPECT_TRUE(server.running());
        EXPECT_EQ(server.terminate(), 0);
    }
}

// The strangers' messages fill the strangers' WebSocket pool; the page's
// socket has room of its own. Their messages are ended after 10 s and made
// again, across the rounds.
TEST_F(ServerLockOuts, StrangersHoldingAByteOfAMessageLeaveThePagesSocketItsRoom)
{
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller);
    const int peerPort = peerPortOnceServing(server);
    ASSERT_NE(peerPort, 0) << server.log();
    const int pagePort = server.port();
    loadtest::PageSocket page(pagePort);
    ASSERT_TRUE(page.open());
    ASSERT_TRUE(page.answersCommand(subscribeCommand, 5s));

    const TlsContext context = strangerContext(work() / "stranger");
    ASSERT_TRUE(context);
    HeldFlood flood(loadtest::strangerFirstBytes(addressesFrom("127.0.0.", 10, 8), context.get(), peerPort));
    flood.start();
    ASSERT_TRUE(flood.waitUntilOpened(60s));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(4s);
        EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
    }
    report("strangers' first bytes", flood);
    EXPECT_GT(flood.madeAgain(), 0u) << "the strangers' messages were never ended";
    flood.stop();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.terminate(), 0);
}

// Unidentified places full of answers nobody reads: a paired device's call
// on a new connection still gets in and is answered. (The test peer is
// started afresh for each call, so that no kept-alive connection of its
// carries the call. The namespace's TCP send buffers are kept to 64 KiB, so
// that the answers fill them whatever the machine's own sizes.)
TEST_F(ServerLockOuts, StrangersUnreadPipelinesLeaveAPairedDeviceItsWayIn)
{
    loadtest::SmallSendBuffers smallBuffers;
    ASSERT_TRUE(smallBuffers.set());
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller);
    const int peerPort = peerPortOnceServing(server);
    ASSERT_NE(peerPort, 0) << server.log();
    const int pagePort = server.port();
    const std::string peerAddress = "127.0.0.1:" + std::to_string(peerPort);
    const auto freshPeer = [&] {
        auto peer = std::make_unique<LoadTestPeer>(std::getenv("QUILLO_PEER_BINARY"), work() / "peer", test::freePort());
        EXPECT_TRUE(test::waitUntil([&] { return peer->call("GET", "/pair", nullptr, 1s).has_value(); }, 30s));
        return peer;
    };
    ASSERT_EQ(pairThroughThePage(*freshPeer(), pagePort, peerAddress), "") << server.log();
    ASSERT_TRUE(freshPeer()->pairedCallAnswered(peerAddress, 5s));

    const TlsContext context = strangerContext(work() / "stranger");
    ASSERT_TRUE(context);
    HeldFlood flood(loadtest::unreadPipelines(addressesFrom("127.0.0.", 10, 8), context.get(), peerPort, 1450));
    flood.start();
    ASSERT_TRUE(flood.waitUntilOpened(60s));
    std::this_thread::sleep_for(2s);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(freshPeer()->pairedCallAnswered(peerAddress, 5s));
    }
    report("unread pipelines", flood);
    flood.stop();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.terminate(), 0);
}

} // namespace quillo::serverload_test
