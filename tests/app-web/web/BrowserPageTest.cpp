// The page in headless Chromium, driven through WebDriver, against the real
// server binary. CTest runs these inside a network namespace made for them
// (QUILLO_BROWSER_NETNS), shared by the browser and the server; elsewhere
// they are skipped.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app-web/web/BrowserRequestCheck.h"
#include "app-web/web/HostCheck.h"
#include "app-web/web/WebInterfaceServer.h"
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
#include "tests/support/TestNetworkNamespace.h"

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

// The fixture gives each test a work folder with its own copy of the page's public files, and
// skips the test where the namespace or the browser is lacking. The servers started by the tests
// and the browser meet on addresses of one network namespace.
class BrowserPage : public test::ServerProcessFixture {
protected:
    // The cheap checks come before the base class sets anything up. A skip here also keeps the
    // test's body from running.
    void SetUp() override
    {
        // Only the variable's presence counts, so an empty value lets the tests run too.
        if (!std::getenv("QUILLO_BROWSER_NETNS"))
            GTEST_SKIP() << "runs as the CTest test WebPageInBrowser, in a network namespace of its own";
        if (!fs::exists(chromium) || !fs::exists(chromedriver))
            GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps.sh)";
        ServerProcessFixture::SetUp();
        // The base SetUp may skip as well, but its skip returns only from the base's own function.
        // Without this check the steps below would still run.
        if (IsSkipped())
            return;
        ASSERT_EQ(std::system("ip link set lo up"), 0);
        // The recursive option is needed because the styles and scripts lie in subfolders; a plain
        // copy of a folder takes only the files directly in it.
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
    // A fatal assertion inside a called function ends only that function. The macro ends the test
    // as well, so nothing goes on with a browser that did not start.
    ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
    browser.open(url);

    // The file counts arrive through the live library list, without a reload.
    const std::string rows = "return Array.from(document.querySelectorAll('tbody.component-library-list tr'))"
                             ".map(r => Array.from(r.cells).map(c => c.textContent));";
    // Declared outside the polling lambda so that the failure message can show the rows of the
    // last look.
    json cells;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            // The script answers a list of rows, each a list of cell texts, so the counts are
            // compared as the text "2" and not as numbers. The size is checked first so that no
            // missing row is indexed; with two rows of which one has no count yet, the third cells
            // differ from "2" and the polling goes on.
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
    // Each loaded resource becomes a pair of path and status. dump() writes JSON without spaces,
    // which is why the searched texts below have none after the comma either.
    json statuses = browser.script("return performance.getEntriesByType('resource')"
                                   ".map(e => [new URL(e.name).pathname, e.responseStatus]);");
    EXPECT_NE(statuses.dump().find(R"(["/styles/default.css",200])"), std::string::npos) << statuses.dump();
    EXPECT_NE(statuses.dump().find(R"(["/scripts/reactive.js",200])"), std::string::npos) << statuses.dump();
    // The request is synchronous (the last argument of open is false), so one script call can send
    // it and return both the status and the content type. The address is taken from the page's own
    // icon link.
    EXPECT_EQ(browser.script("const r = new XMLHttpRequest();"
                             "r.open('GET', document.querySelector('link[rel=\"shortcut icon\"]').href, false);"
                             "r.send(); return r.status + ' ' + r.getResponseHeader('Content-Type');"),
              "200 image/png");
    // The page holds every component from its first byte on; reported, not checked.
    std::cout << "Page load, first byte of GET / to DOMContentLoaded end: "
              << browser.script("const n = performance.getEntriesByType('navigation')[0];"
                                "return n.domContentLoadedEventEnd - n.responseStart;")
              << " ms\n";
    // Read before the refused visits further down, so that it covers the loading of the page
    // itself.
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
    // WebDriver passes an asynchronous script a callback as its last argument, and the call ends
    // when the script invokes it. The same text is run from two pages: the socket's address, and
    // so its Host header, stays the same, and only the Origin the browser sends differs. That
    // difference alone has to turn "refused" into "opened".
    const std::string openSocket = "const done = arguments[arguments.length - 1];"
                                   "const socket = new WebSocket('ws://127.0.0.1:" + port + "/ws');"
                                   "socket.onopen = () => done('opened'); socket.onerror = () => done('refused');";
    EXPECT_EQ(browser.asyncScript(openSocket), "refused");
    // The page's own origin opens it.
    browser.open(url);
    EXPECT_EQ(browser.asyncScript(openSocket), "opened");

    EXPECT_EQ(server.terminate(), 0) << readFile(log());
    // Read after terminate() has waited for the exit, so the log is complete. Positions in this
    // one text then stand for order in time: the loop ends, the libraries are disposed of, and the
    // web interface stops listening last.
    const std::string text = readFile(log());
    const auto exited = text.find("Event loop has exited. Shutting down...");
    const auto disposed = text.find("Local libraries dispose complete.");
    const auto stopped = text.find("Web interface stopped listening.");
    ASSERT_NE(exited, std::string::npos) << text;
    EXPECT_LT(exited, disposed) << text;
    EXPECT_LT(disposed, stopped) << text;
    EXPECT_EQ(test::errorLines(text), "") << text;
}

// A page of another origin (served by a plain file server on another port)
// frames the page: the browser refuses to show it.
TEST_F(BrowserPage, AnotherOriginCannotFrameThePage)
{
    ServerProcess server(work(), log(), ServerProcess::Network::caller);
    ASSERT_TRUE(server.waitForLog("Web interface: http://")) << readFile(log());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    fs::create_directories(work() / "other-site");
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the file server starts.
    std::ofstream(work() / "other-site" / "frame.html")
        << "<!DOCTYPE html><html><body><iframe src=\"" << url << "\" width=\"800\" height=\"400\"></iframe></body></html>";
    const std::string otherPort = std::to_string(test::freePort());
    const std::string directory = (work() / "other-site").string();
    // The array holds pointers into directory and otherPort, which therefore have to live until
    // the process is spawned. The closing nullptr marks the end of the arguments.
    const char* argv[] = {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", directory.c_str(),
                          otherPort.c_str(), nullptr};
    pid_t otherSite = -1;
    // posix_spawnp returns the error number itself, with 0 for success, and does not report
    // through errno.
    ASSERT_EQ(::posix_spawnp(&otherSite, "python3", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Ends the file server however the test is left, a failed assertion included, and waits for it
    // so that no zombie remains. It is made only after the spawn succeeded, since kill() with the
    // initial pid of -1 would signal every process the test may signal. Being declared before the
    // browser, it is destroyed after it.
    struct Stop {
        pid_t pid;
        ~Stop()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stopOtherSite{otherSite};

    Browser browser(work() / "chromedriver.log");
    ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
    const std::string framing = "http://localhost:" + otherPort + "/frame.html";
    // The file server may not be listening yet just after its start. The page is therefore opened
    // again on each look until it has its iframe; an error page of the browser has none and counts
    // 0.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            browser.open(framing);
            return browser.script("return document.querySelectorAll('iframe').length;") == 1;
        },
        std::chrono::seconds(30)));
    // The frame's document once it has one: the page, or the browser's error page.
    json inFrame;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            // Scripts run in the frame that was switched to last, and frame(0) is looked up from
            // there. The switch back to the parent has to follow in the same round, or the next
            // one would look for a frame inside the frame, and the later checks would run there as
            // well.
            browser.frame(0);
            inFrame = browser.script("return [location.href, document.readyState, "
                                     "document.querySelectorAll('.component-pairing-request, button').length];");
            browser.parentFrame();
            // A new iframe first holds about:blank, which can already be "complete". Both
            // conditions are needed to wait for the document that replaces it.
            return inFrame[0] != "about:blank" && inFrame[1] == "complete";
        },
        std::chrono::seconds(30)))
        << inFrame.dump();
    EXPECT_NE(inFrame[0], url) << inFrame.dump();
    EXPECT_EQ(inFrame[2], 0) << inFrame.dump();
    const std::string console = browser.consoleLog().dump();
    // The browser names the violated directive in its console message. This ties the empty frame
    // to the page's framing policy; a frame that failed to load for another reason would pass the
    // two checks above.
    EXPECT_NE(console.find("frame-ancestors"), std::string::npos) << console;
    EXPECT_EQ(server.terminate(), 0) << readFile(log());
}

// A site whose name is made to lead to the server's address (DNS
// rebinding, here a hosts entry) can neither read the page nor open its
// WebSocket, on a loopback and on a non-loopback bind address; the page's
// own address works on both.
TEST_F(BrowserPage, ARebindingSiteCanNeitherReadThePageNorOpenTheSocket)
{
    // An address is added to the loopback link and a hosts entry mounted only in namespaces of the test's own.
    if (!test::inTestNetworkNamespace())
        GTEST_SKIP() << "not in a network namespace of its own";
    std::error_code error;
    // The link's text names the namespace, so equal texts mean the same one. The comparison with
    // process 1 comes before the mount below, which would otherwise change /etc/hosts for the
    // whole machine.
    const fs::path ownMounts = fs::read_symlink("/proc/self/ns/mnt", error);
    ASSERT_FALSE(error);
    ASSERT_NE(ownMounts, fs::read_symlink("/proc/1/ns/mnt", error)) << "not in a mount namespace of its own";
    // Answers just the HTTP status as text, for example "403"; curl prints "000" when it got no
    // response, and the text is empty when the pipe cannot be opened. The arguments pass through a
    // shell, so headers with spaces have to be quoted by the caller.
    const auto curlStatus = [](const std::string& arguments) {
        std::string output;
        if (FILE* pipe = ::popen(("curl -s -o /dev/null -w '%{http_code}' " + arguments).c_str(), "r")) {
            char buffer[64];
            for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                output.append(buffer, read);
            ::pclose(pipe);
        }
        return output;
    };
    // Adding the address fails when it is already there, and that failure is ignored. The status
    // of the whole line is that of the final grep, which asks only whether the address is present
    // now.
    ASSERT_EQ(std::system("ip addr add 10.78.0.1/32 dev lo 2>/dev/null; ip addr show dev lo | grep -q 10.78.0.1"), 0);
    // This file takes the place of the whole hosts file, so localhost has to be listed again. Each
    // rebound name leads to the address that one of the cases below binds to.
    std::ofstream(work() / "hosts") << "127.0.0.1 localhost\n127.0.0.1 rebound-loopback.example\n"
                                       "10.78.0.1 rebound-network.example\n";
    // Server, curl and browser are started later and inherit this mount namespace, so they all see
    // the new file. The test does not unmount it; it lasts as long as the namespace.
    ASSERT_EQ(std::system(("mount --bind '" + (work() / "hosts").string() + "' /etc/hosts").c_str()), 0);
    // A name the settings list is served as well.
    std::ofstream(work() / "etc/quillo/quillo-web.settings")
        << "{\"global\": {\"librariesPath\": \"" << libraries().string() << "\", \"globalCachePath\": \""
        << (work() / "cache").string() << "\", \"jitCachePath\": \"" << (work() / "jitcache").string()
        << "\", \"allowedHosts\": [\"photos.example\"]}}\n";
    // One bind address with the name that leads to it. The start number picks a log file per case,
    // so that the second server's log is kept apart from the first's.
    struct Case {
        const char* bind;
        const char* rebound;
        int start;
    };
    for (const Case c :
         {Case{"127.0.0.1", "rebound-loopback.example", 1}, Case{"10.78.0.1", "rebound-network.example", 2}}) {
        SCOPED_TRACE(c.bind);
        ServerProcess server(work(), log(c.start), ServerProcess::Network::caller, c.bind);
        ASSERT_TRUE(server.waitForLog("Web interface: http://")) << readFile(log(c.start));
        const std::string port = std::to_string(server.port());
        const std::string own = "http://" + std::string(c.bind) + ":" + port;
        const std::string rebound = "http://" + std::string(c.rebound) + ":" + port;
        // Only the bind address that other machines could reach has to leave this notice in the
        // log.
        if (std::string(c.bind) != "127.0.0.1") {
            EXPECT_NE(server.log().find("can read the page"), std::string::npos) << server.log();
        }

        // Another name in the Host header gets 403 on "/" and "/ws" alike.
        const std::string evil = "-H 'Host: evil.example:" + port + "' ";
        // The full set of handshake headers, so that the 403 on /ws answers the Host header and
        // not an incomplete upgrade. The trailing space separates these options from the address
        // appended next.
        const std::string upgrade = "-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' "
                                    "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' ";
        EXPECT_EQ(curlStatus(evil + own + "/"), "403");
        EXPECT_EQ(curlStatus(evil + upgrade + own + "/ws"), "403");
        EXPECT_EQ(curlStatus(own + "/"), "200");
        // The settings list the name without a port while the header carries one, so this also
        // shows that the port does not keep a listed name from matching.
        EXPECT_EQ(curlStatus("-H 'Host: photos.example:" + port + "' " + own + "/"), "200");

        Browser browser(work() / "chromedriver.log");
        ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
        const auto openSocket = [&](const std::string& origin) {
            return browser.asyncScript("const done = arguments[arguments.length - 1];"
                                       "const socket = new WebSocket('ws://" + origin.substr(7) + "/ws');"
                                       "socket.onopen = () => done('opened'); socket.onerror = () => done('refused');");
        };
        browser.open(own + "/");
        EXPECT_EQ(browser.script("return document.title;"), "Quillo Server");
        EXPECT_EQ(openSocket(own), "opened");

        // The rebound name reaches this server, which refuses it.
        browser.open(rebound + "/");
        EXPECT_NE(browser.script("return document.body.innerText;").dump().find("only accepted"), std::string::npos)
            << browser.script("return document.body.innerText;").dump();
        // For the browser this is a request within one origin, so the script may read the answer
        // and only the server can withhold the page. The result joins the status with whether the
        // body contains the page's title, hence "403 false".
        EXPECT_EQ(browser.asyncScript("const done = arguments[arguments.length - 1];"
                                      "fetch('/').then(r => r.text().then(t => done(r.status + ' ' + "
                                      "t.includes('Quillo Server')))).catch(e => done('failed'));"),
                  "403 false");
        // Two different cases from the same page: here Host and Origin both carry the rebound
        // name, and in the next line the Host is the server's own address while the Origin is
        // still foreign.
        EXPECT_EQ(openSocket(rebound), "refused");
        EXPECT_EQ(openSocket(own), "refused");
        EXPECT_EQ(server.terminate(), 0) << server.log();
    }
}

// Polls as a task, so that the loop serves the browser meanwhile.
bool pollUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    // The steady clock is not moved by changes of the system time. The condition is tried before
    // the time is looked at, so it is tried at least once, and a wait can last longer than the
    // timeout by one pause and one look.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // The server under test runs on the same loop. A pause that blocked the thread would also
        // stop the answers the condition is waiting for.
        sleep(std::chrono::milliseconds(50));
    }
    return true;
}

// The page of a pairing UI alone, served in this process on loopback; made
// and ended inside a loop.
struct PromptPage {
    explicit PromptPage(const fs::path& publicFolder) : files(publicFolder)
    {
        frontend.addRoutes(router);
        files.addRoute(router);
        // Set before listen(), so that the check applies from the first connection on.
        server.setRequestCheck(web::webInterfaceRequestCheck(web::AllowedHosts("127.0.0.1", "127.0.0.1", {}, {})));
        // Port 0 lets the system choose a free port; url() reads the chosen one back from the
        // server.
        server.listen({"127.0.0.1", 0});
    }
    ~PromptPage()
    {
        // The server goes first, so that no request is handed to a frontend that has already been
        // shut down.
        server.shutdown();
        frontend.shutdown();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.localAddress().port) + "/"; }

    // The order of the members matters: the frontend's model takes the address of pairingUI and
    // the server is built on router, so each is declared before its user and destroyed after it.
    web::WebPairingUI pairingUI{{}};
    // Both callbacks capture this, so the struct has to stay where it was made. They carry a click
    // on the page's buttons to the question that pairingUI is showing.
    web::WebFrontend frontend{web::WebFrontend::Model{{}, nullptr, {}, nullptr, &pairingUI,
                                                      [this] { pairingUI.acceptRequest(); },
                                                      [this] { pairingUI.declineRequest(); }}};
    web::StaticFiles files;
    HttpRouter router;
    HttpServer server{router, nullptr, web::webInterfaceServerOptions()};
};

// The prompts answered in the browser: the page's script follows the
// pairing component live and its buttons reach the question shown.
TEST_F(BrowserPage, PromptsAreAnsweredOnThePage)
{
    // Server, pairing UI and test code share this loop, which is why each question below is asked
    // in a task of its own. A failed ASSERT returns from the lambda, which here is the whole of
    // the test.
    test::runInLoop([&] {
        PromptPage page(work() / "public");
        web::WebPairingUI& pairingUI = page.pairingUI;
        web::WebFrontend& frontend = page.frontend;

        Browser browser(work() / "chromedriver.log");
        ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
        browser.open(page.url());
        const std::string prompt = "return document.querySelector('.component-pairing-request').innerText;";
        EXPECT_EQ(browser.script(prompt), "");
        // Subscribed once the script's socket is up.
        ASSERT_TRUE(pollUntil([&] { return frontend.subscriberCount("pairing-request") == 1; }));

        HostInfo phone;
        // The angle brackets test the escaping: inserted as plain HTML, "<Anna>" would be read as
        // a tag and be missing from the text the prompt script returns.
        phone.name = "Phone <Anna>";
        // Empty while the question is open, then true or false. The test can thus tell "not
        // answered yet" from "declined".
        std::optional<bool> accepted;
        // The call returns only once the question is answered, so it runs beside the test. The
        // task writes to accepted and reads phone by reference, so it has to be joined before they
        // go.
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
        // A shown code is to be typed in on the other device, so there is nothing to accept on the
        // page.
        EXPECT_EQ(browser.script("return document.querySelectorAll('.event-accept-pairing-request').length;"), 0);
        // Nobody clicks in this step: this call ends the display, and so it has to come before the
        // join.
        pairingUI.finishPairing({});
        code.join();
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt) == ""; }));

        PairedDevice desk;
        desk.name = "Desk";
        std::optional<bool> invitation;
        Task inviting = runTask([&] { invitation = pairingUI.showInvitation({}, "Trips", desk); });
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt).dump().find("Accept Invitation") != std::string::npos; }));
        browser.click(".event-decline-pairing-request");
        // Waiting for a value first keeps the next line from taking an unanswered invitation for a
        // declined one.
        ASSERT_TRUE(pollUntil([&] { return invitation.has_value(); }));
        EXPECT_EQ(invitation, false);
        inviting.join();
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt) == ""; }));
    });
}

// At 800 px a question's device key, one long word, breaks inside the
// banner instead of running past its edge, in each of the banner's states.
TEST_F(BrowserPage, TheDeviceKeyStaysInsideTheBannerOfANarrowWindow)
{
    test::runInLoop([&] {
        PromptPage page(work() / "public");
        web::WebPairingUI& pairingUI = page.pairingUI;
        web::WebFrontend& frontend = page.frontend;

        Browser browser(work() / "chromedriver.log");
        ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
        // Set before the page is opened, so that it is laid out at the narrow width from the
        // start.
        browser.windowSize(800, 700);
        // A loaded machine may apply the new size a moment later.
        ASSERT_TRUE(pollUntil([&] { return browser.script("return window.innerWidth;").get<int>() <= 800; }))
            << browser.script("return window.innerWidth;").get<int>();
        browser.open(page.url());
        ASSERT_TRUE(pollUntil([&] { return frontend.subscriberCount("pairing-request") == 1; }));

        HostInfo phone;
        phone.name = "Phone";
        KeyHash key{};
        // Fills the key with distinct values: the first bytes are A0, A1 and A2.
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(0xA0 + i);
        // How far the key reaches past the banner's inner edges, in pixels (0 when inside).
        const std::string overflow = R"(
            const banner = document.querySelector('.component-pairing-request');
            const key = banner && banner.querySelector('.key-hash');
            if (!key) return -1;
            const box = banner.getBoundingClientRect();
            const inner = box.right - parseFloat(getComputedStyle(banner).paddingRight);
            let right = 0;
            for (const line of key.getClientRects()) right = Math.max(right, line.right);
            return Math.max(0, Math.ceil(right - inner),
                            document.documentElement.scrollWidth - document.documentElement.clientWidth);)";
        // The script answers -1 while no key is on the page, so any figure from 0 up means that a
        // key is shown, whether it fits or not.
        const auto keyShown = [&] { return browser.script(overflow).get<double>() >= 0; };
        const std::string prompt = "return document.querySelector('.component-pairing-request').innerText;";
        const fs::path artefacts = QUILLO_TEST_ARTEFACT_DIR;
        fs::create_directories(artefacts);

        Task asking = runTask([&] { pairingUI.showPairingRequest({}, phone, key); });
        ASSERT_TRUE(pollUntil(keyShown));
        std::ofstream(artefacts / "web-page-800px-key.png", std::ios::binary) << base64Decode(browser.screenshot());
        // The figure is the larger of two: how far the key's widest line passes the banner's
        // padding, and how far the whole page scrolls sideways. With an inner edge at 784 and a
        // line ending at 790.2 it is 7, rounded up; a key broken into lines within the edge gives
        // 0.
        EXPECT_EQ(browser.script(overflow).get<double>(), 0) << "pairing request";
        browser.click(".event-accept-pairing-request");
        asking.join();

        // The code takes the request's place, with its key.
        Task code = runTask([&] { pairingUI.showPairingCode("482913", {}, phone); });
        // Waits for the code's text and not for a key, because the key of the request just
        // answered would satisfy keyShown too early.
        ASSERT_TRUE(pollUntil([&] { return browser.script(prompt).dump().find("482913") != std::string::npos; }));
        EXPECT_EQ(browser.script(overflow).get<double>(), 0) << "pairing code";
        pairingUI.finishPairing({});
        code.join();
        // The banner has to lose this key first, or the wait for the invitation's key would end at
        // once on the old one.
        ASSERT_TRUE(pollUntil([&] { return !keyShown(); }));

        PairedDevice desk;
        desk.name = "Desk";
        desk.theirKey = key;
        Task inviting = runTask([&] { pairingUI.showInvitation({}, "Trips", desk); });
        ASSERT_TRUE(pollUntil(keyShown));
        EXPECT_EQ(browser.script(overflow).get<double>(), 0) << "invitation";
        browser.click(".event-decline-pairing-request");
        inviting.join();
    });
}

// The page's socket closed to make room (eight more sockets of its address
// opened by the page itself): the page says so and neither reconnects nor
// reloads by itself; a click brings it back, reloaded and live.
TEST_F(BrowserPage, ASocketClosedToMakeRoomWaitsForAClick)
{
    test::runInLoop([&] {
        PromptPage page(work() / "public");
        web::WebFrontend& frontend = page.frontend;
        Browser browser(work() / "chromedriver.log");
        ASSERT_NO_FATAL_FAILURE(browser.start()) << readFile(work() / "chromedriver.log");
        browser.open(page.url());
        ASSERT_TRUE(pollUntil([&] { return frontend.subscriberCount("pairing-request") == 1; }));
        // A property of window lasts as long as its document, so this mark is gone after any
        // reload. The checks below use it to tell the same page from a reloaded one.
        browser.script("window.sameDocument = true;");

        const std::string port = std::to_string(page.server.localAddress().port);
        // The script reports "opened" when the eighth socket is up, and "refused" at the first
        // error. Keeping the sockets in window.others lets later scripts count and close them.
        EXPECT_EQ(browser.asyncScript("const done = arguments[arguments.length - 1];"
                                      "window.others = []; let opened = 0;"
                                      "for (let i = 0; i < 8; ++i) {"
                                      "  const socket = new WebSocket('ws://127.0.0.1:" + port + "/ws');"
                                      "  socket.onopen = () => { if (++opened === 8) done('opened'); };"
                                      "  socket.onerror = () => done('refused');"
                                      "  window.others.push(socket);"
                                      "}"),
                  "opened");
        const std::string notice = "const notice = document.querySelector('.connection-closed');"
                                   "return notice ? notice.textContent : '';";
        ASSERT_TRUE(pollUntil([&] { return browser.script(notice) != ""; }));
        EXPECT_NE(browser.script(notice).get<std::string>().find("Click anywhere or reload the page"),
                  std::string::npos);
        // The subscription ended along with the page's socket, so the count also shows whether the
        // page has connected again.
        EXPECT_EQ(frontend.subscriberCount("pairing-request"), 0u);
        // Four times the script's first retry delay: no socket and no reload came.
        sleep(std::chrono::seconds(2));
        EXPECT_EQ(browser.script("return window.sameDocument === true;"), true);
        EXPECT_EQ(frontend.subscriberCount("pairing-request"), 0u);
        // All eight later sockets are still open, so the one that was closed is the page's first.
        EXPECT_EQ(browser.script("return window.others.filter(s => s.readyState === WebSocket.OPEN).length;"), 8);

        // Closed before the click, so that their places are free when the page connects again.
        browser.script("window.others.forEach(s => s.close());");
        browser.click(".connection-closed");
        // On the reloaded document the mark is undefined. The subscription is awaited after that,
        // so that it belongs to the new document.
        ASSERT_TRUE(pollUntil([&] { return browser.script("return window.sameDocument === undefined;") == true; }));
        ASSERT_TRUE(pollUntil([&] { return frontend.subscriberCount("pairing-request") == 1; }));
        EXPECT_EQ(browser.script(notice), "");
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
        // The callbacks refer to the two local lists, which are declared earlier and so outlive
        // the frontend. The accept and decline actions stay empty because no question is asked
        // here.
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
            // Checked in every run, so that a time is measured on a page holding all its device
            // rows.
            EXPECT_EQ(browser.script("return document.querySelectorAll('tbody.component-device-list tr').length;"),
                      1000);
            // Both marks are milliseconds on the page's own clock. Starting at the first byte
            // leaves out connecting and the server's work before it answers.
            times.push_back(browser.script("const n = performance.getEntriesByType('navigation')[0];"
                                           "return n.domContentLoadedEventEnd - n.responseStart;")
                                .get<double>());
        }
        // After sorting, index 2 of the five values is the median: 9, 10, 11, 12 and 30 give 11,
        // so a single slow run does not move the result.
        std::sort(times.begin(), times.end());
        std::cout << "Page load with 100 libraries and 1,000 devices, first byte of GET / to DOMContentLoaded end, "
                  << "median of 5: " << times[2] << " ms\n";
        server.shutdown();
        frontend.shutdown();
    });
}

} // namespace
} // namespace quillo
