/*
 * Checks what a WebSocket client can cost the server: message size, memory, log lines and a
 * writer's time. Each test runs an HttpServer on a free loopback port inside the loop and connects
 * with HttpClient, or with RawWebSocket where the client must break off, stall or announce more
 * than it sends. Where the result is state changed on the server's side, the test polls it with
 * eventually before the exact checks.
 */
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "EchoSessions.h"
#include "RawWebSocket.h"
#include "RequestOf.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/WebSocket.h"
#include "base/net/WebSocketBudget.h"
#include "core/runtime/Task.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"

namespace quillo::wslimits_test {

using test::eventually;
using test::RawWebSocket;
using test::runInLoop;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

using Echo = test::EchoSessions;

// The process's virtual size in bytes, or 0 when the status file has no such line. It counts
// reserved memory even before it is touched, so a buffer reserved for an announced length would
// show. For "VmSize:  2048 kB", stoull skips the blanks after the label and stops at the unit,
// giving 2048 * 1024.
std::size_t addressSpace()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) * KiB;
    }
    return 0;
}

TEST(WebSocketLimits, UnidentifiedCallersGetSmallMessagesAndIdentifiedOnesLargeOnes)
{
    runInLoop([] {
        Echo echo;
        bool known = false;
        HttpServerOptions options;
        // Reads "known" by reference, so one server can treat the next round's connection
        // differently.
        options.identify = [&](const ConnectionInfo&) { return known; };
        HttpServer server(echo.router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        // 65,537 bytes, one more than 64 KiB: refused from a stranger with 1009 (message too big),
        // echoed whole to an identified caller.
        const std::string message(64 * KiB + 1, 'm');
        for (bool identified : {false, true}) {
            known = identified;
            auto socket = HttpClient({}).openWebSocket(server.localAddress(), test::get("/echo"));
            socket->write(message);
            auto answer = socket->read();
            if (identified) {
                ASSERT_TRUE(answer);
                EXPECT_EQ(answer->data.size(), message.size());
            } else {
                EXPECT_FALSE(answer);
                EXPECT_EQ(socket->closeCode(), 1009);
            }
        }
    });
}

TEST(WebSocketLimits, AnAnnouncedLengthTakesNoMemoryBeforeItsBytesArrive)
{
    runInLoop([] {
        Echo echo;
        HttpServerOptions options;
        options.identify = [](const ConnectionInfo&) { return true; };
        options.webSocketBudget = std::make_shared<WebSocketBudget>();
        HttpServer server(echo.router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        // Measured once the server listens, so that its own setup does not count as growth.
        const std::size_t before = addressSpace();
        std::vector<std::unique_ptr<RawWebSocket>> sockets;
        for (int i = 0; i < 4; ++i) {
            sockets.push_back(std::make_unique<RawWebSocket>("127.0.0.1", server.localAddress()));
            // Four times 250 MiB is announced but only 4 MiB sent; reserving even one announced
            // length would exceed the 64 MiB of slack below.
            sockets.back()->announce(250 * MiB);
            ASSERT_TRUE(sockets.back()->sendPayload(MiB));
        }
        const auto& budget = *options.webSocketBudget;
        // The server has taken the bytes in (or reached for the announced length).
        EXPECT_TRUE(eventually([&] { return budget.held() == 4 * MiB || addressSpace() >= before + 64 * MiB; }));
        // The wait above ends on either condition; these two checks tell which one it was.
        EXPECT_LT(addressSpace(), before + 64 * MiB);
        EXPECT_EQ(budget.held(), 4 * MiB);
        sockets.clear();
        ASSERT_TRUE(eventually([&] { return budget.held() == 0; }));
    });
}

TEST(WebSocketLimits, ConnectionsGoneWithoutACloseFrameEndLikeAClosureAndLogOnce)
{
    runInLoop([] {
        Echo echo;
        HttpServer server(echo.router, nullptr);
        server.listen({"127.0.0.1", 0});
        test::LogCapture log;
        constexpr int count = 20;
        for (int i = 0; i < count; ++i) {
            RawWebSocket socket("127.0.0.1", server.localAddress());
            socket.drop();
        }
        // Counts both ways a session can end, so one that ends as a failure shows in the next
        // check instead of running out the wait.
        ASSERT_TRUE(eventually([&] { return echo.closedWithoutFrame + int(echo.failures.size()) == count; }));
        EXPECT_EQ(echo.closedWithoutFrame, count);
        int lines = 0;
        for (const std::string& line : log.lines())
            lines += line.find("without a close frame") != std::string::npos;
        EXPECT_LE(lines, 1);
    });
}

// A client that never reads holds a writer only until the write deadline.
TEST(WebSocketLimits, AWriteTheClientDoesNotTakeInEndsAtTheWriteDeadline)
{
    runInLoop([] {
        HttpRouter router;
        std::string failure;
        router.add("GET", "/echo", [&](HttpRequest& request) {
            return acceptWebSocket(request, [&](WebSocket& socket) {
                const std::string update(256 * KiB, 'u');
                try {
                    // Only an exception ends this loop: the writes succeed until the buffers
                    // between server and client are full, then one waits until its deadline.
                    for (;;)
                        socket.write(update, false);
                } catch (const std::exception& error) {
                    failure = error.what();
                }
            });
        });
        HttpServerOptions options;
        options.webSocketWriteTimeout = std::chrono::milliseconds(300);
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        RawWebSocket silent("127.0.0.1", server.localAddress());
        EXPECT_TRUE(eventually([&] { return !failure.empty(); }));
        EXPECT_EQ(failure, "WebSocket write timed out");
        // The timeout must end the connection too, not just the handler's write.
        EXPECT_TRUE(silent.waitUntilClosed());
    });
}

} // namespace quillo::wslimits_test
