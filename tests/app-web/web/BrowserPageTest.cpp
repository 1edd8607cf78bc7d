// The page in headless Chromium, driven through WebDriver, against the real
// server binary. CTest runs these inside a network namespace made for them
// (QUILLO_BROWSER_NETNS), shared by the browser and the server; elsewhere
// they are skipped.
#include <spawn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app-web/web/BrowserRequestCheck.h"
#include "app-web/web/StaticFiles.h"
#include "app-web/web/WebFrontend.h"
#include "app-web/web/WebPairingUI.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "core/runtime/Task.h"
#include "tests/app-web/server/LibraryFolders.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/app-web/web/HeadlessBrowser.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::readFile;
using test::base64Decode;
using test::Browser;
using test::chromedriver;
using test::chromium;
using test::ServerProcess;

class BrowserPage : public test::ServerProcessFixture {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_BROWSER_NETNS"))
            GTEST_SKIP() << "runs as the CTest test WebPageInBrowser, in a network namespace of its own";
        if (!fs::exists(chromium) || !fs::exists(chromedriver))
            GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps.sh)";
        ServerProcessFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        fs::copy(QUILLO_APPWEB_PUBLIC_DIR, work() / "public", fs::copy_options::recursive);
    }
};

TEST_F(BrowserPage, ShowsTheLibrariesWithStylesScriptAndIcon)
{
    test::writeLibrary(libraries() / "first");
    test::writeLibrary(libraries() / "second");
    ServerProcess server(work(), log(), ServerProcess::Network::caller);
    ASSERT_TRUE(server.waitForLog("Web interface: http://")) << readFile(log());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";

    Browser browser(work() / "chromedriver.log");
    ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
    browser.open(url);

    // The file counts arrive through the live library list, without a reload.
    const std::string rows = "return Array.from(document.querySelectorAll('tbody.component-library-list tr'))"
                             ".map(r => Array.from(r.cells).map(c => c.textContent));";
    json cells;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            cells = browser.script(rows);
            return cells.size() == 2 && cells[0][2] == "2" && cells[1][2] == "2";
        },
        std::chrono::seconds(60)))
        << cells.dump() << "\n"
        << readFile(log());
    EXPECT_EQ(browser.script("return document.title;"), "Quillo Server");
    EXPECT_EQ(browser.script("return document.querySelector('h1').textContent;"), "Quillo Server");
    // The style sheet is applied, the script and the icon were served.
    EXPECT_EQ(browser.script("return getComputedStyle(document.body).backgroundColor;"), "rgb(244, 245, 247)");
    json statuses = browser.script("return performance.getEntriesByType('resource')"
                                   ".map(e => [new URL(e.name).pathname, e.responseStatus]);");
    EXPECT_NE(statuses.dump().find(R"(["/styles/default.css",200])"), std::string::npos) << statuses.dump();
    EXPECT_NE(statuses.dump().find(R"(["/scripts/reactive.js",200])"), std::string::npos) << statuses.dump();
    EXPECT_EQ(browser.script("const r = new XMLHttpRequest();"
                             "r.open('GET', document.querySelector('link[rel=\"shortcut icon\"]').href, false);"
                             "r.send(); return r.status + ' ' + r.getResponseHeader('Content-Type');"),
              "200 image/png");
    // The page holds every component from its first byte on; reported, not checked.
    std::cout << "Page load, first byte of GET / to DOMContentLoaded end: "
              << browser.script("const n = performance.getEntriesByType('navigation')[0];"
                                "return n.domContentLoadedEventEnd - n.responseStart;")
              << " ms\n";
    const std::string console = browser.consoleLog().dump();
    EXPECT_EQ(console.find("404"), std::string::npos) << console;

    const fs::path artefacts = QUILLO_TEST_ARTEFACT_DIR;
    fs::create_directories(artefacts);
    std::ofstream(artefacts / "web-page.png", std::ios::binary) << base64Decode(browser.screenshot());
    std::cout << "Screenshot: " << (artefacts / "web-page.png").string() << "\n";

    // Another site reaching this server by name gets no page, and its page cannot open the WebSocket.
    const std::string port = std::to_string(server.port());
    browser.open("http://evil.example:" + port + "/");
    EXPECT_NE(browser.script("return document.body.innerText;").dump().find("only accepted"), std::string::npos);
    const std::string openSocket = "const done = arguments[arguments.length - 1];"
                                   "const socket = new WebSocket('ws://127.0.0.1:" + port + "/ws');"
                                   "socket.onopen = () => done('opened'); socket.onerror = () => done('refused');";
    EXPECT_EQ(browser.asyncScript(openSocket), "refused");
    // The page's own origin opens it.
    browser.open(url);
    EXPECT_EQ(browser.asyncScript(openSocket), "opened");

    EXPECT_EQ(server.terminate(), 0) << readFile(log());
    const std::string text = readFile(log());
    const auto exited = text.find("Event loop has exited. Shutting down...");
    const auto disposed = text.find("Local libraries dispose complete.");
    const auto stopped = text.find("Web interface stopped listening.");
    ASSERT_NE(exited, std::string::npos) << text;
    EXPECT_LT(exited, disposed) << text;
    EXPECT_LT(disposed, stopped) << text;
    EXPECT_EQ(test::errorLines(text), "") << text;
}

// Polls as a task, so that the loop serves the browser meanwhile.
bool pollUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        sleep(std::chrono::milliseconds(50));
    }
    return true;
}

// The prompts answered in the browser: the page's script follows the
// pairing component live and its buttons reach the question shown.
TEST_F(BrowserPage, PromptsAreAnsweredOnThePage)
{
    test::runInLoop([&] {
        web::WebPairingUI pairingUI({});
        web::WebFrontend frontend(web::WebFrontend::Model{{}, nullptr, {}, nullptr, &pairingUI,
                                                          [&] { pairingUI.acceptRequest(); },
                                                          [&] { pairingUI.declineRequest(); }});
        web::StaticFiles files(work() / "public");
        HttpRouter router;
        frontend.addRoutes(router);
        files.addRoute(router);
        HttpServer server(router, nullptr);
        server.setRequestCheck([](const HttpRequest& request) { web::checkBrowserRequest(request, true); });
        server.listen({"127.0.0.1", 0});

        Browser browser(work() / "chromedriver.log");
        ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
        browser.open("http://127.0.0.1:" + std::to_string(server.localAddress().port) + "/");
        const std::string prompt = "return document.querySelector('.component-pairing-request').innerText;";
        EXPECT_EQ(browser.script(prompt), "");
        // Subscribed once the script's socket is up.
        ASSERT_TRUE(pollUntil([&] { return frontend.subscriberCount("pairing-request") == 1; }));

        HostInfo phone;
        phone.name = "Phone <Anna>";
        std::optional<bool> accepted;
        Task asking = runTask([&] { accepted = pairingUI.showPairingRequest({}, phone, {}); });
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt).dump().find("Phone <Anna>") != std::string::npos; }));
        const fs::path artefacts = QUILLO_TEST_ARTEFACT_DIR;
        fs::create_directories(artefacts);
        std::ofstream(artefacts / "web-page-prompt.png", std::ios::binary) << base64Decode(browser.screenshot());
        browser.click(".event-accept-pairing-request");
        ASSERT_TRUE(pollUntil([&] { return accepted.has_value(); }));
        EXPECT_EQ(accepted, true);
        asking.join();

        Task code = runTask([&] { pairingUI.showPairingCode("482913", {}, phone); });
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt).dump().find("482913") != std::string::npos; }));
        EXPECT_EQ(browser.script("return document.querySelectorAll('.event-accept-pairing-request').length;"), 0);
        pairingUI.finishPairing({});
        code.join();
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt) == ""; }));

        PairedDevice desk;
        desk.name = "Desk";
        std::optional<bool> invitation;
        Task inviting = runTask([&] { invitation = pairingUI.showInvitation({}, "Trips", desk); });
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt).dump().find("Accept Invitation") != std::string::npos; }));
        browser.click(".event-decline-pairing-request");
        ASSERT_TRUE(pollUntil([&] { return invitation.has_value(); }));
        EXPECT_EQ(invitation, false);
        inviting.join();
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt) == ""; }));

        server.shutdown();
        frontend.shutdown();
    });
}

// With 100 libraries and 1,000 devices: the page is whole from its first
// byte on, so the figure runs to the end of DOMContentLoaded. Reported only.
TEST_F(BrowserPage, LoadTimeWithManyRows)
{
    test::runInLoop([&] {
        std::vector<std::shared_ptr<LibraryInfo>> libraries;
        for (int i = 0; i < 100; ++i) {
            auto library = std::make_shared<LibraryInfo>();
            library->name = "Library " + std::to_string(i);
            library->numberOfImages = 1000 + i;
            library->size = std::int64_t(1) << 30;
            libraries.push_back(library);
        }
        std::vector<registry::SyncDeviceInfo> devices(1000);
        for (std::size_t i = 0; i < devices.size(); ++i)
            devices[i].name = "Device " + std::to_string(i);
        web::WebPairingUI pairingUI({});
        web::WebFrontend frontend(web::WebFrontend::Model{
            [&] { return libraries; }, nullptr, [&] { return devices; }, nullptr, &pairingUI, {}, {}});
        web::StaticFiles files(work() / "public");
        HttpRouter router;
        frontend.addRoutes(router);
        files.addRoute(router);
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});

        Browser browser(work() / "chromedriver.log");
        ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
        const std::string url = "http://127.0.0.1:" + std::to_string(server.localAddress().port) + "/";
        std::vector<double> times;
        for (int run = 0; run < 5; ++run) {
            browser.open(url);
            EXPECT_EQ(browser.script("return document.querySelectorAll('tbody.component-device-list tr').length;"),
                      1000);
            times.push_back(browser.script("const n = performance.getEntriesByType('navigation')[0];"
                                           "return n.domContentLoadedEventEnd - n.responseStart;")
                                .get<double>());
        }
        std::sort(times.begin(), times.end());
        std::cout << "Page load with 100 libraries and 1,000 devices, first byte of GET / to DOMContentLoaded end, "
                  << "median of 5: " << times[2] << " ms\n";
        server.shutdown();
        frontend.shutdown();
    });
}

} // namespace
} // namespace quillo
