#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "RequestOf.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "core/runtime/Task.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

// A connection held open by the test, made from a chosen loopback address.
class RawConnection {
public:
    RawConnection(const std::string& from, const SocketAddress& to)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(to.port);
        ::inet_pton(AF_INET, to.ip.c_str(), &remote.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            throw std::runtime_error("Test connection failed");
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

TEST(HttpServerLimits, ConnectionsOverTheCapsAreRefusedAtOnceAndTheOthersServed)
{
    test::runInLoop([] {
        HttpRouter router;
        router.add("GET", "/ping", [](HttpRequest&) {
            HttpResponse response;
            response.body = "pong";
            return response;
        });
        HttpServerOptions options;
        options.maxConnections = 3;
        options.maxConnectionsPerAddress = 2;
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        SocketAddress address = server.localAddress();

        RawConnection first("127.0.0.2", address);
        RawConnection second("127.0.0.2", address);
        RawConnection thirdFromSameAddress("127.0.0.2", address);
        EXPECT_TRUE(thirdFromSameAddress.waitUntilClosed());
        EXPECT_FALSE(first.closedByServer());
        EXPECT_FALSE(second.closedByServer());

        // Another address still gets the third place, and keeps it (keep-alive).
        HttpClient client({});
        EXPECT_EQ(client.send(address, get("/ping")).body, "pong");
        RawConnection overall("127.0.0.3", address);
        EXPECT_TRUE(overall.waitUntilClosed());
        EXPECT_EQ(client.send(address, get("/ping")).body, "pong"); // its kept connection is served on

        // A place freed is given again, once the server has seen the close.
        client.closeIdle();
        bool served = false;
        for (int i = 0; i < 200 && !served; ++i) {
            try {
                served = client.send(address, get("/ping")).body == "pong";
            } catch (const std::exception&) {
                sleep(std::chrono::milliseconds(5));
            }
        }
        EXPECT_TRUE(served);
        EXPECT_FALSE(first.closedByServer());
    });
}

} // namespace
} // namespace quillo
