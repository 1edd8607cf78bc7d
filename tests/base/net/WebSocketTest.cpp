/*
 * Runs a WebSocket server and client against each other over loopback and checks the upgrade,
 * message exchange, size limits, close codes and shutdown. Most tests build a router, a server on
 * it and a client inside runInLoop, then compare what the client socket sees with what the session
 * recorded. The session function given to acceptWebSocket lives as long as the conversation: it
 * reads until the peer closes, and its return closes the socket.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RequestOf.h"
#include "TlsParties.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "base/net/WebSocket.h"
#include "core/runtime/Task.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::runInLoop;

using test::get;

// "/echo" sends every message back as it came; the session's end is recorded.
struct EchoService {
    HttpRouter router;
    int sessions = 0;
    // Counted apart from sessions, so a test can tell a session that began from one whose handler
    // has finished.
    int endedSessions = 0;
    // Stays empty when the peer closes in the normal way, because read() then returns no message
    // instead of throwing.
    std::string sessionFailure;
    KeyHash clientKey{};
    std::string filteredHeader;

    // The handlers capture this, so the service must stay in place and outlive the server that
    // uses its router.
    EchoService()
    {
        router.add("GET", "/echo", [this](HttpRequest& request) {
            // Recorded before the upgrade is checked, so it is set even for a request that
            // acceptWebSocket refuses.
            filteredHeader = request.header("X-Filtered").value_or("");
            return acceptWebSocket(request, [this](WebSocket& socket) {
                ++sessions;
                clientKey = socket.connection().certificateKeyHash;
                try {
                    // The condition tests whether there is a message, not whether it has data, so
                    // an empty message is echoed too and does not end the loop.
                    while (auto message = socket.read())
                        socket.write(message->data, message->binary);
                } catch (const std::exception& error) {
                    sessionFailure = error.what();
                }
                ++endedSessions;
            });
        });
    }
};

// Every caller counts as a known device: its messages may be large.
HttpServerOptions knownCallers()
{
    HttpServerOptions options;
    options.identify = [](const ConnectionInfo&) { return true; };
    return options;
}

// Sends one message at a time and waits for its echo. A failed ASSERT leaves only this function;
// the calling test goes on.
void expectEcho(WebSocket& socket)
{
    std::string large(200000, 'q');
    // The odd byte makes lost or reordered pieces visible, which a run of equal letters would
    // hide. At 200000 bytes the message is also past the 65535 that a 16-bit frame length can
    // hold.
    large[12345] = 'Z';
    // The last but one entry needs its explicit length of 3: built from the bare literal, the
    // string would end at the leading zero byte and be empty.
    const std::vector<WebSocketMessage> messages = {
        {"hello", true}, {"w\xc3\xb6rld", false}, {"", true}, {std::string("\0\x01\x02", 3), true}, {large, true}};
    for (const auto& message : messages) {
        socket.write(message.data, message.binary);
        auto echoed = socket.read();
        ASSERT_TRUE(echoed);
        // Compared inside EXPECT_TRUE so that a failure does not print 200000 bytes.
        EXPECT_TRUE(echoed->data == message.data);
        EXPECT_EQ(echoed->binary, message.binary);
    }
}

TEST(WebSocket, TheUpgradeRequestIsChecked)
{
    struct Case {
        const char* method;
        const char* connection;
        const char* upgrade;
        const char* key;
        const char* version;
        bool accepted;
    };
    // The second row shows that Connection is searched as a list, that case is ignored and that a
    // space before the version is allowed. Each later row spoils one condition of the first.
    const Case cases[] = {
        {"GET", "Upgrade", "websocket", "dGhlIHNhbXBsZSBub25jZQ==", "13", true},
        {"GET", "keep-alive, UPGRADE", "WebSocket", "dGhlIHNhbXBsZSBub25jZQ==", " 13", true},
        {"POST", "Upgrade", "websocket", "dGhlIHNhbXBsZSBub25jZQ==", "13", false},
        {"GET", "keep-alive", "websocket", "dGhlIHNhbXBsZSBub25jZQ==", "13", false},
        {"GET", "Upgrade", "h2c", "dGhlIHNhbXBsZSBub25jZQ==", "13", false},
        {"GET", "Upgrade", "websocket", "", "13", false},
        {"GET", "Upgrade", "websocket", "dGhlIHNhbXBsZSBub25jZQ==", "8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.connection + " " + c.upgrade + " " + c.version);
        HttpRequest request = get("/ws");
        request.method = c.method;
        request.headers = {{"Connection", c.connection}, {"Upgrade", c.upgrade}, {"Sec-WebSocket-Version", c.version}};
        // An empty key stands for a request without the header, not for a header with an empty
        // value.
        if (*c.key)
            request.headers.emplace_back("Sec-WebSocket-Key", c.key);
        try {
            // No connection exists here: acceptWebSocket only checks the request and returns a
            // response that carries the session function.
            HttpResponse response = acceptWebSocket(request, [](WebSocket&) {});
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(response.status, 101);
            EXPECT_TRUE(response.webSocketSession);
        } catch (const HttpStatusError& error) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(error.status(), 400);
            EXPECT_STREQ(error.what(), "WebSocket upgrade required");
        }
    }
}

TEST(WebSocket, EchoesOverPlainConnections)
{
    runInLoop([] {
        EchoService echo;
        HttpServer server(echo.router, nullptr, knownCallers());
        // Port 0 lets the system pick a free port; localAddress() then tells the client which one
        // it is.
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        auto socket = client.openWebSocket(server.localAddress(), get("/echo"));
        EXPECT_FALSE(socket->connection().tls);
        EXPECT_EQ(socket->connection().remoteAddress, server.localAddress());
        expectEcho(*socket);
        socket->close(1000);
        EXPECT_FALSE(socket->read()); // the server's answer to the close
        EXPECT_EQ(socket->closeCode(), 1000);
        // The handler may finish after the client has seen the close, so this waits for it, at
        // most 100 times 5 ms, or half a second.
        for (int i = 0; i < 100 && echo.endedSessions == 0; ++i)
            sleep(std::chrono::milliseconds(5));
        EXPECT_EQ(echo.endedSessions, 1);
        EXPECT_EQ(echo.sessionFailure, "");
    });
}

TEST(WebSocket, AnUpgradeIsRequiredAndTheServerCheckComesFirst)
{
    runInLoop([] {
        EchoService echo;
        HttpServer server(echo.router, nullptr);
        server.setRequestCheck([](const HttpRequest& request) {
            if (request.header("Origin").value_or("") == "http://elsewhere")
                throw HttpStatusError(403, "Cross-origin request refused");
        });
        server.listen({"127.0.0.1", 0});
        HttpClient client({});

        // A plain GET passes the check and reaches the route, where the exception from
        // acceptWebSocket becomes a 400 response.
        HttpResponse plain = client.send(server.localAddress(), get("/echo"));
        EXPECT_EQ(plain.status, 400);
        EXPECT_EQ(statusMessageOf(plain), "WebSocket upgrade required");

        HttpRequest foreign = get("/echo");
        foreign.headers.emplace_back("Origin", "http://elsewhere");
        try {
            client.openWebSocket(server.localAddress(), foreign);
            ADD_FAILURE() << "opened";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 403);
            EXPECT_STREQ(error.what(), "Cross-origin request refused");
        }
        try {
            // Without an Origin header the request passes the check, so the refusal comes from the
            // router.
            client.openWebSocket(server.localAddress(), get("/nowhere"));
            ADD_FAILURE() << "opened";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 404);
        }
        EXPECT_EQ(echo.sessions, 0);
    });
}

TEST(WebSocket, MessagesAboveTheLimitCloseWith1009)
{
    runInLoop([] {
        EchoService echo;
        HttpServerOptions options;
        options.webSocketMessageLimit = 1000;
        HttpServer server(echo.router, nullptr, options);
        server.listen({"127.0.0.1", 0});

        HttpClientSettings settings;
        // The client's body limit also bounds the WebSocket messages it receives. Exactly 100
        // bytes still pass below.
        settings.bodyLimit = 100;
        HttpClient client(settings);
        auto socket = client.openWebSocket(server.localAddress(), get("/echo"));
        socket->write(std::string(100, 'a'));
        EXPECT_EQ(socket->read()->data.size(), 100u);
        // The server echoes 500 bytes: too large for this client.
        socket->write(std::string(500, 'b'));
        EXPECT_EQ(test::messageOf([&] { socket->read(); }), "Message too large");

        // The client is a temporary that is gone after this statement, while the socket is used
        // further. Its default settings leave only the server's limit of 1000 in play, which the
        // next message exceeds by one byte.
        auto second = HttpClient({}).openWebSocket(server.localAddress(), get("/echo"));
        second->write(std::string(1001, 'c'));
        EXPECT_FALSE(second->read());
        EXPECT_EQ(second->closeCode(), 1009);
        EXPECT_EQ(echo.sessionFailure, "Message too large");
    });
}

TEST(WebSocket, WritesFromSeveralTasksArriveWhole)
{
    runInLoop([] {
        HttpRouter router;
        router.add("GET", "/feed", [](HttpRequest& request) {
            return acceptWebSocket(request, [](WebSocket& socket) {
                // Two writers while the session waits for a message.
                auto writer = [&socket](char letter) {
                    return runTask([&socket, letter] {
                        for (int i = 0; i < 20; ++i)
                            socket.write(std::string(100000 + i, letter));
                    });
                };
                Task a = writer('a');
                Task b = writer('b');
                // Waits until the client says "bye", which it does only after receiving all 40
                // messages, so reading and writing overlap on one socket.
                auto message = socket.read();
                a.join();
                b.join();
                socket.write("last: " + (message ? message->data : std::string("none")));
            });
        });
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        auto socket = client.openWebSocket(server.localAddress(), get("/feed"));
        int counts[2] = {0, 0};
        for (int i = 0; i < 40; ++i) {
            auto message = socket->read();
            ASSERT_TRUE(message);
            char letter = message->data.front();
            ASSERT_TRUE(letter == 'a' || letter == 'b');
            EXPECT_EQ(message->data.find_first_not_of(letter), std::string::npos);
            // Sizes grow by one per letter, so the third 'a' message must have 100002 bytes. This
            // checks the order within each writer while leaving the order between the two open.
            EXPECT_EQ(message->data.size(), 100000u + counts[letter - 'a']++);
        }
        socket->write("bye");
        EXPECT_EQ(socket->read()->data, "last: bye");
        EXPECT_FALSE(socket->read()); // the session returned: closed with 1000
        EXPECT_EQ(socket->closeCode(), 1000);
    });
}

TEST(WebSocket, ShutdownEndsAWaitingSession)
{
    runInLoop([] {
        HttpRouter router;
        bool interrupted = false;
        router.add("GET", "/wait", [&](HttpRequest& request) {
            return acceptWebSocket(request, [&](WebSocket& socket) {
                try {
                    socket.read();
                } catch (const InterruptedException&) {
                    interrupted = true;
                    // Passed on so that the session ends by interruption; a normal return would
                    // close with 1000, as in the test above.
                    throw;
                }
            });
        });
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        auto socket = client.openWebSocket(server.localAddress(), get("/wait"));
        server.shutdown();
        // Checked without waiting, so shutdown() must return only after the session has unwound.
        EXPECT_TRUE(interrupted);
        EXPECT_FALSE(socket->read());
        EXPECT_EQ(socket->closeCode(), 1006); // gone without a close frame
    });
}

class SecureWebSocket : public test::TlsParties {};

TEST_F(SecureWebSocket, EchoesOverTlsWithAPinnedClient)
{
    runInLoop([&] {
        EchoService echo;
        // The server gets a pointer to this context, so it is declared first and destroyed last.
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(echo.router, &tls, knownCallers());
        server.listen({"127.0.0.1", 0});

        HttpClient client(clientSettings(serverCertificate.keyHash));
        ConnectionInfo filtered;
        // The filter sees the connection's peer key before the request goes out, and the header it
        // adds must reach the handler.
        client.setRequestFilter([&](const ConnectionInfo& info, HttpRequest& request) {
            filtered = info;
            request.headers.emplace_back("X-Filtered", "yes");
        });
        auto socket = client.openWebSocket(server.localAddress(), get("/echo"));
        EXPECT_TRUE(socket->connection().tls);
        EXPECT_EQ(socket->connection().certificateKeyHash, serverCertificate.keyHash);
        EXPECT_EQ(filtered.certificateKeyHash, serverCertificate.keyHash);
        expectEcho(*socket);
        EXPECT_EQ(echo.clientKey, clientCertificate.keyHash);
        EXPECT_EQ(echo.filteredHeader, "yes");
        socket->close(1000);
        EXPECT_FALSE(socket->read());

        HttpClient wrongPin(clientSettings(otherCertificate.keyHash));
        EXPECT_THROW(wrongPin.openWebSocket(server.localAddress(), get("/echo")), PinMismatchError);
        // Still the one session from above: the connection with the wrong pin never got as far as
        // the handler.
        EXPECT_EQ(echo.sessions, 1);
    });
}

} // namespace
} // namespace quillo
