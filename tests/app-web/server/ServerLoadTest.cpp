// The real server under a bounded hostile load, in mount and network
// namespaces made for the test (QUILLO_LOAD_NETNS, with QUILLO_PEER_BINARY
// naming the test peer; elsewhere it is skipped): a test peer pairs with it
// through the page's prompt; then, while 300 idle connections are held to
// each listener, 100 connections send requests a byte a second and 4 RPC
// connections of an unpaired certificate announce 250 MiB and send what the
// server takes of 64 MiB, the paired peer's call and the page are still
// answered, and the server's memory grows by little.
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "librarybase/pairing/PairingStore.h"
#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::serverload_test {

using namespace std::chrono_literals;
using loadtest::httpExchange;
using loadtest::LoadTestPeer;
using loadtest::pairThroughThePage;
using loadtest::portAfter;

constexpr std::size_t MiB = std::size_t(1) << 20;

class ServerUnderLoad : public test::ServerProcessFixture {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_LOAD_NETNS") || !std::getenv("QUILLO_PEER_BINARY"))
            GTEST_SKIP() << "runs as the CTest test ServerUnderLoad, in namespaces made for it";
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max; // the flood's sockets
        ::setrlimit(RLIMIT_NOFILE, &files);
        test::ServerProcessFixture::SetUp();
    }
};

TEST_F(ServerUnderLoad, PairedCallsAndThePageAreServedAndStrangersTakeLittleMemory)
{
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller);
    ASSERT_TRUE(server.waitForLog("Sync server listening on")) << server.log();
    const int pagePort = server.port();
    const int peerPort = portAfter(server.log(), "Sync server listening on 0.0.0.0:");
    ASSERT_NE(peerPort, 0);
    ASSERT_TRUE(test::waitUntil([&] { return httpExchange(pagePort, "GET", "/", "", 2s).has_value(); }, 30s));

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

} // namespace quillo::serverload_test
