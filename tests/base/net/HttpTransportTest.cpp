/*
 * Checks how client and server treat their connections: reuse, replacement of lost ones, size
 * limits, TLS certificates and pins, timeouts, interruption, and the errors that callers see. Both
 * ends run in one loop over loopback, so a handler that sleeps holds up its own task and not the
 * other side. Many tests share a router that echoes the body and records each call, which lets
 * them tell from the server's side whether a request arrived, over how many connections, and with
 * which client key.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "RequestOf.h"
#include "TlsParties.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/runtime/Task.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo::http_transport_test {
namespace {

using test::runInLoop;

using test::requestOf;

// A router that tells who called and how.
struct EchoRouter {
    HttpRouter router;
    // Counts only requests that reached the handler; one refused by the server or stopped in the
    // client leaves it unchanged.
    int calls = 0;
    // Addresses with their ports, so the size is the number of connections that carried an echo
    // request.
    std::set<std::string> clientAddresses;
    // Of the latest request; all zeros until the first one.
    KeyHash lastClientKey{};

    EchoRouter()
    {
        // The handler keeps a pointer to this object, so an EchoRouter must stay in place and
        // outlive every server that uses its router.
        router.add("POST", "/echo", [this](HttpRequest& request) {
            ++calls;
            clientAddresses.insert(request.connection.remoteAddress.toString());
            lastClientKey = request.connection.certificateKeyHash;
            HttpResponse response;
            response.body = request.body;
            return response;
        });
    }
};

TEST(HttpTransport, PlainRequestsReuseTheConnection)
{
    runInLoop([] {
        EchoRouter echo;
        HttpServer server(echo.router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        for (int i = 0; i < 3; ++i) {
            HttpResponse response = client.send(server.localAddress(), requestOf("POST", "/echo", "body " + std::to_string(i)));
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, "body " + std::to_string(i));
            EXPECT_FALSE(response.connection.tls);
        }
        EXPECT_EQ(echo.calls, 3);
        EXPECT_EQ(echo.clientAddresses.size(), 1u); // one connection for all three

        // An unknown path is an ordinary reply with a status, not an exception of send().
        HttpResponse missing = client.send(server.localAddress(), requestOf("GET", "/missing"));
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(statusMessageOf(missing), "Not Found");
        server.shutdown();
    });
}

// The server closes its kept connections while the client holds them idle
// (as a peer does whose link was down): the next request is answered on a new
// connection, however many stale ones the client kept.
TEST(HttpTransport, LostIdleConnectionsAreReplaced)
{
    // With four stale connections, a client that retried only once could pick another dead one and
    // fail; one idle connection would not show that.
    for (int idle : {1, 4}) {
        SCOPED_TRACE(idle);
        runInLoop([idle] {
            EchoRouter echo;
            // Held by pointer so that the server can be destroyed in the middle of the test while
            // the client lives on.
            auto server = std::make_unique<HttpServer>(echo.router, nullptr);
            server->listen({"127.0.0.1", 0});
            SocketAddress address = server->localAddress();
            HttpClient client({});
            // Replies open at once each take a connection of their own.
            std::vector<HttpReplyStream> replies;
            for (int i = 0; i < idle; ++i)
                replies.push_back(client.open(address, requestOf("POST", "/echo", "a")));
            // Reading starts only when all the replies are open; each one read to its end leaves
            // its connection idle in the client.
            for (HttpReplyStream& reply : replies) {
                std::string body;
                reply.readRest(body);
                EXPECT_EQ(body, "a");
            }
            EXPECT_EQ(echo.clientAddresses.size(), std::size_t(idle));
            server.reset(); // closes the kept connections
            HttpServer again(echo.router, nullptr);
            // Listens at the very address of the old server, so the client has reason to try its
            // kept connections first.
            again.listen(address);
            EXPECT_EQ(client.send(address, requestOf("POST", "/echo", "b")).body, "b");
            EXPECT_EQ(client.send(address, requestOf("POST", "/echo", "c")).body, "c");
        });
    }
}

TEST(HttpTransport, LimitsOfTheServer)
{
    runInLoop([] {
        EchoRouter echo;
        HttpServerOptions options;
        options.bodyLimit = 1000;
        HttpServer server(echo.router, nullptr, options);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        // One byte over the limit is refused before the handler runs, and exactly 1000 bytes pass
        // below.
        HttpResponse tooLarge = client.send(server.localAddress(), requestOf("POST", "/echo", std::string(1001, 'x')));
        EXPECT_EQ(tooLarge.status, 413);
        EXPECT_EQ(statusMessageOf(tooLarge), "Request body too large");
        EXPECT_EQ(echo.calls, 0);
        EXPECT_EQ(client.send(server.localAddress(), requestOf("POST", "/echo", std::string(1000, 'x'))).status, 200);

        HttpClientSettings small;
        small.bodyLimit = 10;
        HttpClient limited(small);
        try {
            // The 11 bytes are well within the server's 1000, but their echo is one more than this
            // client accepts. The client's own limit shows as an exception, while the server's
            // shows as status 413.
            limited.send(server.localAddress(), requestOf("POST", "/echo", std::string(11, 'x')));
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Message too large");
        }
    });
}

// Brings the certificates, the temporary directory and clientSettings() that the TLS tests use.
class HttpsTransport : public test::TlsParties {};

TEST_F(HttpsTransport, BothSidesSeeTheOthersKeyHash)
{
    runInLoop([&] {
        EchoRouter echo;
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(echo.router, &tls);
        server.listen({"127.0.0.1", 0});
        HttpClient client(clientSettings());
        ConnectionInfo filtered;
        // The filter sees the connection before the request goes out, so a caller can decide by
        // the server's key what to send; the copy kept here is compared with what the reply
        // reports.
        client.setRequestFilter([&](const ConnectionInfo& info, HttpRequest&) { filtered = info; });
        HttpResponse response = client.send(server.localAddress(), requestOf("POST", "/echo", "x"));
        EXPECT_EQ(response.body, "x");
        EXPECT_TRUE(response.connection.tls);
        EXPECT_EQ(response.connection.certificateKeyHash, serverCertificate.keyHash);
        EXPECT_EQ(filtered.certificateKeyHash, serverCertificate.keyHash);
        EXPECT_TRUE(filtered.certificate);
        EXPECT_EQ(filtered.remoteAddress, server.localAddress());
        // The other direction: the handler learns the hash of the certificate that the client
        // presented.
        EXPECT_EQ(echo.lastClientKey, clientCertificate.keyHash);
    });
}

TEST_F(HttpsTransport, APinnedClientRefusesAnotherKeyBeforeSending)
{
    runInLoop([&] {
        EchoRouter echo;
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(echo.router, &tls);
        server.listen({"127.0.0.1", 0});

        HttpClient pinned(clientSettings(serverCertificate.keyHash));
        EXPECT_EQ(pinned.send(server.localAddress(), requestOf("POST", "/echo", "ok")).status, 200);

        // Pins a key that this server does not hold, though the client's own certificate is the
        // one accepted elsewhere.
        HttpClient wrongPin(clientSettings(otherCertificate.keyHash));
        bool filterCalled = false;
        wrongPin.setRequestFilter([&](const ConnectionInfo&, HttpRequest&) { filterCalled = true; });
        EXPECT_THROW(wrongPin.send(server.localAddress(), requestOf("POST", "/echo", "no")), PinMismatchError);
        // The pin is checked ahead of the filter, so nothing that a filter would add to the
        // request is even prepared for the wrong server.
        EXPECT_FALSE(filterCalled);
        // The one call is that of the pinned client above.
        EXPECT_EQ(echo.calls, 1);
    });
}

TEST_F(HttpsTransport, AClientWithoutCertificateFailsInTheHandshake)
{
    runInLoop([&] {
        EchoRouter echo;
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(echo.router, &tls);
        server.listen({"127.0.0.1", 0});
        HttpClientSettings settings;
        // A set but empty TlsFiles still asks for TLS; it only names no certificate to present.
        settings.tls = TlsFiles{};
        HttpClient anonymous(settings);
        // Only the failure counts here, not its type; the handler must not have seen the request.
        EXPECT_ANY_THROW(anonymous.send(server.localAddress(), requestOf("POST", "/echo", "no")));
        EXPECT_EQ(echo.calls, 0);
    });
}

TEST_F(HttpsTransport, ABadKeyFileFailsWhenConnecting)
{
    runInLoop([&] {
        HttpClientSettings settings;
        // A good certificate beside a key file that holds no key. The settings are taken without
        // complaint, and the error comes with the first request.
        settings.tls = TlsFiles{clientCertificate.files.certificate, dir.write("bad-key.pem", "not a key")};
        HttpClient client(settings); // no failure of its own
        EchoRouter echo;
        HttpServer server(echo.router, nullptr);
        server.listen({"127.0.0.1", 0});
        EXPECT_THROW(client.send(server.localAddress(), requestOf("POST", "/echo")), std::runtime_error);
        // Each file is valid, but the key belongs to another certificate. A server context reports
        // this on construction, earlier than a client does.
        TlsFiles mismatched{serverCertificate.files.certificate, clientCertificate.files.key};
        EXPECT_THROW(TlsServerContext{mismatched}, std::runtime_error);
    });
}

TEST_F(HttpsTransport, AWaitForTheReplyEndsAtItsTimeOutOrInterruption)
{
    runInLoop([&] {
        HttpRouter router;
        router.add("GET", "/slow", [](HttpRequest&) -> HttpResponse {
            // Far longer than the 100 ms the impatient client waits, and a task sleep, so the
            // server can answer "/fast" meanwhile.
            sleep(std::chrono::seconds(3));
            return {};
        });
        router.add("GET", "/fast", [](HttpRequest&) {
            HttpResponse response;
            response.body = "ok";
            return response;
        });
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(router, &tls);
        server.listen({"127.0.0.1", 0});

        HttpClientSettings impatient = clientSettings();
        impatient.readTimeout = std::chrono::milliseconds(100);
        HttpClient client(impatient);
        EXPECT_EQ(test::messageOf([&] { client.send(server.localAddress(), requestOf("GET", "/slow")); }),
                  "HTTP request timed out");
        // The same client must stay usable: the late reply to "/slow" may not be taken for the
        // answer to this request.
        EXPECT_EQ(client.send(server.localAddress(), requestOf("GET", "/fast")).body, "ok");

        bool interrupted = false;
        Task caller = runTask([&] {
            // Keeps the read timeout of clientSettings(), so that the interruption and not the 100
            // ms limit ends this wait.
            HttpClient patient(clientSettings());
            try {
                patient.send(server.localAddress(), requestOf("GET", "/slow"));
            } catch (const InterruptedException&) {
                interrupted = true;
            }
        });
        // Gives the caller time to connect and to wait for its reply, while the handler still has
        // most of its 3 seconds to go.
        sleep(std::chrono::milliseconds(50));
        caller.interrupt();
        // The flag is a local that the task writes, so it is read only after the task has ended.
        caller.join();
        EXPECT_TRUE(interrupted);
        EXPECT_EQ(client.send(server.localAddress(), requestOf("GET", "/fast")).body, "ok");
    });
}

// A failure of the network reads as the system's message alone, and still
// tells its error code to callers that decide by it.
TEST(HttpTransport, NetworkFailuresTellTheSystemsMessageAlone)
{
    runInLoop([] {
        HttpServer taken(HttpRouter(), nullptr);
        taken.listen({"127.0.0.1", 0});
        const SocketAddress busy = taken.localAddress();
        // Leaves behind an address where nothing listens any more, which makes the connection
        // attempt below a refused one.
        taken.shutdown();
        // Stays open to the end, so that listening at its address a second time must fail.
        HttpServer holder(HttpRouter(), nullptr);
        holder.listen({"127.0.0.1", 0});
        struct Case {
            const char* name;
            std::function<void()> action;
            std::string message;
            boost::system::error_code code;
        };
        const std::vector<Case> cases = {
            {"a refused connection", [&] { HttpClient({}).send(busy, requestOf("POST", "/echo", "")); },
             "Connection refused", boost::asio::error::connection_refused},
            {"an address in use", [&] { HttpServer(HttpRouter(), nullptr).listen(holder.localAddress()); },
             "Address already in use", boost::asio::error::address_in_use},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            try {
                c.action();
                ADD_FAILURE() << "no failure";
            } catch (const boost::system::system_error& error) {
                // Compared as a whole: a prefix naming the failed call or a suffix with the
                // error's category and number would fail the test.
                EXPECT_EQ(std::string(error.what()), c.message);
                // The shorter text must not cost the code, by which a caller can tell a refused
                // connection from other failures.
                EXPECT_EQ(error.code(), c.code);
            }
        }
    });
}

TEST(HttpTransport, ShutdownEndsAWaitingHandler)
{
    runInLoop([] {
        HttpRouter router;
        bool interrupted = false;
        router.add("GET", "/wait", [&](HttpRequest&) -> HttpResponse {
            try {
                // So long that only an interruption can end the handler within the test.
                sleep(std::chrono::hours(1));
            } catch (const InterruptedException&) {
                interrupted = true;
                // Passed on so that the task unwinds as interrupted and no reply is made up for
                // the client.
                throw;
            }
            return {};
        });
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        auto caller = runTask([&] {
            HttpClient client({});
            EXPECT_ANY_THROW(client.send(server.localAddress(), requestOf("GET", "/wait")));
        });
        // Lets the request reach the handler before the shutdown, for at most 100 * 5 = 500 ms.
        for (int i = 0; i < 100 && !interrupted; ++i)
            sleep(std::chrono::milliseconds(5));
        server.shutdown();
        // Checked right after shutdown(), which therefore has to wait until the handler has
        // noticed the interruption.
        EXPECT_TRUE(interrupted);
        // The caller's task uses the server and other locals, so it must end before they go.
        caller.join();
    });
}

} // namespace
} // namespace quillo::http_transport_test
