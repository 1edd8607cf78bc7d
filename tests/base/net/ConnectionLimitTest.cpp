#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RawWebSocket.h"
#include "RequestOf.h"
#include "TlsParties.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/runtime/Task.h"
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

private:
    int m_fd = -1;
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

class SecureLimits : public test::TlsParties {};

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

} // namespace quillo::connlimit_test
