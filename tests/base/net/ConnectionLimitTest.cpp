#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EchoSessions.h"
#include "RawWebSocket.h"
#include "RequestOf.h"
#include "TlsParties.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "base/net/WebSocket.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "support/Eventually.h"
#include "support/LoopTest.h"

namespace quillo::connlimit_test {

// A connection held open by the test, made from a chosen loopback address.
class RawConnection {
public:
    RawConnection(const std::string& from, const SocketAddress& to)
    {
        m_fd = test::connectFrom(from, to);
    }
    ~RawConnection() { ::close(m_fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Whether the server has closed it by now (it has sent nothing).
    bool closedByServer() const
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) != 1)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // A kept-alive GET, without waiting for its answer.
    void sendGet(const std::string& target) { send("GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n"); }

    // Sends a kept-alive GET and waits, letting the loop run, for an answer
    // holding "text"; false when the server closed or it did not come.
    bool request(const std::string& target, const std::string& text)
    {
        sendGet(target);
        return receives(text);
    }
    bool receives(const std::string& text)
    {
        for (int i = 0; i < 2000; ++i) {
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0)
                return false;
            if (n > 0) {
                m_received.append(chunk, static_cast<std::size_t>(n));
                if (auto at = m_received.find(text); at != std::string::npos) {
                    m_received.erase(0, at + text.size());
                    return true;
                }
                continue;
            }
            sleep(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits, letting the loop run, until the server has closed it.
    bool waitUntilClosed() const
    {
        for (int i = 0; i < 2000; ++i) {
            if (closedByServer())
                return true;
            sleep(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The same, skipping what the server sent.
    bool skipUntilClosed() const
    {
        for (int i = 0; i < 2000; ++i) {
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (n < 0)
                sleep(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    int m_fd = -1;
    std::string m_received;
};

using test::get;

HttpRouter pingRouter()
{
    HttpRouter router;
    router.add("GET", "/ping", [](HttpRequest&) {
        HttpResponse response;
        response.body = "pong";
        return response;
    });
    return router;
}

// "/ping", "/slow" that answers "done" once released, and "/echo", a
// WebSocket that sends every message back.
struct SlowRouter {
    HttpRouter router = pingRouter();
    ManualEvent release;
    int waiting = 0;

    SlowRouter()
    {
        router.add("GET", "/slow", [this](HttpRequest&) {
            ++waiting;
            release.waitFor(std::chrono::seconds(20), 0);
            --waiting;
            HttpResponse response;
            response.body = "done";
            return response;
        });
        router.add("GET", "/echo", [](HttpRequest& request) {
            return acceptWebSocket(request, [](WebSocket& socket) {
                while (auto message = socket.read())
                    socket.write(message->data, message->binary);
            });
        });
        // An answer larger than what the sockets' buffers take in.
        router.add("GET", "/large", [](HttpRequest&) {
            HttpResponse response;
            response.body = std::string(std::size_t(64) << 20, 'l');
            return response;
        });
    }

    void waitUntilWaiting(int count)
    {
        for (int i = 0; i < 2000 && waiting < count; ++i)
            sleep(std::chrono::milliseconds(5));
    }
};

TEST(HttpServerLimits, ANewConnectionOverACapClosesTheOldestUnidentifiedOneInItsWay)
{
    test::runInLoop([] {
        HttpRouter router = pingRouter();
        HttpServerOptions options;
        options.maxConnections = 3;
        options.maxConnectionsPerAddress = 2;
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        SocketAddress address = server.localAddress();

        // Over the cap of its address: that address's oldest goes.
        RawConnection first("127.0.0.2", address);
        RawConnection second("127.0.0.2", address);
        RawConnection third("127.0.0.2", address);
        EXPECT_TRUE(first.waitUntilClosed());
        EXPECT_FALSE(second.closedByServer());
        EXPECT_FALSE(third.closedByServer());

        // Over the overall cap: the oldest that has not completed a request
        // goes, not the client whose request was served (kept alive).
        HttpClient client({});
        EXPECT_EQ(client.send(address, get("/ping")).body, "pong");
        RawConnection fourth("127.0.0.3", address);
        EXPECT_TRUE(second.waitUntilClosed());
        EXPECT_FALSE(third.closedByServer());
        EXPECT_FALSE(fourth.closedByServer());
        EXPECT_EQ(client.send(address, get("/ping")).body, "pong");
    });
}

TEST(HttpServerLimits, IdentifiedConnectionsKeepTheirPlaces)
{
    test::runInLoop([] {
        HttpRouter router = pingRouter();
        HttpServerOptions options;
        options.maxConnections = 4;
        options.identifiedReserve = 2;
        options.identify = [](const ConnectionInfo& caller) { return caller.remoteAddress.ip == "127.0.0.1"; };
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        SocketAddress address = server.localAddress();

        HttpClient known({});
        EXPECT_EQ(known.send(address, get("/ping")).body, "pong");
        std::vector<std::unique_ptr<RawConnection>> strangers;
        for (int i = 0; i < 8; ++i)
            strangers.push_back(std::make_unique<RawConnection>("127.0.0." + std::to_string(10 + i), address));
        // Two unidentified places: the six older strangers were closed.
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(strangers[i]->waitUntilClosed()) << i;
        EXPECT_FALSE(strangers[6]->closedByServer());
        EXPECT_FALSE(strangers[7]->closedByServer());
        EXPECT_EQ(known.send(address, get("/ping")).body, "pong"); // on its kept connection
    });
}

TEST(HttpServerLimits, TheFirstRequestLineHasADeadlineOfItsOwn)
{
    test::runInLoop([] {
        HttpRouter router = pingRouter();
        HttpServerOptions options;
        options.handshakeTimeout = std::chrono::milliseconds(300);
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        RawConnection silent("127.0.0.2", server.localAddress());
        RawConnection slow("127.0.0.2", server.localAddress());
        slow.send("GET /pi");
        EXPECT_TRUE(silent.waitUntilClosed());
        EXPECT_TRUE(slow.waitUntilClosed());
    });
}

TEST(HttpServerLimits, ARequestBeingAnsweredIsNeverClosedToMakeRoom)
{
    test::runInLoop([] {
        SlowRouter slow;
        HttpServerOptions options;
        options.maxConnections = 2;
        HttpServer server(slow.router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        SocketAddress address = server.localAddress();

        RawConnection answering("127.0.0.2", address);
        answering.sendGet("/slow");
        slow.waitUntilWaiting(1);
        RawConnection idle("127.0.0.3", address);
        EXPECT_TRUE(idle.request("/ping", "pong"));
        // Over the cap: the idle kept-alive one goes, then the one without a request.
        RawConnection second("127.0.0.4", address);
        EXPECT_TRUE(idle.waitUntilClosed());
        RawConnection third("127.0.0.5", address);
        EXPECT_TRUE(second.waitUntilClosed());
        EXPECT_FALSE(answering.closedByServer());
        EXPECT_FALSE(third.closedByServer());
        slow.release.emit();
        EXPECT_TRUE(answering.receives("done"));
    });
}

TEST(HttpServerLimits, RoomIsMadeAmongTheNewcomersOwnAddressFirst)
{
    test::runInLoop([] {
        HttpRouter router = pingRouter();
        HttpServerOptions options;
        options.maxConnections = 3;
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        SocketAddress address = server.localAddress();

        RawConnection other("127.0.0.2", address);
        EXPECT_TRUE(other.request("/ping", "pong"));
        RawConnection first("127.0.0.3", address);
        EXPECT_TRUE(first.request("/ping", "pong"));
        RawConnection second("127.0.0.3", address);
        EXPECT_TRUE(second.request("/ping", "pong"));
        RawConnection third("127.0.0.3", address);
        EXPECT_TRUE(first.waitUntilClosed());
        EXPECT_TRUE(other.request("/ping", "pong"));
        EXPECT_FALSE(second.closedByServer());
    });
}

TEST(HttpServerLimits, UnidentifiedConnectionsHaveACapOfTheirOwn)
{
    test::runInLoop([] {
        HttpRouter router = pingRouter();
        HttpServerOptions options;
        options.maxUnidentifiedConnections = 2;
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        SocketAddress address = server.localAddress();
        RawConnection first("127.0.0.2", address);
        RawConnection second("127.0.0.3", address);
        RawConnection third("127.0.0.4", address);
        EXPECT_TRUE(first.waitUntilClosed());
        EXPECT_FALSE(second.closedByServer());
        EXPECT_FALSE(third.closedByServer());
    });
}

// A WebSocket goes after the idle kept-alive connections, and one that
// passed the request check (the page's own) is never closed to make room.
TEST(HttpServerLimits, KeptAliveConnectionsCloseBeforeWebSockets)
{
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "with a request check" : "without a request check");
        test::runInLoop([&] {
            SlowRouter slow;
            HttpServerOptions options;
            options.maxConnectionsPerAddress = 4;
            HttpServer server(slow.router, nullptr, options);
            if (checked)
                server.setRequestCheck([](const HttpRequest&) {});
            server.listen({"127.0.0.1", 0});
            SocketAddress address = server.localAddress();

            auto page = HttpClient({}).openWebSocket(address, get("/echo"));
            std::vector<std::unique_ptr<RawConnection>> keptAlive;
            for (int i = 0; i < 40; ++i) {
                keptAlive.push_back(std::make_unique<RawConnection>("127.0.0.1", address));
                EXPECT_TRUE(keptAlive.back()->request("/ping", "pong")) << i;
            }
            page->write("still open");
            auto answer = page->read();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->data, "still open");

            // Requests being answered fill the address with the WebSocket
            // (a checked one is counted apart: four then): a checked
            // WebSocket stays and the newcomer is refused.
            keptAlive.clear();
            std::vector<std::unique_ptr<RawConnection>> answering;
            const int slowRequests = checked ? 4 : 3;
            for (int i = 0; i < slowRequests; ++i) {
                answering.push_back(std::make_unique<RawConnection>("127.0.0.1", address));
                answering.back()->sendGet("/slow");
            }
            slow.waitUntilWaiting(slowRequests);
            RawConnection newcomer("127.0.0.1", address);
            EXPECT_EQ(newcomer.request("/ping", "pong"), !checked);
            page->write("after");
            auto last = page->read();
            EXPECT_EQ(last.has_value(), checked);
            slow.release.emit();
            for (auto& connection : answering)
                EXPECT_TRUE(connection->receives("done"));
        });
    }
}

// The page's WebSockets (through the request check) have caps per address
// and in all: a newcomer past a cap closes the oldest of its own address,
// else of the address holding most (the newcomer counted), and plain
// requests always find a place. Each one closed to make room gets the
// close code for it.
TEST(HttpServerLimits, CheckedWebSocketsAreFewPerAddressAndInAll)
{
    test::runInLoop([] {
        SlowRouter slow;
        HttpServerOptions options;
        options.maxUnidentifiedConnections = 16;
        options.maxCheckedWebSocketsPerAddress = 2;
        options.maxCheckedWebSockets = 4;
        HttpServer server(slow.router, nullptr, options);
        server.setRequestCheck([](const HttpRequest&) {});
        server.listen({"127.0.0.1", 0});
        const SocketAddress address = server.localAddress();
        std::vector<std::unique_ptr<test::RawWebSocket>> sockets;
        const auto open = [&](const std::string& from) {
            sockets.push_back(std::make_unique<test::RawWebSocket>(from, address));
        };
        const auto stillOpen = [&](const std::vector<bool>& expected) {
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (expected[i]) {
                    EXPECT_FALSE(sockets[i]->closedByServer()) << i;
                } else {
                    EXPECT_TRUE(sockets[i]->waitUntilClosed()) << i;
                    EXPECT_EQ(sockets[i]->closeCode(), webSocketClosedForRoom) << i;
                }
            }
        };
        open("127.0.0.2");
        open("127.0.0.2");
        open("127.0.0.2"); // past its address's cap: its oldest goes
        stillOpen({false, true, true});
        open("127.0.0.3");
        open("127.0.0.4"); // four in all
        open("127.0.0.5"); // past the cap: the oldest of the address holding most
        stillOpen({false, false, true, true, true, true});
        open("127.0.0.3"); // then holding most itself: its own oldest
        stillOpen({false, false, true, false, true, true, true});

        // Many more: still four, each closed one with the code, and a plain request is served.
        for (int i = 0; i < 16; ++i)
            open("127.0.0." + std::to_string(6 + i % 2));
        RawConnection plain("127.0.0.9", address);
        EXPECT_TRUE(plain.request("/ping", "pong"));
        std::size_t held = 0;
        for (auto& socket : sockets) {
            const bool closed = socket->closedByServer();
            held += !closed;
            if (closed) {
                EXPECT_EQ(socket->closeCode(), webSocketClosedForRoom);
            }
        }
        EXPECT_EQ(held, 4u);
    });
}

// An echo server whose request check passes every request, so that its
// WebSockets count as checked ones, as the page's do; on the loopback
// unless another address is given.
struct CheckedEchoServer {
    explicit CheckedEchoServer(HttpServerOptions options = {}, const std::string& bind = "127.0.0.1")
        : server(echo.router, nullptr, std::move(options))
    {
        server.setRequestCheck([](const HttpRequest&) {});
        server.listen({bind, 0});
    }

    test::EchoSessions echo;
    HttpServer server;
};

// With the usual caps and the connections a server gets with the file
// limit of 4,096 the server sets, one page WebSocket from each address of
// a /24 and two of the person's fit: none is closed.
TEST(HttpServerLimits, ThePagesWebSocketsFromAWholeSubnetFitTheUsualCaps)
{
    test::runInLoop([] {
        HttpServerOptions options;
        options.maxConnections = 960;
        CheckedEchoServer checked(options);
        const SocketAddress address = checked.server.localAddress();
        std::vector<std::unique_ptr<test::RawWebSocket>> sockets;
        for (int tab = 0; tab < 2; ++tab)
            sockets.push_back(std::make_unique<test::RawWebSocket>("127.0.0.1", address));
        for (int i = 1; i <= 254; ++i)
            sockets.push_back(std::make_unique<test::RawWebSocket>("127.0.1." + std::to_string(i), address));
        auto page = HttpClient({}).openWebSocket(address, get("/echo"));
        page->write("command");
        auto answer = page->read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->data, "command");
        for (std::size_t i = 0; i < sockets.size(); ++i)
            EXPECT_FALSE(sockets[i]->closedByServer()) << i;
    });
}

// Every closed page WebSocket gives its place back, however the caller's
// address is written: after many loads of the page from one address, two
// tabs of it still fit its cap of two, on every kind of bind.
TEST(HttpServerLimits, ThePagesWebSocketsGiveTheirPlacesBackOnEveryBind)
{
    struct Bind {
        const char* name;
        std::string bind;
        std::string from; // the browser's address
        std::string to;   // the address it connects to
    };
    const std::vector<Bind> binds = {
        {"IPv4 bind", "127.0.0.1", "127.0.0.2", "127.0.0.1"},
        {"IPv6 bind", "::1", "::1", "::1"},
        {"IPv6 wildcard bind, an IPv4 browser", "::", "127.0.0.2", "127.0.0.1"},
        {"IPv6 wildcard bind, an IPv6 browser", "::", "::1", "::1"},
    };
    for (const Bind& b : binds) {
        SCOPED_TRACE(b.name);
        test::runInLoop([&] {
            HttpServerOptions options;
            options.maxCheckedWebSocketsPerAddress = 2;
            options.maxCheckedWebSockets = 4;
            CheckedEchoServer checked(options, b.bind);
            const SocketAddress to{b.to, checked.server.localAddress().port};
            for (int load = 1; load <= 12; ++load) {
                test::RawWebSocket page(b.from, to);
                page.sendClose();
                ASSERT_TRUE(test::eventually([&] { return checked.echo.ended == load; })) << load;
            }
            test::RawWebSocket first(b.from, to);
            test::RawWebSocket second(b.from, to);
            sleep(std::chrono::milliseconds(200)); // a close to make room would have come by now
            EXPECT_FALSE(first.closedByServer());
            EXPECT_FALSE(second.closedByServer());
        });
    }
}

// A client that answers the close: it reads the code for room, and the
// server's session sees a plain end, not a failure.
TEST(HttpServerLimits, APageWebSocketClosedToMakeRoomEndsPlainlyOnBothSides)
{
    test::runInLoop([] {
        HttpServerOptions options;
        options.maxCheckedWebSocketsPerAddress = 1;
        CheckedEchoServer checked(options);
        const test::EchoSessions& echo = checked.echo;
        auto first = HttpClient({}).openWebSocket(checked.server.localAddress(), get("/echo"));
        auto second = HttpClient({}).openWebSocket(checked.server.localAddress(), get("/echo"));
        EXPECT_FALSE(first->read());
        EXPECT_EQ(first->closeCode(), webSocketClosedForRoom);
        ASSERT_TRUE(test::eventually([&] { return echo.ended == 1; }));
        EXPECT_EQ(echo.failures, std::vector<std::string>());
        second->write("still open");
        auto answer = second->read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->data, "still open");
    });
}

// Past the cap in all with every address holding one, a newcomer from a
// fresh address (holding nothing) is the one closed, right after its
// upgrade, with the code for room: the person's open socket and the
// others stay, however many newcomers come. A place given back is taken.
TEST(HttpServerLimits, ANewcomerHoldingNothingNeverClosesAnOpenPageSocket)
{
    test::runInLoop([] {
        HttpServerOptions options;
        options.maxCheckedWebSockets = 4;
        CheckedEchoServer checked(options);
        const SocketAddress address = checked.server.localAddress();
        std::vector<std::unique_ptr<test::RawWebSocket>> held;
        held.push_back(std::make_unique<test::RawWebSocket>("127.0.0.1", address)); // the person's
        for (int i = 1; i <= 3; ++i)
            held.push_back(std::make_unique<test::RawWebSocket>("127.0.2." + std::to_string(i), address));
        for (int i = 1; i <= 30; ++i) {
            SCOPED_TRACE(i);
            test::RawWebSocket newcomer("127.0.3." + std::to_string(i), address);
            ASSERT_TRUE(newcomer.waitUntilClosed());
            EXPECT_EQ(newcomer.closeCode(), webSocketClosedForRoom);
        }
        for (std::size_t at = 0; at < held.size(); ++at)
            EXPECT_FALSE(held[at]->closedByServer()) << at;
        held.pop_back(); // refused newcomers had no session: this one is the first to end
        ASSERT_TRUE(test::eventually([&] { return checked.echo.ended == 1; }));
        test::RawWebSocket after("127.0.3.100", address);
        sleep(std::chrono::milliseconds(200));
        EXPECT_FALSE(after.closedByServer());
        EXPECT_FALSE(held.front()->closedByServer());
        EXPECT_EQ(checked.echo.failures, std::vector<std::string>());
    });
}

// Past the cap in all, when the newcomer's address and another hold as
// many (two, the newcomer counted), the one to go is picked at random
// between them: sometimes the other's oldest, sometimes the newcomer's own
// older socket, never the newcomer nor an address holding fewer. (30
// newcomers: that one kind never comes has odds below 1 in 500 million.)
TEST(HttpServerLimits, ATieAmongThePagesWebSocketsIsBrokenAtRandom)
{
    test::runInLoop([] {
        HttpServerOptions options;
        options.maxCheckedWebSockets = 4;
        CheckedEchoServer checked(options);
        const SocketAddress address = checked.server.localAddress();
        using Sockets = std::vector<std::unique_ptr<test::RawWebSocket>>;
        const auto openFrom = [&](Sockets& sockets, const std::string& from) {
            sockets.push_back(std::make_unique<test::RawWebSocket>(from, address));
        };
        Sockets holdingTwo; // of one of two addresses, oldest first
        Sockets holdingOne;
        Sockets fewer;
        std::string two = "127.0.0.2";
        std::string one = "127.0.0.3";
        openFrom(holdingTwo, two);
        openFrom(holdingTwo, two);
        openFrom(holdingOne, one);
        openFrom(fewer, "127.0.0.4");
        int ownClosed = 0;
        int otherClosed = 0;
        for (int i = 1; i <= 30; ++i) {
            SCOPED_TRACE(i);
            openFrom(holdingOne, one);
            bool own = false;
            ASSERT_TRUE(test::eventually([&] {
                own = holdingOne.front()->closedByServer();
                return own || holdingTwo.front()->closedByServer();
            }));
            Sockets& losing = own ? holdingOne : holdingTwo;
            EXPECT_EQ(losing.front()->closeCode(), webSocketClosedForRoom);
            losing.erase(losing.begin());
            (own ? ownClosed : otherClosed) += 1;
            if (!own) {
                std::swap(holdingTwo, holdingOne);
                std::swap(two, one);
            }
            EXPECT_FALSE(holdingOne.front()->closedByServer());
            EXPECT_FALSE(fewer.front()->closedByServer());
        }
        EXPECT_GT(ownClosed, 0);
        EXPECT_GT(otherClosed, 0);
        for (Sockets* sockets : {&holdingTwo, &holdingOne, &fewer}) {
            for (auto& socket : *sockets)
                EXPECT_FALSE(socket->closedByServer());
        }
        // A session whose socket was closed to make room saw a plain end, not a failure.
        EXPECT_EQ(checked.echo.failures, std::vector<std::string>());
    });
}

// An answer the client does not read holds its connection in the write:
// that one may be closed to make room (after an idle one); an answer still
// being made may not.
TEST(HttpServerLimits, AnAnswerWaitingForTheClientToReadItMakesRoom)
{
    test::runInLoop([] {
        SlowRouter slow;
        HttpServerOptions options;
        options.maxConnections = 2;
        HttpServer server(slow.router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        const SocketAddress address = server.localAddress();

        RawConnection unread("127.0.0.2", address);
        unread.sendGet("/large");
        RawConnection idle("127.0.0.3", address);
        EXPECT_TRUE(idle.request("/ping", "pong"));
        sleep(std::chrono::milliseconds(100)); // the large answer fills the buffers

        RawConnection answering("127.0.0.4", address); // the idle one goes first
        EXPECT_TRUE(idle.waitUntilClosed());
        EXPECT_FALSE(unread.closedByServer());
        answering.sendGet("/slow");
        slow.waitUntilWaiting(1);
        RawConnection newcomer("127.0.0.5", address); // then the unread answer
        EXPECT_TRUE(newcomer.request("/ping", "pong"));
        EXPECT_TRUE(unread.skipUntilClosed());
        slow.release.emit();
        EXPECT_TRUE(answering.receives("done"));
    });
}

class SecureLimits : public test::TlsParties {};

// Unidentified places all answering: a known device's new connection still
// finishes its handshake in the reserve and is served; a stranger's is
// closed after its handshake. Silent newcomers past the caps are few per
// address and in all.
TEST_F(SecureLimits, ANewcomerPastTheCapsFinishesItsHandshakeSoAKnownDeviceGetsIn)
{
    test::runInLoop([&] {
        SlowRouter slow;
        TlsServerContext tls(serverCertificate.files);
        HttpServerOptions options;
        options.maxConnections = 8;
        options.identifiedReserve = 4;
        options.maxHandshakesPastCapPerAddress = 2;
        options.identify = [&](const ConnectionInfo& caller) {
            return caller.certificateKeyHash == clientCertificate.keyHash;
        };
        HttpServer server(slow.router, &tls, options);
        server.listen({"127.0.0.1", 0});
        const SocketAddress address = server.localAddress();
        HttpClientSettings strangerSettings;
        strangerSettings.tls = otherCertificate.files;
        strangerSettings.pin = serverCertificate.keyHash;

        std::vector<Task> calls;
        for (int i = 0; i < 4; ++i)
            calls.push_back(runTask(
                [&] { EXPECT_EQ(HttpClient(strangerSettings).send(address, get("/slow")).body, "done"); }));
        slow.waitUntilWaiting(4);
        EXPECT_THROW(HttpClient(strangerSettings).send(address, get("/ping")), std::exception);
        EXPECT_EQ(HttpClient(clientSettings(serverCertificate.keyHash)).send(address, get("/ping")).body, "pong");

        // Silent newcomers wait in their handshake: two per address, two in all.
        RawConnection first("127.0.0.2", address);
        RawConnection second("127.0.0.2", address);
        RawConnection third("127.0.0.2", address);
        EXPECT_TRUE(first.waitUntilClosed());
        RawConnection other("127.0.0.3", address);
        EXPECT_TRUE(second.waitUntilClosed());
        EXPECT_FALSE(third.closedByServer());
        EXPECT_EQ(HttpClient(clientSettings(serverCertificate.keyHash)).send(address, get("/ping")).body, "pong");
        EXPECT_TRUE(third.waitUntilClosed() || other.waitUntilClosed());
        slow.release.emit();
        for (Task& call : calls)
            call.join();
    });
}

// Past the cap of newcomers in their handshake, with the addresses holding
// as many, the one to go is picked at random, not by the order of the
// addresses. (30 newcomers: that the first in order goes each time has
// odds of 1 in a billion.)
TEST_F(SecureLimits, ATieAmongNewcomersInTheirHandshakeIsBrokenAtRandom)
{
    test::runInLoop([&] {
        SlowRouter slow;
        TlsServerContext tls(serverCertificate.files);
        HttpServerOptions options;
        options.maxConnections = 8;
        options.identifiedReserve = 4; // two in their handshake past the caps
        options.identify = [&](const ConnectionInfo& caller) {
            return caller.certificateKeyHash == clientCertificate.keyHash;
        };
        HttpServer server(slow.router, &tls, options);
        server.listen({"127.0.0.1", 0});
        const SocketAddress address = server.localAddress();
        HttpClientSettings strangerSettings;
        strangerSettings.tls = otherCertificate.files;
        strangerSettings.pin = serverCertificate.keyHash;
        std::vector<Task> calls; // the unidentified places, all answering
        for (int i = 0; i < 4; ++i)
            calls.push_back(runTask([&] { HttpClient(strangerSettings).send(address, get("/slow")); }));
        slow.waitUntilWaiting(4);

        struct Held {
            std::string from;
            std::unique_ptr<RawConnection> connection;
        };
        std::vector<Held> held;
        for (const char* from : {"127.0.0.2", "127.0.0.3"})
            held.push_back({from, std::make_unique<RawConnection>(from, address)});
        int laterInOrderClosed = 0;
        for (int i = 1; i <= 30; ++i) {
            SCOPED_TRACE(i);
            const std::string from = "127.0.3." + std::to_string(i);
            auto newcomer = std::make_unique<RawConnection>(from, address);
            std::size_t closed = held.size();
            ASSERT_TRUE(test::eventually([&] {
                for (std::size_t at = 0; at < held.size(); ++at) {
                    if (held[at].connection->closedByServer())
                        closed = at;
                }
                return closed < held.size();
            }));
            laterInOrderClosed += held[closed].from > held[1 - closed].from;
            held[closed] = {from, std::move(newcomer)};
        }
        EXPECT_GT(laterInOrderClosed, 0);
        slow.release.emit();
        for (Task& call : calls)
            call.join();
    });
}

// Over its cap a device's oldest idle connection goes; with none idle the newcomer is refused.
TEST_F(SecureLimits, IdentifiedConnectionsAreCappedPerDevice)
{
    test::runInLoop([&] {
        SlowRouter slow;
        TlsServerContext tls(serverCertificate.files);
        HttpServerOptions options;
        options.maxConnectionsPerDevice = 2;
        int handshakes = 0;
        options.identify = [&](const ConnectionInfo& caller) {
            ++handshakes;
            return caller.certificateKeyHash == clientCertificate.keyHash ||
                   caller.certificateKeyHash == otherCertificate.keyHash;
        };
        HttpServer server(slow.router, &tls, options);
        server.listen({"127.0.0.1", 0});
        SocketAddress address = server.localAddress();

        std::vector<std::unique_ptr<HttpClient>> device;
        for (int i = 0; i < 3; ++i) {
            device.push_back(std::make_unique<HttpClient>(clientSettings(serverCertificate.keyHash)));
            EXPECT_EQ(device.back()->send(address, get("/ping")).body, "pong");
        }
        HttpClientSettings otherSettings;
        otherSettings.tls = otherCertificate.files;
        otherSettings.pin = serverCertificate.keyHash;
        HttpClient other(otherSettings);
        EXPECT_EQ(other.send(address, get("/ping")).body, "pong");
        EXPECT_EQ(handshakes, 4);
        // The newest two and the other device kept theirs; the oldest connects again.
        EXPECT_EQ(device[2]->send(address, get("/ping")).body, "pong");
        EXPECT_EQ(device[1]->send(address, get("/ping")).body, "pong");
        EXPECT_EQ(other.send(address, get("/ping")).body, "pong");
        EXPECT_EQ(handshakes, 4);
        EXPECT_EQ(device[0]->send(address, get("/ping")).body, "pong");
        EXPECT_EQ(handshakes, 5);

        // Both places answering: a third connection of the device is refused.
        device.clear();
        std::vector<Task> calls;
        for (int i = 0; i < 2; ++i)
            calls.push_back(runTask([&] {
                EXPECT_EQ(HttpClient(clientSettings(serverCertificate.keyHash)).send(address, get("/slow")).body,
                          "done");
            }));
        slow.waitUntilWaiting(2);
        EXPECT_THROW(HttpClient(clientSettings(serverCertificate.keyHash)).send(address, get("/ping")),
                     std::exception);
        EXPECT_EQ(other.send(address, get("/ping")).body, "pong");
        slow.release.emit();
        for (Task& call : calls)
            call.join();
    });
}

TEST_F(SecureLimits, TheTlsHandshakeHasADeadlineOfItsOwn)
{
    test::runInLoop([&] {
        HttpRouter router = pingRouter();
        TlsServerContext tls(serverCertificate.files);
        HttpServerOptions options;
        options.handshakeTimeout = std::chrono::milliseconds(300);
        HttpServer server(router, &tls, options);
        server.listen({"127.0.0.1", 0});
        RawConnection silent("127.0.0.2", server.localAddress());
        EXPECT_TRUE(silent.waitUntilClosed());
    });
}

TEST_F(SecureLimits, AConnectionStillInItsHandshakeMakesRoomForANewOne)
{
    test::runInLoop([&] {
        HttpRouter router = pingRouter();
        TlsServerContext tls(serverCertificate.files);
        HttpServerOptions options;
        options.maxConnections = 2;
        HttpServer server(router, &tls, options);
        server.listen({"127.0.0.1", 0});
        RawConnection first("127.0.0.2", server.localAddress());
        RawConnection second("127.0.0.3", server.localAddress());
        HttpClient client(clientSettings(serverCertificate.keyHash));
        EXPECT_EQ(client.send(server.localAddress(), get("/ping")).body, "pong");
        EXPECT_TRUE(first.waitUntilClosed());
        EXPECT_FALSE(second.closedByServer());
    });
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Each of many connections holds a part of a request; once they are gone
// the memory they took is handed back to the system.
TEST(HttpServerLimits, MemoryIsHandedBackAfterAFlood)
{
    test::runInLoop([] {
        HttpRouter router = pingRouter();
        HttpServerOptions options;
        options.maxConnectionsPerAddress = 1000;
        options.maxUnidentifiedConnections = 1000;
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        const std::size_t before = residentBytes();
        std::size_t during = 0;
        {
            std::vector<std::unique_ptr<RawConnection>> flood;
            const std::string part = "GET /ping HTTP/1.1\r\nX-Part: " + std::string(60 << 10, 'x');
            for (int i = 0; i < 300; ++i) {
                flood.push_back(std::make_unique<RawConnection>("127.0.0.2", server.localAddress()));
                flood.back()->send(part);
            }
            for (int i = 0; i < 200 && residentBytes() < before + (16 << 20); ++i)
                sleep(std::chrono::milliseconds(10));
            during = residentBytes();
        }
        ASSERT_GT(during, before + (8 << 20)) << "the flood took too little memory to tell";
        const std::size_t bound = before + (during - before) / 2;
        for (int i = 0; i < 500 && residentBytes() >= bound; ++i)
            sleep(std::chrono::milliseconds(10));
        EXPECT_LT(residentBytes(), bound) << "before " << before << ", during " << during;
    });
}

} // namespace quillo::connlimit_test
