/*
 * Starts the real web interface server on loopback and checks what comes back, then checks the
 * Host and Origin rules directly, with no server. WebService joins the frontend, static files,
 * router, request check and listener; tests reach it through HttpClient, or through answerHeadFor
 * where the exact request bytes matter. Tests and server run in the same loop, so a test waits by
 * sleeping in short steps, which lets the server make progress. The last two tests feed tables of
 * headers to AllowedHosts and checkBrowserRequest.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app-web/web/BrowserRequestCheck.h"
#include "app-web/web/HostCheck.h"
#include "app-web/web/WebInterfaceServer.h"
#include "app-web/web/StaticFiles.h"
#include "app-web/web/WebFrontend.h"
#include "app-web/web/WebPairingUI.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/WebSocket.h"
#include "core/runtime/Task.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "tests/base/net/RequestOf.h"

namespace quillo::web {
namespace {

using namespace std::chrono_literals;
using test::get;

// One raw request, sent from a thread of its own so that the server keeps
// running; the head of the answer (status line and headers).
std::string answerHeadFor(const SocketAddress& server, const std::string& request)
{
    // Written by the client thread and read here after the join, so it needs no lock. If the
    // connection fails it stays empty.
    std::string answer;
    std::atomic<bool> done = false;
    std::thread client([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port);
        ::inet_pton(AF_INET, server.ip.c_str(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            (void)!::write(fd, request.data(), request.size());
            char buffer[4096];
            // The blank line may be split between two reads, so the search covers everything
            // received so far, not just the latest piece.
            while (answer.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(fd, buffer, sizeof buffer);
                // Zero means the server closed the connection, a negative value means an error;
                // what has arrived until then is kept.
                if (got <= 0)
                    break;
                answer.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(fd);
        // Set as the thread's last step, so the join that follows has next to nothing left to wait
        // for.
        done = true;
    });
    // Joining straight away would block the thread the server needs for its answer, and the client
    // would wait in read for it.
    while (!done)
        sleep(5ms);
    client.join();
    // Cuts off the blank line and any body bytes that came in the same read. Without a blank line,
    // find returns npos and the whole text is returned. The last header thus has no line end
    // behind it.
    return answer.substr(0, answer.find("\r\n\r\n"));
}

// The host goes into the header as given and has no influence on where the connection goes, so a
// request can reach this server under a foreign name.
std::string statusLineFor(const SocketAddress& server, const std::string& host)
{
    const std::string head = answerHeadFor(server, "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    return head.substr(0, head.find("\r\n"));
}

// The web interface as the server serves it, on a port of the loopback.
struct WebService {
    // The signal, the list and the pairing UI stand before the frontend, which is given pointers
    // to them and callbacks that use them. Members are destroyed in reverse order, so they outlive
    // it.
    Signal<> devicesChanged;
    std::vector<registry::SyncDeviceInfo> devices;
    WebPairingUI pairingUI{{}};
    // The callbacks capture this, so a WebService must stay where it was built. The device
    // callback returns a copy of the list as it is at the time of the call.
    WebFrontend frontend{WebFrontend::Model{{}, nullptr, [this] { return devices; }, &devicesChanged, &pairingUI,
                                            [this] { pairingUI.acceptRequest(); },
                                            [this] { pairingUI.declineRequest(); }}};
    StaticFiles files{QUILLO_APPWEB_PUBLIC_DIR};
    HttpRouter router;
    // Held by pointer because it is created in the constructor body, once the routes are in the
    // router.
    std::unique_ptr<HttpServer> server;

    WebService()
    {
        frontend.addRoutes(router);
        files.addRoute(router);
        server = std::make_unique<HttpServer>(router, nullptr, webInterfaceServerOptions());
        // Set before listen, so no request can arrive while the check is missing. The machine and
        // listed names are empty here: what passes follows from the bind address alone.
        server->setRequestCheck(webInterfaceRequestCheck(AllowedHosts("127.0.0.1", "127.0.0.1", {}, {})));
        // Port 0 lets the system pick a free port, which address() reads back; tests running side
        // by side do not collide.
        server->listen({"127.0.0.1", 0});
    }
    ~WebService()
    {
        // The server stops first, then the frontend whose routes it serves, and both while all
        // members still exist.
        server->shutdown();
        frontend.shutdown();
    }
    SocketAddress address() const { return server->localAddress(); }
    std::string origin() const { return "http://" + address().toString(); }
};

// Works on its own copy of the request and appends, so a header of the same name already present
// would stay beside the new one.
HttpRequest withHeader(HttpRequest request, std::string name, std::string value)
{
    request.headers.emplace_back(std::move(name), std::move(value));
    return request;
}

TEST(WebRoutes, PageRedirectAndPublicFiles)
{
    test::runInLoop([] {
        WebService web;
        HttpClient client({});
        HttpResponse page = client.send(web.address(), get("/"));
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.header("Content-Type").value_or(""), "text/html; charset=UTF-8");
        EXPECT_NE(page.body.find("<title>Quillo Server</title>"), std::string::npos);

        // The client hands back the 302 itself instead of following it, which is what lets the
        // Location be checked.
        HttpResponse redirect = client.send(web.address(), get("/ws/"));
        EXPECT_EQ(redirect.status, 302);
        EXPECT_EQ(redirect.header("Location").value_or(""), "/ws");

        for (auto [path, type] : {std::pair{"/styles/default.css", "text/css; charset=UTF-8"},
                                  std::pair{"/scripts/reactive.js", "text/javascript; charset=UTF-8"},
                                  std::pair{"/favicon.png", "image/png"}}) {
            HttpResponse file = client.send(web.address(), get(path));
            EXPECT_EQ(file.status, 200) << path;
            EXPECT_EQ(file.header("Content-Type").value_or(""), type) << path;
            EXPECT_FALSE(file.body.empty()) << path;
        }
        EXPECT_EQ(client.send(web.address(), get("/no-such-file.css")).status, 404);
    });
}

TEST(WebRoutes, ForeignHostsAndOriginsAreRefused)
{
    test::runInLoop([] {
        WebService web;
        const std::string port = std::to_string(web.address().port);
        EXPECT_EQ(statusLineFor(web.address(), "evil.example"), "HTTP/1.1 403 Forbidden");
        // Begins with the permitted address, so a check that compared just the start of the host
        // would let it through.
        EXPECT_EQ(statusLineFor(web.address(), "127.0.0.1.evil.example:" + port), "HTTP/1.1 403 Forbidden");
        // Accepted although no names were configured: a server bound to loopback also answers to
        // localhost.
        EXPECT_EQ(statusLineFor(web.address(), "localhost:" + port), "HTTP/1.1 200 OK");

        HttpClient client({});
        // Another site, the literal text "null" that browsers send for an opaque origin, and the
        // right address with the wrong scheme and no port.
        for (const char* origin : {"http://evil.example", "null", "https://127.0.0.1"}) {
            try {
                client.openWebSocket(web.address(), withHeader(get("/ws"), "Origin", origin));
                ADD_FAILURE() << "opened from " << origin;
            } catch (const HttpStatusError& error) {
                // A refused upgrade surfaces as HttpStatusError. Any other exception type is not
                // caught here and fails the test.
                EXPECT_EQ(error.status(), 403) << origin;
            }
        }
        // A page of another site cannot answer the prompt either.
        EXPECT_EQ(web.frontend.subscriberCount("pairing-request"), 0u);

        // The page's own origin, and a client that sends none, are served.
        auto own = client.openWebSocket(web.address(), withHeader(get("/ws"), "Origin", web.origin()));
        own->write(R"({"command":"subscribe","payload":"device-list"})", false);
        auto plain = client.openWebSocket(web.address(), get("/ws"));
        plain->write(R"({"command":"subscribe","payload":"device-list"})", false);
        // The server handles the subscriptions some time after the writes return. The loop allows
        // 200 waits of 5 ms, about a second, and the check below decides whether both arrived.
        for (int i = 0; i < 200 && web.frontend.subscriberCount("device-list") < 2; ++i)
            sleep(5ms);
        EXPECT_EQ(web.frontend.subscriberCount("device-list"), 2u);
        registry::SyncDeviceInfo device;
        device.name = "Phone";
        device.state = registry::SyncDeviceState::available;
        // The signal carries no data and the frontend asks for the list through its callback, so
        // the list must be replaced before the signal is emitted.
        web.devices = {device};
        web.devicesChanged.emit();
        auto update = own->read();
        // Has to be an ASSERT: the lines below dereference the message, which is absent if the
        // connection ended.
        ASSERT_TRUE(update);
        EXPECT_FALSE(update->binary);
        EXPECT_EQ(update->data, R"({"component":"device-list","content":"<tr><td>Phone</td><td>available</td></tr>"})");
    });
}

// No other site may frame the page: every answer says so, refusals and files included.
TEST(WebRoutes, EveryAnswerForbidsFraming)
{
    test::runInLoop([] {
        WebService web;
        // Carries the port the system picked. Without a permitted Host, the rows meant to give
        // 200, 302, 404 or 101 would all end in 403.
        const std::string host = "Host: " + web.address().toString() + "\r\n";
        const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        struct Case {
            const char* what;
            std::string request;
            const char* status;
        };
        // Each row leaves the server by a different way out, so a header added just to normal
        // pages would be noticed. The large body row announces 2,000,000 bytes and sends none: the
        // 413 has to come from the Content-Length alone. The socket row has no Origin and is
        // upgraded.
        const Case cases[] = {
            {"page", "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "200"},
            {"script", "GET /scripts/reactive.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "200"},
            {"icon", "GET /favicon.png HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "200"},
            {"redirect", "GET /ws/ HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "302"},
            {"missing file", "GET /none.css HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "404"},
            {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", "403"},
            {"foreign origin", "GET /ws HTTP/1.1\r\n" + host + upgrade + "Origin: http://evil.example\r\n\r\n", "403"},
            {"socket", "GET /ws HTTP/1.1\r\n" + host + upgrade + "\r\n", "101"},
            {"large body", "POST / HTTP/1.1\r\n" + host + "Content-Length: 2000000\r\n\r\n", "413"},
        };
        for (const Case& c : cases) {
            // Reading stops at the end of the head, so this returns even when the connection stays
            // open, as it does after a 101.
            const std::string head = answerHeadFor(web.address(), c.request);
            // "HTTP/1.1 " is nine characters long, so the three from position 9 are the status:
            // "HTTP/1.1 302 Found" gives "302".
            EXPECT_EQ(head.substr(9, 3), c.status) << c.what << "\n" << head;
            // The leading line break ties the match to the start of a header line.
            EXPECT_NE(head.find("\r\nX-Frame-Options: DENY"), std::string::npos) << c.what << "\n" << head;
            EXPECT_NE(head.find("frame-ancestors 'none'"), std::string::npos) << c.what << "\n" << head;
        }
    });
}

TEST(WebRoutes, LargeMessagesEndTheConnection)
{
    test::runInLoop([] {
        // Declared before the server, so it still captures while the server shuts down.
        test::LogCapture log;
        WebService web;
        HttpClient client({});
        auto socket = client.openWebSocket(web.address(), get("/ws"));
        // Subscribing first gives the connection something to leave behind; the zero count at the
        // end shows that the subscription went with it.
        socket->write(R"({"command":"subscribe","payload":"device-list"})", false);
        // One byte over the limit, the smallest message that must be refused.
        socket->write(std::string(WebFrontend::messageLimit + 1, ' '), false);
        // No message comes back, just the end of the connection. 1009 is the WebSocket close code
        // for a message that is too big.
        EXPECT_FALSE(socket->read());
        EXPECT_EQ(socket->closeCode(), 1009);
        // The client can see the close before the server has finished with the connection, so the
        // log line gets up to about a second to appear.
        for (int i = 0; i < 200 && !log.contains("Web socket connection failed"); ++i)
            sleep(5ms);
        EXPECT_TRUE(log.contains("Web socket connection failed"));
        EXPECT_EQ(web.frontend.subscriberCount("device-list"), 0u);
    });
}

// A Host is accepted only when it names this server, for each kind of bind address.
TEST(BrowserRequestCheck, HostsByBindAddress)
{
    const MachineNames machine{{"box", "box.local"}, {"127.0.0.1", "::1", "10.78.0.1", "192.168.1.5", "fd00::5"}};
    // The capitals and the final dot are deliberate: the row "nas.example" has to match the second
    // entry all the same.
    const std::vector<std::string> listed{"photos.example", "NAS.Example."};
    const AllowedHosts loopback("127.0.0.1", "127.0.0.1", machine, listed);
    // The first argument is the bind address as configured, the second the numeric address it
    // stands for.
    const AllowedHosts localhost("localhost", "127.0.0.1", machine, listed);
    const AllowedHosts network("10.78.0.1", "10.78.0.1", machine, listed);
    const AllowedHosts everywhere("0.0.0.0", "0.0.0.0", machine, listed);
    const AllowedHosts v6("fd00::5", "fd00::5", {}, {});
    // The flags stand in the order of the five AllowedHosts above, one expected answer for each
    // bind address.
    struct Case {
        const char* host;
        bool loopback, localhost, network, everywhere, v6;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true, true, false, true, false},
        {"localhost:8080", true, true, false, true, false},
        {"LocalHost.", true, true, false, true, false},
        {"127.1.2.3", true, true, false, true, false},
        {"[::1]:8080", true, true, false, true, false},
        {"[0:0::1]", true, true, false, true, false},
        // Bound to loopback alone, the machine's other names and addresses are not this server's.
        {"10.78.0.1:8080", false, false, true, true, false},
        {"10.78.0.1", false, false, true, true, false},
        {"192.168.1.5", false, false, true, true, false},
        {"[fd00::5]:8080", false, false, true, true, true},
        {"[fd00:0::5%25eth0]", false, false, true, true, true},
        {"box:8080", false, false, true, true, false},
        {"BOX.local", false, false, true, true, false},
        {"box.local:65535", false, false, true, true, false},
        {"photos.example:8080", true, true, true, true, false},
        {"nas.example", true, true, true, true, false},
        {"evil.example", false, false, false, false, false},
        {"evil.example:8080", false, false, false, false, false},
        {"localhost.evil.example", false, false, false, false, false},
        {"127.0.0.1.evil.example", false, false, false, false, false},
        {"box.evil.example", false, false, false, false, false},
        {"10.78.0.2", false, false, false, false, false},
        {"[::1]x", false, false, false, false, false},
        {"box:80x", false, false, false, false, false},
        {"box:65536", false, false, false, false, false},
        {"box:0x50", false, false, false, false, false},
        {"[::1]:80evil.example", false, false, false, false, false},
        {"[::1]:8080x", false, false, false, false, false},
        {"[::1]:123456", false, false, false, false, false},
        {"[fd00::5]:-1", false, false, false, false, false},
        {"evil.example/x", false, false, false, false, false},
        {"", false, false, false, false, false},
        {"0.0.0.0", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loopback.allows(c.host), c.loopback) << c.host << " bound to 127.0.0.1";
        EXPECT_EQ(localhost.allows(c.host), c.localhost) << c.host << " bound to localhost";
        EXPECT_EQ(network.allows(c.host), c.network) << c.host << " bound to 10.78.0.1";
        EXPECT_EQ(everywhere.allows(c.host), c.everywhere) << c.host << " bound to 0.0.0.0";
        EXPECT_EQ(v6.allows(c.host), c.v6) << c.host << " bound to fd00::5";
    }
    EXPECT_TRUE(loopback.loopbackBind());
    // The wildcard address includes loopback, so it counts as a loopback bind too.
    EXPECT_TRUE(everywhere.loopbackBind());
    EXPECT_FALSE(network.loopbackBind());
    // Bound by name, the name itself is one.
    EXPECT_TRUE(AllowedHosts("photos.lan", "10.78.0.1", {}, {}).allows("photos.lan:8080"));
}

TEST(BrowserRequestCheck, HostAndOrigin)
{
    const MachineNames machine{{"box", "box.local"}, {"127.0.0.1", "192.168.1.5"}};
    const AllowedHosts loopback("127.0.0.1", "127.0.0.1", machine, {});
    const AllowedHosts network("192.168.1.5", "192.168.1.5", machine, {});
    // The hosts member is a reference, so the AllowedHosts objects must outlive the table.
    struct Case {
        const char* host; // null: no Host header
        const char* origin;
        bool upgrade;
        const AllowedHosts& hosts;
        bool allowed;
    };
    // An Origin equal to the Host is not enough: evil.example:8080 with its own origin is refused
    // because that host is not this server's. The reverse holds too, as localhost:8080 with an
    // https origin is refused for the scheme alone. The same box.local pair fails on loopback and
    // passes on the network address.
    const Case cases[] = {
        {"127.0.0.1:8080", nullptr, false, loopback, true},
        {nullptr, nullptr, false, loopback, false},
        {"evil.example", nullptr, false, network, false},
        {"evil.example:8080", "http://evil.example:8080", true, network, false},
        {"192.168.1.5:8080", nullptr, false, network, true},
        {"localhost:8080", "http://localhost:8080", true, loopback, true},
        {"localhost:8080", "http://evil.example", true, loopback, false},
        {"localhost:8080", "https://localhost:8080", true, loopback, false},
        {"localhost:8080", "null", true, loopback, false},
        {"192.168.1.5:8080", "http://192.168.1.5:8080", true, network, true},
        {"192.168.1.5:8080", "http://evil.example", true, network, false},
        {"box.local:8080", "http://box.local:8080", true, loopback, false},
        {"box.local:8080", "http://box.local:8080", true, network, true},
        {"[::1]:80evil.example", "http://[::1]:80evil.example", true, loopback, false},
    };
    for (const Case& c : cases) {
        HttpRequest request = get("/ws");
        // A null leaves the header out altogether, which is a different case from an empty one.
        if (c.host)
            request.headers.emplace_back("Host", c.host);
        if (c.origin)
            request.headers.emplace_back("Origin", c.origin);
        if (c.upgrade)
            request.headers.emplace_back("Upgrade", "websocket");
        // The check reports through exceptions: a normal return means allowed, and a refusal must
        // carry status 403.
        bool allowed = true;
        try {
            checkBrowserRequest(request, c.hosts);
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 403);
            allowed = false;
        }
        EXPECT_EQ(allowed, c.allowed) << (c.host ? c.host : "(none)") << " " << (c.origin ? c.origin : "(none)");
    }
}

} // namespace
} // namespace quillo::web
