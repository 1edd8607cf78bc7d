/*
 * Drives RPC calls over WebSocket connections between a server and a client that run together in
 * one loop on the loopback address. RpcService supplies the server's methods and records every
 * peer the endpoint accepts, so a test can also call from the server towards the client. The
 * "wait" method blocks on a named gate: a test starts calls as tasks, waits until the running
 * count shows they have begun, then releases the gate, closes a side or lets time pass. Raw
 * sockets and a hand-made server stand in for a peer where the test needs malformed messages.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RequestOf.h"
#include "RpcBytes.h"
#include "TlsParties.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/RpcEndpoint.h"
#include "base/net/RpcMethods.h"
#include "base/net/Tls.h"
#include "base/net/WebSocket.h"
#include "base/net/WebSocketBudget.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::eventually;
using test::messageOf;
using test::runInLoop;

// Passes the value's length explicitly, so its bytes go in as they are; the -1 tells libbson to
// measure the key up to its NUL. The returned bytes outlive the document built here.
std::vector<std::uint8_t> textArgs(const char* key, const std::string& value)
{
    BsonDocument args;
    bson_append_utf8(args.get(), key, -1, value.data(), static_cast<int>(value.size()));
    return args.bytes();
}

// An empty BSON document is still five bytes, four of length and a terminator, so a call without
// arguments passes this rather than an empty vector.
const std::vector<std::uint8_t> noArgs = BsonDocument().bytes();

RpcResult textResult(const std::string& text)
{
    return RpcValue::written([&](bson_t* parent, const char* key) {
        bson_append_utf8(parent, key, -1, text.data(), static_cast<int>(text.size()));
    });
}

// An absent result or one of another type gives a marker text, so a comparison fails with
// something readable instead of reading a value that is not there.
std::string textOf(const RpcResult& result)
{
    if (!result || result->type() != BSON_TYPE_UTF8)
        return "(not a text)";
    bson_iter_t value = result->iter();
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&value, &length);
    return std::string(text, length);
}

// The exception leaves the method through the dispatcher and reaches the caller as an answer with
// status 400, which the failure table below relies on.
std::string textArg(const RpcDocument& args, const char* key)
{
    bson_iter_t it = args.iter();
    if (!bson_iter_find(&it, key) || !BSON_ITER_HOLDS_UTF8(&it))
        throw HttpStatusError(400, std::string("Missing non-optional argument '") + key + "'.");
    return bson_iter_utf8(&it, nullptr);
}

// The server's side: an RPC endpoint whose methods the test drives.
struct RpcService {
    HttpRouter router;
    std::vector<WebRPCPeer> peers; // every connection, in order
    // Indexing creates a gate on first use, whether the call or the test gets there first. Map
    // nodes stay in place when other gates are added, so a call blocked in one gate is not
    // disturbed by a new name.
    std::map<std::string, test::Gate> gates;
    int running = 0;     // calls of "wait" that have begun
    int interrupted = 0; // ... and were interrupted

    explicit RpcService(RpcOptions options = {})
    {
        // The acceptor captures this object, so the service must stay where it is and outlive the
        // server that uses its router. It keeps a copy of the peer before handing back the
        // dispatcher, which lets tests call the client from outside any method.
        addRpcEndpoint(
            router,
            [this](const WebRPCPeer& peer) {
                peers.push_back(peer);
                return methods(peer).dispatcher();
            },
            options);
    }

    // Builds a fresh method table for each connection, because "askBack" captures that
    // connection's peer. The counters and gates are shared by all connections of the service.
    RpcMethods methods(const WebRPCPeer& peer)
    {
        RpcMethods methods;
        methods.add("echo", [](const RpcDocument& args) { return textResult(textArg(args, "text")); });
        methods.add("wait", [this](const RpcDocument& args) {
            std::string name = textArg(args, "gate");
            // Counted before the gate blocks, so a test that sees the expected number knows those
            // calls are under way and can release, time out or close them.
            ++running;
            try {
                gates[name].pass();
            } catch (const InterruptedException&) {
                // Counts the interruption and passes it on; swallowing it would turn a cancelled
                // call into one that goes on to answer.
                ++interrupted;
                throw;
            }
            return textResult(name);
        });
        methods.add("refuse", [](const RpcDocument&) -> RpcResult {
            throw HttpStatusError(403, "Not allowed to access this resource.");
        });
        methods.add("fail", [](const RpcDocument&) -> RpcResult { throw std::runtime_error("Disk on fire"); });
        // Succeeds with no value at all, which the caller must be able to tell from a failure.
        methods.add("nothing", [](const RpcDocument&) { return RpcResult(); });
        // Calls the caller back on the same connection while its call waits.
        methods.add("askBack", [peer](const RpcDocument&) { return peer.call("hello", noArgs); });
        return methods;
    }
};

// The client's side: answers "hello".
RpcAcceptor clientMethods()
{
    return [](const WebRPCPeer&) {
        RpcMethods methods;
        methods.add("hello", [](const RpcDocument&) { return textResult("hello from the client"); });
        return methods.dispatcher();
    };
}

// Adds nothing to the fixture; it gives the TLS test its own suite name with the certificates and
// client settings of TlsParties.
class SecureRpc : public test::TlsParties {};

TEST_F(SecureRpc, CallsGoBothWaysOnOneConnectionAndNameThePeer)
{
    runInLoop([&] {
        RpcService service;
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(service.router, &tls);
        // Port 0 lets the system pick a free port, so tests do not collide; localAddress() then
        // tells the client where to connect.
        server.listen({"127.0.0.1", 0});
        HttpClient client(clientSettings(serverCertificate.keyHash));
        WebRPCPeer peer = connectRpc(client, server.localAddress(), clientMethods());

        // The text holds a two-byte UTF-8 character, so a round trip that altered bytes beyond
        // ASCII would show.
        EXPECT_EQ(textOf(peer.call("echo", textArgs("text", "w\xc3\xb6rld"))), "w\xc3\xb6rld");
        // The server's method calls the client while the client still waits for its own answer.
        // This works only if both sides keep reading messages while a call is pending.
        EXPECT_EQ(textOf(peer.call("askBack", noArgs)), "hello from the client");
        ASSERT_EQ(service.peers.size(), 1u);
        WebRPCPeer& serverSide = service.peers[0];
        EXPECT_EQ(textOf(serverSide.call("hello", noArgs)), "hello from the client");

        // Each side must see the other's key hash, and the address the server records for the
        // client must be the client's own local address.
        EXPECT_TRUE(peer.peerInformation().connection.tls);
        EXPECT_EQ(peer.peerInformation().address, server.localAddress());
        EXPECT_EQ(peer.peerInformation().connection.certificateKeyHash, serverCertificate.keyHash);
        EXPECT_TRUE(serverSide.peerInformation().connection.certificate);
        EXPECT_EQ(serverSide.peerInformation().connection.certificateKeyHash, clientCertificate.keyHash);
        EXPECT_EQ(serverSide.peerInformation().address, peer.peerInformation().connection.localAddress);

        peer.close();
        EXPECT_FALSE(peer.open());
        // Waiting first makes the next check certain: the server's side has then noticed the
        // close, so the call fails at once and not halfway.
        serverSide.waitUntilClosed();
        EXPECT_EQ(messageOf([&] { serverSide.call("hello", noArgs); }), "RPC connection closed");

        // This client expects the key hash of another certificate, so connecting must fail before
        // any RPC peer exists.
        HttpClient wrongPin(clientSettings(otherCertificate.keyHash));
        EXPECT_THROW(connectRpc(wrongPin, server.localAddress(), nullptr), PinMismatchError);
    });
}

// A plain server with the service and a client of it.
struct PlainRpc {
    // The order of these members matters: the server uses the service's router, so it is built
    // after the service. Destruction runs backwards, ending the client, then the server, then the
    // service.
    RpcService service;
    HttpServer server;
    HttpClient client{{}};

    // These options configure the endpoint on the server's side; the ones given to connect() apply
    // to the client's side alone.
    explicit PlainRpc(RpcOptions options = {}) : service(options), server(service.router, nullptr)
    {
        server.listen({"127.0.0.1", 0});
    }
    WebRPCPeer connect(RpcOptions options = {}) { return connectRpc(client, server.localAddress(), clientMethods(), options); }
};

TEST(Rpc, ConcurrentCallsCompleteInTheOrderTheyAreAnswered)
{
    runInLoop([] {
        PlainRpc rpc;
        WebRPCPeer peer = rpc.connect();
        std::vector<std::string> finished;
        std::vector<Task> callers;
        // The name is captured by value because the loop variable changes while the tasks live;
        // the peer and the result list are shared by reference.
        for (const char* name : {"a", "b", "c"})
            callers.push_back(runTask([&, name] { finished.push_back(textOf(peer.call("wait", textArgs("gate", name)))); }));
        ASSERT_TRUE(eventually([&] { return rpc.service.running == 3; }));
        for (const char* name : {"c", "a", "b"}) {
            // Each release waits until one more caller has finished. Releasing all three gates
            // together would leave the finishing order to the scheduler and prove nothing about
            // the connection.
            auto before = finished.size();
            rpc.service.gates[name].release();
            ASSERT_TRUE(eventually([&] { return finished.size() == before + 1; }));
        }
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(finished, (std::vector<std::string>{"c", "a", "b"}));
    });
}

TEST(Rpc, AnswersCarryResultsAndFailuresWithTheirStatus)
{
    runInLoop([] {
        PlainRpc rpc;
        WebRPCPeer peer = rpc.connect();
        // An answer without a value arrives as an empty result and does not throw.
        EXPECT_FALSE(peer.call("nothing", noArgs));
        struct Case {
            const char* method;
            int status;
            const char* message;
        };
        const Case cases[] = {
            {"nope", 404, "Unknown method: nope"},
            {"refuse", 403, "Not allowed to access this resource."},
            {"fail", 500, "Disk on fire"},
            {"echo", 400, "Missing non-optional argument 'text'."},
        };
        // One connection serves all the cases, so each failure must leave it usable for the next.
        // An exception without a status of its own, as thrown by "fail", arrives as 500 with its
        // text kept.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.method);
            try {
                peer.call(c.method, noArgs);
                ADD_FAILURE() << "answered";
            } catch (const HttpStatusError& error) {
                EXPECT_EQ(error.status(), c.status);
                EXPECT_STREQ(error.what(), c.message);
            }
        }
        EXPECT_EQ(textOf(peer.call("echo", textArgs("text", "still here"))), "still here");
    });
}

TEST(Rpc, TheCallBeyondSixtyFourAtOnceIsRefused)
{
    runInLoop([] {
        PlainRpc rpc;
        WebRPCPeer peer = rpc.connect();
        int answered = 0;
        std::vector<Task> callers;
        for (int i = 0; i < 64; ++i) {
            // All 64 calls wait at the same gate, so one release later lets them all through.
            callers.push_back(runTask([&] {
                if (textOf(peer.call("wait", textArgs("gate", "all"))) == "all")
                    ++answered;
            }));
        }
        // The limit is tested only once all 64 calls are running on the server; asking earlier
        // could find a free place.
        ASSERT_TRUE(eventually([&] { return rpc.service.running == 64; }));
        try {
            // The 65th call would finish at once if it were let in, so the 503 comes from the
            // number of calls under way and not from the method.
            peer.call("echo", textArgs("text", "one more"));
            ADD_FAILURE() << "answered";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 503);
            EXPECT_STREQ(error.what(), "Too many concurrent calls");
        }
        rpc.service.gates["all"].release();
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(answered, 64);
        // The finished calls have given their places back, so the connection takes new ones after
        // a refusal.
        EXPECT_EQ(textOf(peer.call("echo", textArgs("text", "room again"))), "room again");
    });
}

TEST(Rpc, ACallTimesOutAndItsLateAnswerIsDropped)
{
    runInLoop([] {
        PlainRpc rpc;
        RpcOptions options;
        // Set on the client's side only: the server's method keeps waiting at its gate after the
        // caller has given up, which is what produces a late answer.
        options.callTimeout = std::chrono::milliseconds(200);
        WebRPCPeer peer = rpc.connect(options);
        test::LogCapture log;
        // The level is lowered for the captured line and put back afterwards. The check in between
        // is an EXPECT and not an ASSERT, since an ASSERT would return on failure and leave the
        // debug level on for later tests.
        LogLevel level = logLevel();
        setLogLevel(LogLevel::debug);
        EXPECT_EQ(messageOf([&] { peer.call("wait", textArgs("gate", "late")); }), "RPC call timed out");
        rpc.service.gates["late"].release();
        EXPECT_TRUE(eventually([&] { return log.contains("Dropped the answer to RPC call 1 "); }));
        setLogLevel(level);
        // A timeout ends one call, not the connection: the late answer must not be taken for the
        // answer to this one.
        EXPECT_EQ(textOf(peer.call("echo", textArgs("text", "next"))), "next");
    });
}

TEST(Rpc, AMalformedMessageClosesItsConnectionAndFailsItsPendingCalls)
{
    // A well-formed call from which the first three cases are derived, so each of them is wrong in
    // one respect.
    const std::string call = test::packetOf(0x01, [](bson_t* d) {
        BSON_APPEND_INT64(d, "id", 1);
        BSON_APPEND_UTF8(d, "method", "echo");
    });
    struct Case {
        const char* name;
        std::string message;
        bool binary;
        int closeCode;
    };
    // WebSocket close code 1002 means a protocol error and 1003 a kind of data that is not
    // accepted. The last case sends the valid call's bytes as a text message, so only its framing
    // is wrong.
    const Case cases[] = {
        {"bad kind byte", "\x07" + call.substr(1), true, 1002},
        {"truncated document", call.substr(0, call.size() - 4), true, 1002},
        {"trailing bytes", call + "x", true, 1002},
        {"call without id", test::packetOf(0x01, [](bson_t* d) { BSON_APPEND_UTF8(d, "method", "echo"); }), true, 1002},
        {"answer without id", test::packetOf(0x02, [](bson_t* d) { BSON_APPEND_INT32(d, "result", 1); }), true, 1002},
        {"text message", call, false, 1003},
    };
    runInLoop([&] {
        PlainRpc rpc;
        // A second connection to the same server that must go on answering after each malformed
        // message sent on the other.
        WebRPCPeer bystander = rpc.connect();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // The list of peers keeps closed connections too, so the new one is recognised by the
            // count growing by one.
            const std::size_t known = rpc.service.peers.size();
            auto raw = rpc.client.openWebSocket(rpc.server.localAddress(), test::get("/rpc"));
            ASSERT_TRUE(eventually([&] { return rpc.service.peers.size() == known + 1; }));
            WebRPCPeer serverSide = rpc.service.peers.back();
            std::string failure;
            // Leaves a call from the server pending on this connection, so the test can see that
            // the malformed message fails it.
            Task caller = runTask([&] { failure = messageOf([&] { serverSide.call("hello", noArgs); }); });
            auto sent = raw->read(); // the server's call, left unanswered
            ASSERT_TRUE(sent);
            // The first byte is the kind of packet, and 0x01 is a call; having read it, the test
            // knows the call is pending.
            EXPECT_EQ(sent->data.front(), '\x01');

            raw->write(c.message, c.binary);
            // An empty read means the connection has ended, after which the close code can be
            // asked for.
            EXPECT_FALSE(raw->read());
            EXPECT_EQ(raw->closeCode(), c.closeCode);
            caller.join();
            EXPECT_EQ(failure, "RPC connection closed");
            serverSide.waitUntilClosed();
            EXPECT_EQ(textOf(bystander.call("echo", textArgs("text", c.name))), c.name);
        }
    });
}

TEST(Rpc, TheCallingSideClosesOnAMalformedAnswerToo)
{
    runInLoop([] {
        // A server that answers the first call with a result lacking its id.
        HttpRouter router;
        router.add("GET", "/rpc", [](HttpRequest& request) {
            return acceptWebSocket(request, [](WebSocket& socket) {
                // Reads the client's call before answering, so the faulty answer arrives while
                // that call is pending.
                if (socket.read())
                    socket.write(test::packetOf(0x02, [](bson_t* d) { BSON_APPEND_INT32(d, "result", 1); }));
                // Keeps reading until the connection ends, so the handler does not return while
                // the client still has to react to the answer.
                while (socket.read()) {
                }
            });
        });
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        WebRPCPeer peer = connectRpc(client, server.localAddress(), nullptr);
        // The answer names no call, so it cannot be matched to this one; the call fails because
        // the connection closes, not because it was answered.
        EXPECT_EQ(messageOf([&] { peer.call("get", noArgs); }), "RPC connection closed");
        peer.waitUntilClosed();
    });
}

TEST(Rpc, AMessageAboveTheLimitEndsTheConnection)
{
    runInLoop([] {
        RpcService service;
        HttpServerOptions options;
        options.webSocketMessageLimit = 1000;
        HttpServer server(service.router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        WebRPCPeer peer = connectRpc(client, server.localAddress(), nullptr);
        // With a limit of 1000 bytes, 900 characters leave room for the packet around them, while
        // the 1000 characters of the next call exceed it as soon as anything is added.
        EXPECT_EQ(textOf(peer.call("echo", textArgs("text", std::string(900, 'a')))), std::string(900, 'a'));
        EXPECT_EQ(messageOf([&] { peer.call("echo", textArgs("text", std::string(1000, 'b'))); }), "RPC connection closed");
        peer.waitUntilClosed();
        service.peers[0].waitUntilClosed();
    });
}

TEST(Rpc, ACallsMessageStaysCountedInTheBudgetUntilItIsAnswered)
{
    runInLoop([] {
        RpcService service;
        HttpServerOptions options;
        options.identify = [](const ConnectionInfo&) { return true; };
        options.webSocketBudget = std::make_shared<WebSocketBudget>();
        // The reference stays valid because the options keep their share of the budget until the
        // end of the test.
        const WebSocketBudget& budget = *options.webSocketBudget;
        HttpServer server(service.router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        WebRPCPeer peer = connectRpc(client, server.localAddress(), nullptr);
        // The long gate name makes the call's message larger than 1000 bytes, and the method holds
        // that call open while the budget is read.
        Task caller = runTask([&] { peer.call("wait", textArgs("gate", std::string(1000, 'g'))); });
        ASSERT_TRUE(eventually([&] { return service.running == 1; }));
        EXPECT_GT(budget.held(), 1000u);
        // The gate is found by the name sent as the argument, so the same 1000 characters are
        // needed here.
        service.gates[std::string(1000, 'g')].release();
        caller.join();
        // The bytes may be given back a little after the caller has its answer, so the test waits
        // for zero instead of checking once.
        EXPECT_TRUE(eventually([&] { return budget.held() == 0; }));
    });
}

TEST(Rpc, ClosingEndsTheCallsOnBothSides)
{
    runInLoop([] {
        PlainRpc rpc;
        WebRPCPeer peer = rpc.connect();
        std::string failure;
        Task caller = runTask([&] { failure = messageOf([&] { peer.call("wait", textArgs("gate", "never")); }); });
        ASSERT_TRUE(eventually([&] { return rpc.service.running == 1; }));
        peer.close();
        caller.join();
        EXPECT_EQ(failure, "RPC connection closed");
        // The interruption happens on the server's side, after the client's close has reached it;
        // the counter is read only once that side has ended.
        rpc.service.peers[0].waitUntilClosed();
        EXPECT_EQ(rpc.service.interrupted, 1);
        EXPECT_EQ(messageOf([&] { peer.call("echo", textArgs("text", "late")); }), "RPC connection closed");
    });
}

TEST(Rpc, ServerShutdownEndsItsConnections)
{
    runInLoop([] {
        PlainRpc rpc;
        WebRPCPeer peer = rpc.connect();
        std::string failure;
        Task caller = runTask([&] { failure = messageOf([&] { peer.call("wait", textArgs("gate", "never")); }); });
        ASSERT_TRUE(eventually([&] { return rpc.service.running == 1; }));
        rpc.server.shutdown();
        // Checked without waiting: shutdown() must not return before the running methods were
        // interrupted and the connections closed. The client hears of it on its own side, hence
        // the wait below.
        EXPECT_EQ(rpc.service.interrupted, 1);
        EXPECT_FALSE(rpc.service.peers[0].open());
        peer.waitUntilClosed();
        caller.join();
        EXPECT_EQ(failure, "RPC connection closed");
    });
}

TEST(Rpc, TheEndpointNeedsAnUpgrade)
{
    runInLoop([] {
        PlainRpc rpc;
        HttpResponse plain = rpc.client.send(rpc.server.localAddress(), test::get("/rpc"));
        EXPECT_EQ(plain.status, 400);
        EXPECT_EQ(statusMessageOf(plain), "WebSocket upgrade required");
        // The request was refused before the acceptor ran, so no peer was recorded.
        EXPECT_TRUE(rpc.service.peers.empty());
    });
}

TEST(Rpc, AnUnidentifiedCallersIdleConnectionIsClosedAndAnIdentifiedOnesKept)
{
    runInLoop([] {
        RpcOptions options;
        options.unidentifiedIdleLimit = std::chrono::milliseconds(200);
        RpcService service(options);
        bool known = false;
        HttpServerOptions serverOptions;
        // Reads the flag through a reference, so one server can treat the first connection as
        // unidentified and the later one as identified.
        serverOptions.identify = [&](const ConnectionInfo&) { return known; };
        HttpServer server(service.router, nullptr, serverOptions);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});

        WebRPCPeer stranger = connectRpc(client, server.localAddress(), clientMethods());
        EXPECT_EQ(textOf(stranger.call("echo", textArgs("text", "hi"))), "hi");
        // A call under way keeps it open.
        Task waiting = runTask([&] { stranger.call("wait", textArgs("gate", "g")); });
        ASSERT_TRUE(eventually([&] { return service.running == 1; }));
        // Twice the idle limit of 200 ms passes with a call under way. Without that call the
        // connection would have been closed by now, as the check after the release shows.
        sleep(std::chrono::milliseconds(400));
        EXPECT_TRUE(stranger.open());
        service.gates["g"].release();
        waiting.join();
        ASSERT_TRUE(eventually([&] { return !stranger.open(); }));

        known = true;
        WebRPCPeer device = connectRpc(client, server.localAddress(), clientMethods());
        EXPECT_EQ(textOf(device.call("echo", textArgs("text", "hi"))), "hi");
        // Three times the idle limit with no call under way: being identified is what keeps this
        // connection open.
        sleep(std::chrono::milliseconds(600));
        EXPECT_TRUE(device.open());
        device.close();
    });
}

} // namespace
} // namespace quillo
