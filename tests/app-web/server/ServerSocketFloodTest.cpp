// The real server under floods of the page's WebSockets, in mount and
// network namespaces made for the test (QUILLO_SOCKET_FLOOD_NETNS, with
// QUILLO_PEER_BINARY naming the test peer; elsewhere it is skipped):
// strangers opening one socket after another from 64 addresses, 5 a
// second for a minute, on the loopback bind and on a veth interface made
// in the namespace, while the person's open page answers its commands and
// accepts a test peer's pairing request, and pages opened meanwhile load
// and answer; and 9 and 12 tabs of the page from one address for 30 s,
// the tabs past the address's cap told so, without reloading each other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/NamespacedServer.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/app-web/server/SocketFlood.h"

namespace quillo::socketflood_test {

using namespace std::chrono_literals;
using loadtest::Clock;
using loadtest::httpExchange;
using loadtest::LoadTestPeer;
using loadtest::PageSocket;
using loadtest::portAfter;

constexpr const char* subscribeCommand = R"({"command": "subscribe", "payload": "device-list"})";
constexpr const char* closedForRoomLine = "to make room for others";

class ServerSocketFlood : public test::NamespacedServerFixture {
protected:
    void SetUp() override
    {
        setUpInNamespaces({"QUILLO_SOCKET_FLOOD_NETNS", "ServerSocketFlood", true});
    }
};

std::size_t linesHolding(const std::string& log, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

// "count" addresses from prefix + first on.
std::vector<std::string> addressesFrom(const std::string& prefix, int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back(prefix + std::to_string(first + i));
    return addresses;
}

TEST_F(ServerSocketFlood, StrangersSocketsFromManyAddressesLeaveThePersonsPageItsSocketAndItsClicks)
{
    ASSERT_EQ(std::system("ip link show quillo0 >/dev/null 2>&1 || (ip link add quillo0 type veth peer name quillo1 "
                          "&& ip link set quillo0 up && ip link set quillo1 up && ip addr add 10.77.0.1/24 dev quillo0 "
                          "&& ip addr add 10.77.0.20/24 dev quillo0 && for i in $(seq 100 163); "
                          "do ip addr add 10.77.0.$i/24 dev quillo0 || exit 1; done)"),
              0);
    struct Case {
        const char* name;
        std::string bind;   // the page's address
        std::string prefix; // of the flood's 64 addresses, from "first" on
        int first;
        std::string person; // the browser's address
    };
    const std::vector<Case> cases = {
        {"loopback bind", "127.0.0.1", "127.0.1.", 1, "127.0.0.1"},
        {"another bind", "10.77.0.1", "10.77.0.", 100, "10.77.0.20"},
    };
    int start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++start;
        test::ServerProcess server(work(), log(start), test::ServerProcess::Network::caller, c.bind);
        ASSERT_TRUE(server.waitForLog("Sync server listening on")) << server.log();
        const int pagePort = server.port();
        const int peerPort = portAfter(server.log(), "Sync server listening on 0.0.0.0:");
        ASSERT_NE(peerPort, 0) << server.log();
        const auto pageAnswered = [&] {
            auto answer = httpExchange(pagePort, "GET", "/", "", 5s, c.person, c.bind);
            return answer && answer->starts_with("HTTP/1.1 200");
        };
        ASSERT_TRUE(test::waitUntil(pageAnswered, 30s)) << server.log();
        LoadTestPeer asking(std::getenv("QUILLO_PEER_BINARY"), work() / ("asking-" + std::to_string(start)),
                            test::freePort());
        PageSocket page(pagePort, c.person, c.bind);
        ASSERT_TRUE(page.open());
        ASSERT_TRUE(page.answersCommand(subscribeCommand, 5s));

        loadtest::RotatingPageSockets flood(addressesFrom(c.prefix, c.first, 64), c.bind, pagePort, 200ms);
        flood.start();
        const auto until = Clock::now() + 60s;
        std::this_thread::sleep_for(15s); // every address holds a socket by now
        // A device's request, accepted on the open page during the flood.
        const std::string peerAddress = "127.0.0.1:" + std::to_string(peerPort);
        EXPECT_EQ(loadtest::askToPair(asking, page, peerAddress), "") << server.log();
        EXPECT_EQ(loadtest::acceptOnThePage(asking, page), "") << server.log();
        for (int round = 0; Clock::now() < until; ++round) {
            SCOPED_TRACE(round);
            EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
            // A page opened during the flood loads and answers.
            EXPECT_TRUE(pageAnswered());
            PageSocket opened(pagePort, c.person, c.bind);
            EXPECT_TRUE(opened.open());
            EXPECT_TRUE(opened.answersCommand(subscribeCommand, 5s));
            std::this_thread::sleep_for(std::min<Clock::duration>(8s, until - Clock::now()));
        }
        EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
        flood.stop();
        std::cout << c.name << ": the strangers opened " << flood.opened() << " sockets, the server closed "
                  << flood.closedByServer() << "\n";
        EXPECT_GE(flood.opened(), 250u);
        EXPECT_EQ(flood.closedByServer(), 0u) << "64 addresses need no room made";
        EXPECT_EQ(loadtest::pairState(asking), "paired");
        EXPECT_TRUE(server.running());
        EXPECT_EQ(server.terminate(), 0);
    }
}

// Tabs of the page from one address, some past its cap (behind a reverse
// proxy a whole household shares one): each tab past the cap closes the
// oldest with the close code for room, which the page shows and does not
// answer by reconnecting; the others keep their sockets, and each close
// is logged (a line a minute at most).
TEST_F(ServerSocketFlood, TabsPastTheCapOfOneAddressAreToldSoAndDoNotReloadEachOther)
{
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller);
    ASSERT_TRUE(server.waitForLog("Sync server listening on")) << server.log();
    const int pagePort = server.port();
    ASSERT_TRUE(test::waitUntil([&] { return httpExchange(pagePort, "GET", "/", "", 2s).has_value(); }, 30s))
        << server.log();
    PageSocket page(pagePort);
    ASSERT_TRUE(page.answersCommand(subscribeCommand, 5s));

    struct Case {
        const char* from;
        int tabs;
    };
    const std::vector<Case> cases = {{"127.0.0.5", 9}, {"127.0.0.6", 12}};
    std::vector<std::unique_ptr<loadtest::PageTabs>> tabs;
    for (const Case& c : cases) {
        tabs.push_back(std::make_unique<loadtest::PageTabs>(c.from, "127.0.0.1", pagePort, c.tabs));
        tabs.back()->start();
    }
    std::this_thread::sleep_for(15s);
    EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
    std::this_thread::sleep_for(15s);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].tabs);
        tabs[i]->stop();
        EXPECT_EQ(tabs[i]->open(), 8u);
        EXPECT_EQ(tabs[i]->closedForRoom(), std::size_t(cases[i].tabs - 8));
        EXPECT_EQ(tabs[i]->reloaded(), 0u);
    }
    EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
    const std::string text = server.log();
    EXPECT_EQ(linesHolding(text, closedForRoomLine), 1u) << text;
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.terminate(), 0);
}

} // namespace quillo::socketflood_test
