// The real server while one paired device sends unfinished RPC messages
// larger than the whole WebSocket budget, in mount and network namespaces
// made for the test (QUILLO_DEVICE_SHARE_NETNS, with QUILLO_PEER_BINARY
// naming the test peer; elsewhere it is skipped): test peers A and B pair
// through the page; B's certificate begins two messages announcing 1000 MiB
// and sends 300 MiB into each; meanwhile a third peer still pairs through
// the page's WebSocket, A's call is answered, and the server's memory grows
// by no more than B's share and 64 MiB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/net/WebSocketBudget.h"
#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/NamespacedServer.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::devicesshare_test {

using namespace std::chrono_literals;
using loadtest::LoadTestPeer;
using loadtest::pairThroughThePage;

constexpr std::size_t MiB = std::size_t(1) << 20;

class ServerDeviceShare : public test::NamespacedServerFixture {
protected:
    void SetUp() override
    {
        setUpInNamespaces({"QUILLO_DEVICE_SHARE_NETNS", "ServerDeviceShare"});
    }
};

TEST_F(ServerDeviceShare, ADevicesHugeUnfinishedMessagesLeaveThePageAndOtherDevicesServed)
{
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller);
    const int peerPort = test::peerPortOnceServing(server);
    ASSERT_NE(peerPort, 0) << server.log();
    const int pagePort = server.port();
    const std::string peerAddress = "127.0.0.1:" + std::to_string(peerPort);

    const std::string binary = std::getenv("QUILLO_PEER_BINARY");
    LoadTestPeer a(binary, work() / "a", test::freePort());
    LoadTestPeer b(binary, work() / "b", test::freePort());
    ASSERT_EQ(pairThroughThePage(a, pagePort, peerAddress), "") << server.log();
    ASSERT_EQ(pairThroughThePage(b, pagePort, peerAddress), "") << server.log();
    ASSERT_TRUE(a.pairedCallAnswered(peerAddress, 5s));

    const auto before = loadtest::figuresOf(server.pid());
    loadtest::Flood::Plan plan;
    plan.rpcPort = peerPort;
    plan.rpcConnections = 2;
    plan.announcedBytes = 1000 * MiB;
    plan.sentBytes = 300 * MiB;
    plan.certificate = work() / "b" / "identity" / "cert.pem";
    plan.key = work() / "b" / "identity" / "key.pem";
    ASSERT_TRUE(std::filesystem::exists(plan.certificate));
    loadtest::Flood flood(plan);
    flood.start();
    std::this_thread::sleep_for(3s);

    EXPECT_TRUE(a.pairedCallAnswered(peerAddress, 5s));
    LoadTestPeer c(binary, work() / "c", test::freePort());
    EXPECT_EQ(pairThroughThePage(c, pagePort, peerAddress), "") << server.log();
    EXPECT_TRUE(a.pairedCallAnswered(peerAddress, 5s));

    const auto during = loadtest::figuresOf(server.pid());
    const std::size_t share = WebSocketBudget::Limits().perCaller;
    EXPECT_LT(during.residentBytes, before.residentBytes + share + 64 * MiB)
        << "before " << before.residentBytes << ", B sent " << flood.rpcBytesSent();
    EXPECT_LT(during.peakResidentBytes, before.residentBytes + share + 64 * MiB)
        << "before " << before.residentBytes << ", B sent " << flood.rpcBytesSent();
    EXPECT_GT(flood.rpcBytesSent(), share) << "B sent less than its share";
    flood.stop();
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.terminate(), 0);
}

} // namespace quillo::devicesshare_test
