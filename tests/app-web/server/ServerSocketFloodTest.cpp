// The real server under floods of the page's WebSockets, in mount and
// network namespaces made for the test (QUILLO_SOCKET_FLOOD_NETNS, with
// QUILLO_PEER_BINARY naming the test peer; elsewhere it is skipped):
// strangers opening one socket after another from 64 addresses, 5 a
// second for a minute, on the loopback bind and on a veth interface made
// in the namespace, while the person's open page answers its commands and
// accepts a test peer's pairing request, and pages opened meanwhile load
// and answer; 9 and 12 tabs of the page from one address for 30 s, the
// tabs past the address's cap told so, without reloading each other; the
// same tabs with strangers holding 7 sockets from each of 16 addresses on
// an IPv6 bind and on the IPv6 wildcard bind (IPv6 and IPv4 browsers),
// after the person loaded the page 20 times; and a crowd of one /24 of 241
// addresses opening 50 sockets a second for 30 s against the person's open
// page, on the loopback bind and on the veth interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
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

using loadtest::addressesFrom;

TEST_F(ServerSocketFlood, StrangersSocketsFromManyAddressesLeaveThePersonsPageItsSocketAndItsClicks)
{
    ASSERT_TRUE(loadtest::makeFloodAddresses());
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

// The server started with "-b <bind>:<port>" once the page answers the
// person at "host"; none (a failure noted) when it does not.
std::unique_ptr<test::ServerProcess> startedServer(const std::filesystem::path& work, const std::filesystem::path& log,
                                                   const std::string& bind, const std::string& host,
                                                   const std::string& person)
{
    auto server = std::make_unique<test::ServerProcess>(work, log, test::ServerProcess::Network::caller, bind);
    const int port = server->port();
    const bool answering = server->waitForLog("Sync server listening on") && test::waitUntil([&] {
        auto answer = httpExchange(port, "GET", "/", "", 5s, person, host);
        return answer && answer->starts_with("HTTP/1.1 200");
    }, 30s);
    EXPECT_TRUE(answering) << server->log();
    return answering ? std::move(server) : nullptr;
}

// However the person's address is written, a closed page socket gives its
// place back: after 20 loads of the page two tabs of the person keep their
// sockets, while 9 and 12 tabs from two other addresses (the ones past the
// cap told so, without reloading each other) and strangers holding 7
// sockets from each of 16 addresses open new ones, each in turn, 10 a
// second; nobody's socket but the tabs' past the cap is closed.
TEST_F(ServerSocketFlood, TabsAndStrangersKeepTheirCountsOnIPv6AndWildcardBinds)
{
    ASSERT_TRUE(loadtest::makeFloodAddresses());
    struct Case {
        const char* name;
        std::string bind;   // the "-b" host
        std::string host;   // the address browsers connect to
        std::string person; // the person's browser
        std::vector<std::string> tabs; // two addresses: 9 tabs, 12 tabs
        std::vector<std::string> strangers; // 16 addresses
    };
    const std::vector<std::string> ipv6Tabs = {"fd00:77:5::5", "fd00:77:6::6"};
    const std::vector<Case> cases = {
        {"IPv6 bind", "[fd00:77::1]", "fd00:77::1", "fd00:77::20", ipv6Tabs, loadtest::ipv6GroupAddresses(16)},
        {"wildcard bind, IPv6 browsers", "[::]", "fd00:77::1", "fd00:77::20", ipv6Tabs,
         loadtest::ipv6GroupAddresses(16)},
        {"wildcard bind, IPv4 browsers", "[::]", "127.0.0.1", "127.0.0.1", {"127.0.0.5", "127.0.0.6"},
         addressesFrom("127.0.1.", 1, 16)},
    };
    int start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = startedServer(work(), log(++start), c.bind, c.host, c.person);
        if (!server)
            continue;
        const int port = server->port();
        for (int load = 0; load < 20; ++load) {
            EXPECT_TRUE(httpExchange(port, "GET", "/", "", 5s, c.person, c.host).has_value());
            PageSocket loaded(port, c.person, c.host);
            EXPECT_TRUE(loaded.answersCommand(subscribeCommand, 5s)) << load;
        }
        PageSocket page(port, c.person, c.host);
        PageSocket otherTab(port, c.person, c.host);
        EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
        EXPECT_TRUE(otherTab.answersCommand(subscribeCommand, 5s));
        std::vector<std::unique_ptr<loadtest::PageTabs>> tabs;
        for (std::size_t i = 0; i < c.tabs.size(); ++i) {
            tabs.push_back(std::make_unique<loadtest::PageTabs>(c.tabs[i], c.host, port, i == 0 ? 9 : 12));
            tabs.back()->start();
        }
        // Seven places for each address: one short of its cap, so that a
        // close the server has not seen yet when the next socket comes
        // takes no room.
        std::vector<std::string> strangers;
        for (int place = 0; place < 7; ++place)
            strangers.insert(strangers.end(), c.strangers.begin(), c.strangers.end());
        loadtest::RotatingPageSockets flood(strangers, c.host, port, 100ms);
        flood.start();
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            std::this_thread::sleep_for(5s);
            EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
            EXPECT_TRUE(otherTab.answersCommand(subscribeCommand, 5s));
        }
        flood.stop();
        for (std::size_t i = 0; i < tabs.size(); ++i) {
            SCOPED_TRACE(c.tabs[i]);
            tabs[i]->stop();
            EXPECT_EQ(tabs[i]->open(), 8u);
            EXPECT_EQ(tabs[i]->closedForRoom(), i == 0 ? 1u : 4u);
            EXPECT_EQ(tabs[i]->reloaded(), 0u);
        }
        std::cout << c.name << ": the strangers opened " << flood.opened() << " sockets, the server closed "
                  << flood.closedByServer() << "\n";
        EXPECT_GE(flood.opened(), 150u);
        EXPECT_EQ(flood.closedByServer(), 0u);
        const std::string text = server->log();
        EXPECT_EQ(text.find("::ffff:"), std::string::npos) << "an IPv4 browser is named by its IPv4 address";
        EXPECT_EQ(server->terminate(), 0);
    }
}

// A crowd of one /24 (241 addresses) opening 50 page sockets a second, each
// address holding one at most, never reaches the cap: the person's open
// page keeps its socket and answers, and nobody's socket is closed.
TEST_F(ServerSocketFlood, ACrowdOfOneSubnetNeverClosesThePersonsSocket)
{
    ASSERT_TRUE(loadtest::makeFloodAddresses());
    struct Case {
        const char* name;
        std::string bind;
        std::string person;
        std::string prefix; // of the crowd's 241 addresses, from 1 on
    };
    const std::vector<Case> cases = {
        {"loopback bind", "127.0.0.1", "127.0.0.1", "127.0.2."},
        {"another bind", "10.77.0.1", "10.77.0.20", "10.77.1."},
    };
    int start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = startedServer(work(), log(++start), c.bind, c.bind, c.person);
        if (!server)
            continue;
        const int port = server->port();
        PageSocket page(port, c.person, c.bind);
        ASSERT_TRUE(page.answersCommand(subscribeCommand, 5s));
        loadtest::RotatingPageSockets crowd(addressesFrom(c.prefix, 1, 241), c.bind, port, 20ms);
        crowd.start();
        const auto until = Clock::now() + 30s;
        for (int round = 0; Clock::now() < until; ++round) {
            SCOPED_TRACE(round);
            std::this_thread::sleep_for(std::min<Clock::duration>(3s, until - Clock::now()));
            EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
        }
        crowd.stop();
        std::cout << c.name << ": the crowd opened " << crowd.opened() << " sockets, the server closed "
                  << crowd.closedByServer() << "\n";
        EXPECT_GE(crowd.opened(), 1000u);
        EXPECT_EQ(crowd.closedByServer(), 0u) << "one /24 needs no room made";
        EXPECT_TRUE(page.answersCommand(subscribeCommand, 5s));
        EXPECT_EQ(linesHolding(server->log(), closedForRoomLine), 0u);
        EXPECT_EQ(server->terminate(), 0);
    }
}

} // namespace quillo::socketflood_test
