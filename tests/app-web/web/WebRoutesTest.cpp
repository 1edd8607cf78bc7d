#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app-web/web/BrowserRequestCheck.h"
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

// One raw request with the given Host header, sent from a thread of its own
// so that the server keeps running; the status line of the answer.
std::string statusLineFor(const SocketAddress& server, const std::string& host)
{
    std::string answer;
    std::atomic<bool> done = false;
    std::thread client([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port);
        ::inet_pton(AF_INET, server.ip.c_str(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
            (void)!::write(fd, request.data(), request.size());
            char buffer[512];
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0)
                answer.assign(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        done = true;
    });
    while (!done)
        sleep(5ms);
    client.join();
    return answer.substr(0, answer.find("\r\n"));
}

// The web interface as the server serves it, on a port of the loopback.
struct WebService {
    Signal<> devicesChanged;
    std::vector<registry::SyncDeviceInfo> devices;
    WebPairingUI pairingUI{{}};
    WebFrontend frontend{WebFrontend::Model{{}, nullptr, [this] { return devices; }, &devicesChanged, &pairingUI,
                                            [this] { pairingUI.acceptRequest(); },
                                            [this] { pairingUI.declineRequest(); }}};
    StaticFiles files{QUILLO_APPWEB_PUBLIC_DIR};
    HttpRouter router;
    std::unique_ptr<HttpServer> server;

    WebService()
    {
        frontend.addRoutes(router);
        files.addRoute(router);
        HttpServerOptions options;
        options.webSocketMessageLimit = WebFrontend::messageLimit;
        server = std::make_unique<HttpServer>(router, nullptr, options);
        server->setRequestCheck([](const HttpRequest& request) { checkBrowserRequest(request, true); });
        server->listen({"127.0.0.1", 0});
    }
    ~WebService()
    {
        server->shutdown();
        frontend.shutdown();
    }
    SocketAddress address() const { return server->localAddress(); }
    std::string origin() const { return "http://" + address().toString(); }
};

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
        EXPECT_EQ(statusLineFor(web.address(), "127.0.0.1.evil.example:" + port), "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(statusLineFor(web.address(), "localhost:" + port), "HTTP/1.1 200 OK");

        HttpClient client({});
        for (const char* origin : {"http://evil.example", "null", "https://127.0.0.1"}) {
            try {
                client.openWebSocket(web.address(), withHeader(get("/ws"), "Origin", origin));
                ADD_FAILURE() << "opened from " << origin;
            } catch (const HttpStatusError& error) {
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
        for (int i = 0; i < 200 && web.frontend.subscriberCount("device-list") < 2; ++i)
            sleep(5ms);
        EXPECT_EQ(web.frontend.subscriberCount("device-list"), 2u);
        registry::SyncDeviceInfo device;
        device.name = "Phone";
        device.state = registry::SyncDeviceState::available;
        web.devices = {device};
        web.devicesChanged.emit();
        auto update = own->read();
        ASSERT_TRUE(update);
        EXPECT_FALSE(update->binary);
        EXPECT_EQ(update->data, R"({"component":"device-list","content":"<tr><td>Phone</td><td>available</td></tr>"})");
    });
}

TEST(WebRoutes, LargeMessagesEndTheConnection)
{
    test::runInLoop([] {
        test::LogCapture log;
        WebService web;
        HttpClient client({});
        auto socket = client.openWebSocket(web.address(), get("/ws"));
        socket->write(R"({"command":"subscribe","payload":"device-list"})", false);
        socket->write(std::string(WebFrontend::messageLimit + 1, ' '), false);
        EXPECT_FALSE(socket->read());
        EXPECT_EQ(socket->closeCode(), 1009);
        for (int i = 0; i < 200 && !log.contains("Web socket connection failed"); ++i)
            sleep(5ms);
        EXPECT_TRUE(log.contains("Web socket connection failed"));
        EXPECT_EQ(web.frontend.subscriberCount("device-list"), 0u);
    });
}

TEST(BrowserRequestCheck, HostAndOrigin)
{
    struct Case {
        const char* host; // null: no Host header
        const char* origin;
        bool upgrade;
        bool loopbackOnly;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", nullptr, false, true, true},
        {"localhost:8080", nullptr, false, true, true},
        {"LocalHost", nullptr, false, true, true},
        {"127.1.2.3", nullptr, false, true, true},
        {"[::1]:8080", nullptr, false, true, true},
        {"evil.example", nullptr, false, true, false},
        {"evil.example:8080", nullptr, false, true, false},
        {"localhost.evil.example", nullptr, false, true, false},
        {"127.0.0.1.evil.example", nullptr, false, true, false},
        {"[::1]x", nullptr, false, true, false},
        {"192.168.1.5:8080", nullptr, false, true, false},
        {nullptr, nullptr, false, true, false},
        {"evil.example", nullptr, false, false, true},
        {"192.168.1.5:8080", nullptr, false, false, true},
        {"localhost:8080", "http://localhost:8080", true, true, true},
        {"localhost:8080", "http://evil.example", true, true, false},
        {"localhost:8080", "https://localhost:8080", true, true, false},
        {"localhost:8080", "null", true, true, false},
        {"192.168.1.5:8080", "http://192.168.1.5:8080", true, false, true},
        {"192.168.1.5:8080", "http://evil.example", true, false, false},
    };
    for (const Case& c : cases) {
        HttpRequest request = get("/ws");
        if (c.host)
            request.headers.emplace_back("Host", c.host);
        if (c.origin)
            request.headers.emplace_back("Origin", c.origin);
        if (c.upgrade)
            request.headers.emplace_back("Upgrade", "websocket");
        bool allowed = true;
        try {
            checkBrowserRequest(request, c.loopbackOnly);
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 403);
            allowed = false;
        }
        EXPECT_EQ(allowed, c.allowed) << (c.host ? c.host : "(none)") << " " << (c.origin ? c.origin : "(none)");
    }
}

} // namespace
} // namespace quillo::web
