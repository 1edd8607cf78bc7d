#include <malloc.h>
#include <sys/time.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "EchoSessions.h"
#include "RawWebSocket.h"
#include "RequestOf.h"
#include "TlsParties.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/RpcEndpoint.h"
#include "base/net/RpcMethods.h"
#include "base/net/RpcPacket.h"
#include "base/net/Tls.h"
#include "base/net/WebSocket.h"
#include "base/net/WebSocketBudget.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"

namespace quillo::wsshares_test {

using test::eventually;
using test::RawWebSocket;
using test::runInLoop;
using Kind = WebSocketBudget::CallerKind;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

using Echo = test::EchoSessions;

// Whether a message of "size" bytes comes back whole.
bool echoes(WebSocket& socket, std::size_t size)
{
    const std::string message(size, 'e');
    socket.write(message);
    auto answer = socket.read();
    return answer && answer->data == message;
}

// The page's server (nobody identified; with a request check when
// "checked") and the peer server (callers from 127.0.0.1 and 127.0.0.3 are
// devices A and B) share one budget.
struct TwoServers {
    Echo echo;
    std::shared_ptr<WebSocketBudget> budget;
    std::unique_ptr<HttpServer> page;
    std::unique_ptr<HttpServer> peer;

    explicit TwoServers(const WebSocketBudget::Limits& limits, bool checked = false)
        : budget(std::make_shared<WebSocketBudget>(limits))
    {
        HttpServerOptions pageOptions;
        pageOptions.webSocketBudget = budget;
        page = std::make_unique<HttpServer>(echo.router, nullptr, pageOptions);
        if (checked)
            page->setRequestCheck([](const HttpRequest&) {});
        page->listen({"127.0.0.1", 0});
        HttpServerOptions peerOptions;
        peerOptions.webSocketBudget = budget;
        peerOptions.identify = [](const ConnectionInfo& caller) { return caller.remoteAddress.ip != "127.0.0.2"; };
        peer = std::make_unique<HttpServer>(echo.router, nullptr, peerOptions);
        peer->listen({"127.0.0.1", 0});
    }
};

TEST(WebSocketShares, ADevicesUnfinishedMessagesLeaveThePageAndOtherDevicesWorking)
{
    runInLoop([] {
        WebSocketBudget::Limits limits;
        limits.total = 6 * MiB;
        limits.perCaller = 2 * MiB;
        limits.unidentified = MiB;
        TwoServers servers(limits);
        const auto& budget = *servers.budget;

        // B begins two huge messages and sends more than the whole budget.
        RawWebSocket b1("127.0.0.3", servers.peer->localAddress());
        RawWebSocket b2("127.0.0.3", servers.peer->localAddress());
        b1.announce(1000 * MiB);
        b2.announce(1000 * MiB);
        b1.sendPayload(MiB * 5 / 2);
        b2.sendPayload(MiB * 3 / 2);
        ASSERT_TRUE(eventually([&] { return b1.closedByServer() || b2.closedByServer(); }));
        EXPECT_LE(budget.heldBy(Kind::device, "127.0.0.3"), limits.perCaller);

        // The page and device A are served meanwhile, B's message still open.
        auto pageSocket = HttpClient({}).openWebSocket(servers.page->localAddress(), test::get("/echo"));
        EXPECT_TRUE(echoes(*pageSocket, 60 * KiB));
        EXPECT_TRUE(echoes(*pageSocket, 10));
        auto deviceA = HttpClient({}).openWebSocket(servers.peer->localAddress(), test::get("/echo"));
        EXPECT_TRUE(echoes(*deviceA, MiB + 1));
        EXPECT_FALSE(b1.closedByServer() && b2.closedByServer());
        EXPECT_GT(budget.heldBy(Kind::device, "127.0.0.3"), 0u);
    });
}

TEST(WebSocketShares, TheUnidentifiedPoolEndsTheLargestStrangerFirst)
{
    runInLoop([] {
        WebSocketBudget::Limits limits;
        limits.unidentified = 800 * KiB;
        TwoServers servers(limits);
        const auto& budget = *servers.budget;
        const SocketAddress page = servers.page->localAddress();

        RawWebSocket smaller("127.0.0.2", page);
        RawWebSocket larger("127.0.0.2", page);
        // A message's room grows by doubling from 16 KiB: these take what they hold.
        smaller.sendFirstFragment(16 * KiB);
        larger.sendFirstFragment(64 * KiB);
        ASSERT_TRUE(eventually([&] { return budget.unidentifiedHeld() == 80 * KiB; }));
        std::vector<std::unique_ptr<RawWebSocket>> more;
        for (int i = 0; i < 22; ++i) {
            more.push_back(std::make_unique<RawWebSocket>("127.0.0.2", page));
            more.back()->sendFirstFragment(32 * KiB);
        }
        ASSERT_TRUE(eventually([&] { return budget.unidentifiedHeld() == 784 * KiB; }));

        // The pool is full: the page's next command ends the largest message.
        auto pageSocket = HttpClient({}).openWebSocket(page, test::get("/echo"));
        EXPECT_TRUE(echoes(*pageSocket, 60 * KiB));
        EXPECT_TRUE(larger.waitUntilClosed());
        EXPECT_FALSE(smaller.closedByServer());
        EXPECT_LE(budget.unidentifiedHeld(), limits.unidentified);
    });
}

// Strangers of the peer API each holding the first byte of a message fill
// the strangers' pool: the page's checked socket still has room of its own.
TEST(WebSocketShares, StrangersHoldingBytesLeaveThePagesSocketItsRoom)
{
    runInLoop([] {
        WebSocketBudget::Limits limits;
        limits.unidentified = 256 * KiB;
        TwoServers servers(limits, true);
        const auto& budget = *servers.budget;
        auto pageSocket = HttpClient({}).openWebSocket(servers.page->localAddress(), test::get("/echo"));
        EXPECT_TRUE(echoes(*pageSocket, 10));

        std::vector<std::unique_ptr<RawWebSocket>> strangers;
        for (int i = 0; i < 16; ++i) {
            strangers.push_back(std::make_unique<RawWebSocket>("127.0.0.2", servers.peer->localAddress()));
            strangers.back()->sendFirstFragment(1);
        }
        ASSERT_TRUE(eventually([&] { return budget.unidentifiedHeld() == limits.unidentified; }));
        EXPECT_TRUE(echoes(*pageSocket, 10));
        EXPECT_TRUE(echoes(*pageSocket, 60 * KiB));
        for (auto& stranger : strangers)
            EXPECT_FALSE(stranger->closedByServer());
        EXPECT_EQ(budget.unidentifiedHeld(), limits.unidentified);
    });
}

// A message grows to what its caller's share leaves, not past it by doubling.
TEST(WebSocketShares, AMessageUpToWhatTheShareLeavesFits)
{
    runInLoop([] {
        WebSocketBudget::Limits limits;
        limits.perCaller = 2 * MiB;
        TwoServers servers(limits);
        RawWebSocket unfinished("127.0.0.1", servers.peer->localAddress());
        ASSERT_TRUE(unfinished.sendFirstFragment(512 * KiB));
        ASSERT_TRUE(eventually([&] { return servers.budget->heldBy(Kind::device, "127.0.0.1") == 512 * KiB; }));
        auto deviceA = HttpClient({}).openWebSocket(servers.peer->localAddress(), test::get("/echo"));
        EXPECT_TRUE(echoes(*deviceA, MiB + MiB / 4));
        EXPECT_TRUE(echoes(*deviceA, MiB + MiB / 2));
        EXPECT_FALSE(unfinished.closedByServer());
        EXPECT_TRUE(servers.echo.failures.empty()) << servers.echo.failures.front();
    });
}

RpcResult bytesResult(std::size_t size)
{
    const std::string bytes(size, 'b');
    return RpcValue::written([&](bson_t* parent, const char* key) {
        bson_append_binary(parent, key, -1, BSON_SUBTYPE_BINARY, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size()));
    });
}

std::size_t binarySize(const RpcResult& result)
{
    if (!result || result->type() != BSON_TYPE_BINARY)
        return 0;
    bson_iter_t value = result->iter();
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_binary(&value, nullptr, &length, &data);
    return length;
}

// The server calls a device over the RPC connection the device opened (as
// the sync server does): the device's answer is counted as the server's own
// call, with the room replies have, while the device's own unfinished
// message on another connection is still bounded by its share.
TEST(WebSocketShares, AnAnswerToOurCallOverADevicesConnectionHasTheRoomOfAReply)
{
    WebSocketBudget::Limits small;
    small.total = 16 * MiB;
    small.perCaller = 2 * MiB;
    small.perServerCalled = 8 * MiB;
    struct Case {
        const char* name;
        WebSocketBudget::Limits limits;
        std::size_t answer;
    };
    const std::vector<Case> cases = {
        {"small limits", small, 5 * MiB},
        {"the usual limits: a revision of a library of half a million files", {}, 300 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runInLoop([&] {
            HttpRouter router;
            WebRPCPeer device;
            addRpcEndpoint(router, [&](const WebRPCPeer& peer) {
                if (!device)
                    device = peer; // the device's first connection, not the raw one
                return RpcDispatcher();
            });
            HttpServerOptions options;
            options.identify = [](const ConnectionInfo&) { return true; };
            options.webSocketBudget = std::make_shared<WebSocketBudget>(c.limits);
            const WebSocketBudget& budget = *options.webSocketBudget;
            HttpServer server(router, nullptr, options);
            server.listen({"127.0.0.1", 0});
            HttpClient client({});
            const std::size_t size = c.answer;
            WebRPCPeer own = connectRpc(client, server.localAddress(), [size](const WebRPCPeer&) {
                RpcMethods methods;
                methods.add("answer", [size](const RpcDocument&) { return bytesResult(size); });
                return methods.dispatcher();
            });
            ASSERT_TRUE(eventually([&] { return bool(device); }));

            RawWebSocket unfinished("127.0.0.1", server.localAddress(), "/rpc");
            unfinished.announce(2 * c.limits.perCaller);
            ASSERT_TRUE(unfinished.sendPayload(std::min(c.limits.perCaller / 2, 8 * MiB)));
            EXPECT_EQ(binarySize(device.call("answer", BsonDocument().bytes())), size);
            EXPECT_GT(budget.heldBy(Kind::device, "127.0.0.1"), 0u);
            unfinished.sendPayload(c.limits.perCaller);
            EXPECT_TRUE(unfinished.waitUntilClosed());
            EXPECT_LE(budget.heldBy(Kind::device, "127.0.0.1"), c.limits.perCaller);
            own.close();
        });
    }
    ::malloc_trim(0); // the memory of the large answer, for the tests that measure theirs after
}

TEST(WebSocketShares, AnUnfinishedMessageKeptOpenByPingsEnds)
{
    runInLoop([] {
        WebSocketBudget::Limits limits;
        limits.unidentifiedMessageTime = std::chrono::milliseconds(300);
        limits.stalledMessageTime = std::chrono::milliseconds(300);
        TwoServers servers(limits);
        struct Case {
            const char* name;
            const char* from;
            bool trickle; // a few bytes now and then: only a stranger's message has a time for all of it
        };
        const std::vector<Case> cases = {
            {"stranger, pings only", "127.0.0.2", false},
            {"stranger, bytes and pings", "127.0.0.2", true},
            {"device, pings only", "127.0.0.3", false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            servers.echo.failures.clear();
            RawWebSocket socket(c.from, servers.peer->localAddress());
            ASSERT_TRUE(socket.sendFirstFragment(KiB));
            bool closed = false;
            for (int i = 0; i < 200 && !closed; ++i) {
                socket.ping();
                if (c.trickle)
                    socket.sendContinuation(1);
                sleep(std::chrono::milliseconds(20));
                closed = socket.closedByServer();
            }
            EXPECT_TRUE(closed);
            ASSERT_TRUE(eventually([&] { return !servers.echo.failures.empty(); }));
            EXPECT_EQ(servers.echo.failures.front(), "WebSocket message timed out");
            EXPECT_TRUE(eventually([&] { return servers.budget->held() == 0; }));
        }
    });
}

// A device's unfinished message holding more than the floor must keep
// arriving at the minimum rate; a smaller one only must not stall, and one
// that arrives fast enough stays open past several periods.
TEST(WebSocketShares, ALargeUnfinishedMessageThatTricklesEnds)
{
    runInLoop([] {
        WebSocketBudget::Limits limits;
        limits.slowMessageFloor = 64 * KiB;
        limits.slowMessageBytes = 32 * KiB;
        limits.slowMessagePeriod = std::chrono::milliseconds(300);
        TwoServers servers(limits);
        struct Case {
            const char* name;
            std::size_t first; // the first fragment's bytes
            std::size_t every; // then sent every 20 ms
            bool ends;
        };
        const std::vector<Case> cases = {
            {"large, a byte at a time", 256 * KiB, 1, true},
            {"large, 16 KiB at a time", 256 * KiB, 16 * KiB, false},
            {"small, a byte at a time", KiB, 1, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            servers.echo.failures.clear();
            RawWebSocket socket("127.0.0.3", servers.peer->localAddress());
            ASSERT_TRUE(socket.sendFirstFragment(c.first));
            bool closed = false;
            for (int i = 0; i < 60 && !closed; ++i) { // 1.2 s: four periods
                closed = !socket.sendContinuation(c.every) || socket.closedByServer();
                sleep(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(closed, c.ends);
            if (c.ends) {
                ASSERT_TRUE(eventually([&] { return !servers.echo.failures.empty(); }));
                EXPECT_EQ(servers.echo.failures.front(), "WebSocket message arrives too slowly");
            } else {
                EXPECT_TRUE(servers.echo.failures.empty());
            }
            socket.drop();
            EXPECT_TRUE(eventually([&] { return servers.budget->held() == 0; }));
        }
    });
}

// A device's answers to the server's calls may hold more than its share,
// only not for long: once its unfinished answers together hold more than
// the share (4 MiB here), they must be whole within the hold time (half a
// second here), or the largest end until the rest fit; the clock stops when
// they no longer hold more. Trickled above the minimum rate, an answer
// that passed the share fast ends; one below it is delivered, and one that
// keeps coming fast is whole in time.
TEST(WebSocketShares, AnswersTrickledAboveTheMinimumRatePastTheShareEndWithinTheHoldTime)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    struct Answer {
        std::size_t size; // of its bytes
        std::size_t first; // of the message, sent at once
        milliseconds trickled; // then at the trickle's pace for this long
        milliseconds rest; // the rest sent whole this long after the first bytes
        bool ends;
    };
    struct Case {
        const char* name;
        std::vector<Answer> answers; // the first bytes of each sent in turn
    };
    const milliseconds slow(2000); // four hold times
    const std::vector<Case> cases = {
        {"past the share fast, then a trickle", {{6 * MiB, 4 * MiB + 64 * KiB, slow, slow, true}}},
        {"below the share, the same trickle", {{3 * MiB, 2 * MiB + 64 * KiB, slow, slow, false}}},
        {"past the share, all of it fast", {{12 * MiB, 4 * MiB + 64 * KiB, milliseconds(0), milliseconds(0), false}}},
        {"two below the share, past it together, trickled: the larger ends",
         {{3 * MiB, 2 * MiB + 64 * KiB, slow, slow, true}, {MiB + MiB / 2, MiB + 64 * KiB, slow, slow, false}}},
        {"past it together until one is whole, the other quiet past the hold time",
         {{3 * MiB, 2 * MiB + 64 * KiB, milliseconds(200), milliseconds(1200), false},
          {3 * MiB, 2 * MiB + 64 * KiB, milliseconds(0), milliseconds(300), false}}},
    };
    runInLoop([&] {
        WebSocketBudget::Limits limits;
        limits.total = 64 * MiB;
        limits.perCaller = 4 * MiB;
        limits.perServerCalled = 32 * MiB;
        limits.slowMessageFloor = 64 * KiB;
        limits.slowMessageBytes = 128 * KiB;
        limits.slowMessagePeriod = std::chrono::seconds(2); // 64 KiB a second
        limits.overShareTime = milliseconds(500);
        constexpr double trickle = 96.0 * KiB; // bytes a second: half as much again as the minimum
        HttpRouter router;
        std::vector<WebRPCPeer> devices; // the device's raw connections, which the server calls
        addRpcEndpoint(router, [&](const WebRPCPeer& peer) {
            devices.push_back(peer);
            return RpcDispatcher();
        });
        HttpServerOptions options;
        options.identify = [](const ConnectionInfo&) { return true; };
        options.webSocketBudget = std::make_shared<WebSocketBudget>(limits);
        HttpServer server(router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        test::LogCapture log;
        const LogLevel level = logLevel();
        setLogLevel(LogLevel::debug);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            log.clear();
            devices.clear();
            const std::size_t count = c.answers.size();
            std::vector<std::unique_ptr<RawWebSocket>> sockets;
            for (std::size_t i = 0; i < count; ++i) {
                sockets.push_back(std::make_unique<RawWebSocket>("127.0.0.1", server.localAddress(), "/rpc"));
                ASSERT_TRUE(eventually([&] { return devices.size() == i + 1; }));
            }
            // The server calls each connection once (call 1) and gets the answer's size, or none.
            std::vector<std::optional<std::size_t>> answered(count);
            std::vector<Task> calls;
            std::size_t calling = 0;
            for (std::size_t i = 0; i < count; ++i) {
                calls.push_back(runTask([&, i] {
                    ++calling;
                    try {
                        answered[i] = binarySize(devices[i].call("answer", BsonDocument().bytes()));
                    } catch (const std::exception&) {
                    }
                }));
            }
            ASSERT_TRUE(eventually([&] { return calling == count; }));

            std::vector<std::string> packets;
            std::vector<std::size_t> sent;
            for (std::size_t i = 0; i < count; ++i) {
                packets.push_back(encodeRpcReturn(1, bytesResult(c.answers[i].size)));
                ASSERT_TRUE(sockets[i]->sendFrame('\x02', std::string_view(packets[i]).substr(0, c.answers[i].first)));
                sent.push_back(c.answers[i].first);
            }
            const auto start = Clock::now();
            std::vector<bool> closed(count, false);
            std::vector<bool> whole(count, false);
            for (bool going = true; going; sleep(milliseconds(20))) {
                going = false;
                const auto elapsed = Clock::now() - start;
                for (std::size_t i = 0; i < count; ++i) {
                    const Answer& answer = c.answers[i];
                    RawWebSocket& socket = *sockets[i];
                    const std::string_view unsent = std::string_view(packets[i]).substr(sent[i]);
                    if (closed[i] || whole[i])
                        continue;
                    if (socket.closedByServer()) {
                        closed[i] = true;
                    } else if (elapsed >= answer.rest) {
                        whole[i] = socket.sendFrame('\x80', unsent);
                        closed[i] = !whole[i];
                    } else {
                        going = true;
                        const std::chrono::duration<double> trickling
                            = std::min<Clock::duration>(elapsed, answer.trickled);
                        const std::size_t due = answer.first + static_cast<std::size_t>(trickle * trickling.count());
                        if (due > sent[i] && due < packets[i].size()) {
                            closed[i] = !socket.sendFrame('\x00', unsent.substr(0, due - sent[i]));
                            sent[i] = due;
                        }
                    }
                }
            }
            for (const Task& call : calls)
                call.join();
            bool anyEnds = false;
            for (std::size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(i);
                const Answer& answer = c.answers[i];
                anyEnds = anyEnds || answer.ends;
                EXPECT_EQ(closed[i], answer.ends);
                EXPECT_EQ(answered[i], answer.ends ? std::nullopt : std::optional<std::size_t>(answer.size));
            }
            EXPECT_EQ(log.contains("WebSocket message held above its device's share too long"), anyEnds);
            sockets.clear();
            EXPECT_TRUE(eventually([&] { return options.webSocketBudget->held() == 0; }));
        }
        setLogLevel(level);
    });
}

TEST(WebSocketShares, ACloseFrameIsAnsweredAndTheConnectionEndsAtOnce)
{
    runInLoop([] {
        TwoServers servers({});
        for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
            SCOPED_TRACE(from);
            RawWebSocket socket(from, servers.peer->localAddress());
            ASSERT_TRUE(socket.sendFirstFragment(16 * KiB));
            ASSERT_TRUE(eventually([&] { return servers.budget->held() == 16 * KiB; }));
            const int ended = servers.echo.ended;
            socket.sendClose(); // and the TCP connection stays open
            EXPECT_TRUE(eventually([&] { return servers.echo.ended == ended + 1; }));
            EXPECT_EQ(servers.budget->held(), 0u);
            EXPECT_TRUE(socket.waitUntilClosed());
        }
    });
}

// A blocking TLS client on a thread of its own: it upgrades, begins a
// message, sends a close frame, and then only reads until the server ends
// the connection or "quit" is set. "closeNotify" tells whether the server
// sent close_notify.
class ClosingTlsClient {
public:
    ClosingTlsClient(const TlsFiles& files, const SocketAddress& server)
    {
        m_thread = std::thread([this, files, server] { run(files, server); });
    }
    ~ClosingTlsClient()
    {
        quit = true;
        m_thread.join();
    }

    std::atomic<bool> quit{false};
    std::atomic<bool> closeNotify{false};

private:
    void run(const TlsFiles& files, const SocketAddress& server)
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_use_certificate_file(context, files.certificate.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, files.key.c_str(), SSL_FILETYPE_PEM);
        const int fd = test::connectFrom("127.0.0.1", server);
        const timeval wait{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            const std::string upgrade = "GET /echo HTTP/1.1\r\nHost: test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
            std::string frames = {'\x02', '\x80' | 10, 0, 0, 0, 0};
            frames.append(10, 'p');
            frames.append({'\x88', '\x82', 0, 0, 0, 0, '\x03', '\xe8'});
            SSL_write(ssl, upgrade.data(), static_cast<int>(upgrade.size()));
            char chunk[4096];
            std::string answer;
            while (!quit && answer.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n > 0)
                    answer.append(chunk, static_cast<std::size_t>(n));
            }
            SSL_write(ssl, frames.data(), static_cast<int>(frames.size()));
            while (!quit) {
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n > 0)
                    continue;
                const int error = SSL_get_error(ssl, n);
                if (error == SSL_ERROR_ZERO_RETURN) {
                    closeNotify = true;
                    break;
                }
                if (error != SSL_ERROR_WANT_READ && !(error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)))
                    break;
            }
            while (!quit) // holds the connection without answering
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        SSL_free(ssl);
        ::close(fd);
        SSL_CTX_free(context);
    }

    std::thread m_thread;
};

class SecureWebSocketShares : public test::TlsParties {};

TEST_F(SecureWebSocketShares, ACloseFrameOverTlsEndsTheConnectionAtOnceWithCloseNotify)
{
    runInLoop([&] {
        Echo echo;
        HttpServerOptions options;
        options.webSocketBudget = std::make_shared<WebSocketBudget>();
        options.identify = [](const ConnectionInfo&) { return true; };
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(echo.router, &tls, options);
        server.listen({"127.0.0.1", 0});
        ClosingTlsClient client(clientCertificate.files, server.localAddress());
        EXPECT_TRUE(eventually([&] { return echo.ended == 1; }));
        EXPECT_EQ(options.webSocketBudget->held(), 0u);
        EXPECT_TRUE(eventually([&] { return client.closeNotify.load(); }));
    });
}

} // namespace quillo::wsshares_test
