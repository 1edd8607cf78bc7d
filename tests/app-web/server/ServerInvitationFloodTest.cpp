// The real server against a paired device that invites it over and over,
// in mount and network namespaces made for the test (QUILLO_INVITE_FLOOD_NETNS,
// with QUILLO_PEER_BINARY naming the test peer; elsewhere it is skipped).
// The device calls "/libraries/invite" many times a second for 20 s over a
// kept-alive connection, with a 100 KB library name. Meanwhile the person
// declines its invitation on the page and accepts another device's, whose
// library is then cloned; the page and a paired device's call are answered,
// the server's descriptors stay below a quarter of its limit, and its log
// stays small. Once with a device that answers the server's calls back, once
// with one that finishes TLS with its key and then never answers.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app-web/server/InvitationFlood.h"
#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/NamespacedServer.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::serverinvitationflood_test {

using namespace std::chrono_literals;
using loadtest::Clock;
using loadtest::InvitingDevice;
using loadtest::LoadTestPeer;
using loadtest::PageSocket;

constexpr std::size_t MiB = std::size_t(1) << 20;

// A device's HTTPS port taken over by a listener that finishes TLS with the
// device's certificate and key, then never reads nor answers. It holds at
// most 2,048 connections; the count of all it accepted is kept.
class SilentDevice {
public:
    SilentDevice(const std::filesystem::path& identity, int port) : m_context(SSL_CTX_new(TLS_server_method()))
    {
        if (SSL_CTX_use_certificate_file(m_context, (identity / "cert.pem").c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_use_PrivateKey_file(m_context, (identity / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 512) != 0)
            return;
        m_listening = true;
        m_thread = std::thread([this] { run(); });
    }
    ~SilentDevice()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (auto& [fd, ssl] : m_held) {
            SSL_free(ssl);
            ::close(fd);
        }
        if (m_fd >= 0)
            ::close(m_fd);
        SSL_CTX_free(m_context);
    }

    bool listening() const { return m_listening; }
    int accepted() const { return m_accepted; }
    int handshakes() const { return m_handshakes; }

private:
    void run()
    {
        while (!m_stop) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++m_accepted;
            const timeval wait{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            SSL* ssl = SSL_new(m_context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1)
                ++m_handshakes;
            if (m_held.size() < 2048) {
                m_held.emplace_back(fd, ssl);
            } else {
                SSL_free(ssl);
                ::close(fd);
            }
        }
    }

    SSL_CTX* m_context;
    int m_fd = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_handshakes{0};
    std::vector<std::pair<int, SSL*>> m_held;
    std::thread m_thread;
};

// The next prompt whose content holds the text, before the deadline; empty
// when none. The server sends a long message in frames of its own, which are
// joined here.
std::string promptHolding(PageSocket& page, const std::string& text, Clock::time_point deadline)
{
    std::string joined;
    while (Clock::now() < deadline) {
        auto frame = page.read(1s);
        if (!frame)
            continue;
        if (frame->starts_with("{\"") || joined.size() + frame->size() > 4 * MiB)
            joined.clear();
        joined += *frame;
        const nlohmann::json update = nlohmann::json::parse(joined, nullptr, false);
        if (update.is_discarded())
            continue;
        joined.clear();
        if (!update.is_object() || update.value("component", "") != "pairing-request")
            continue;
        const std::string content = update.value("content", "");
        if (content.find(text) != std::string::npos)
            return content;
    }
    return {};
}

// The question number a prompt's buttons answer; empty when none.
std::string questionOf(const std::string& prompt)
{
    const std::string attribute = "data-question=\"";
    const auto at = prompt.find(attribute);
    if (at == std::string::npos)
        return {};
    const auto begin = at + attribute.size();
    return prompt.substr(begin, prompt.find('"', begin) - begin);
}

class ServerInvitationFlood : public test::NamespacedServerFixture {
protected:
    void SetUp() override
    {
        setUpInNamespaces({"QUILLO_INVITE_FLOOD_NETNS", "ServerInvitationFlood"});
    }
};

TEST_F(ServerInvitationFlood, ADeviceInvitingOverAndOverLeavesThePersonTheirAnswersAndTheServerItsDescriptors)
{
    struct Case {
        const char* name;
        int perSecond;
        bool answersCallbacks;
    };
    const Case cases[] = {
        {"a device that answers the server's calls", 30, true},
        {"a device that never answers them", 90, false},
    };
    int start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++start;
        const std::filesystem::path work = this->work() / ("case-" + std::to_string(start));
        for (const char* folder : {"etc", "etc-work", "home", "public"})
            std::filesystem::create_directories(work / folder);
        std::filesystem::copy(this->work() / "etc", work / "etc", std::filesystem::copy_options::recursive);
        // The server at the usual file limits (it raises the soft one to 4096).
        test::ServerProcess server(work, log(start), test::ServerProcess::Network::caller,
            test::ServerProcess::Start{.wrapper = "prlimit --nofile=1024:4096"});
        const int peerPort = test::peerPortOnceServing(server);
        ASSERT_NE(peerPort, 0) << server.log();
        const int pagePort = server.port();
        const std::string peerAddress = "127.0.0.1:" + std::to_string(peerPort);
        const char* peerBinary = std::getenv("QUILLO_PEER_BINARY");

        auto flooder = std::make_unique<LoadTestPeer>(peerBinary, work / "flooder", test::freePort());
        ASSERT_EQ(loadtest::pairThroughThePage(*flooder, pagePort, peerAddress), "") << server.log();
        const std::filesystem::path peerStart = work / "inviting-peer.sh";
        std::ofstream(peerStart) << "#!/bin/sh\nexec '" << peerBinary << "' --libraries '"
                                 << (work / "peer-libraries").string() << "' \"$@\"\n";
        std::filesystem::permissions(peerStart, std::filesystem::perms::owner_all);
        LoadTestPeer inviter(peerStart.string(), work / "inviter", test::freePort());
        ASSERT_EQ(loadtest::pairThroughThePage(inviter, pagePort, peerAddress), "") << server.log();
        std::filesystem::create_directories(work / "photos");
        std::ofstream(work / "photos" / "a.jpg", std::ios::binary) << "not much of a photo";
        const std::string holiday = "Holiday" + std::to_string(start);
        const auto created
            = inviter.call("POST", "/libraries", {{"name", holiday}, {"photos", (work / "photos").string()}});
        ASSERT_TRUE(created && created->contains("instance")) << (created ? created->dump() : "no answer");
        const auto paired = inviter.call("GET", "/paired");
        ASSERT_TRUE(paired && paired->size() == 1);
        const std::string serverID = (*paired)[0].value("id", "");

        std::unique_ptr<SilentDevice> silent;
        if (!c.answersCallbacks) {
            const auto self = flooder->call("GET", "/self");
            ASSERT_TRUE(self);
            const int httpsPort = self->value("httpsPort", 0);
            ASSERT_NE(httpsPort, 0);
            flooder.reset();
            silent = std::make_unique<SilentDevice>(work / "flooder" / "identity", httpsPort);
            ASSERT_TRUE(silent->listening());
        }

        auto page = std::make_unique<PageSocket>(pagePort);
        ASSERT_TRUE(page->open());
        page->send(R"({"command": "subscribe", "payload": "pairing-request"})");
        const std::string floodName = "Flood" + std::string(100 * 1024, 'f');
        InvitingDevice flood(work / "flooder" / "identity", peerPort, c.perSecond, 20s, floodName);
        ASSERT_TRUE(flood.usable());
        const auto before = loadtest::figuresOf(server.pid());
        const auto floodStart = Clock::now();
        flood.start();

        // The flood's invitation is shown; the other device invites; the person declines the flood's once.
        const std::string floodPrompt = promptHolding(*page, "Flood", Clock::now() + 10s);
        ASSERT_NE(floodPrompt, "") << server.log();
        const std::string floodQuestion = questionOf(floodPrompt);
        ASSERT_NE(floodQuestion, "");
        // Sent again while the device does not list the server as connected yet.
        const nlohmann::json invitation
            = {{"device", serverID}, {"instance", (*created)["instance"]}, {"name", holiday}};
        ASSERT_TRUE(test::waitUntil(
            [&] {
                inviter.post("/invite", invitation);
                std::this_thread::sleep_for(500ms);
                const auto state = inviter.call("GET", "/invite");
                return state && state->value("state", "") == "running" && state->value("stage", "") == "waiting";
            },
            30s))
            << inviter.call("GET", "/invite").value_or(nullptr).dump();
        page->send(R"({"command": "event", "payload": "decline-pairing-request:)" + floodQuestion + R"("})");
        const std::string holidayPrompt = promptHolding(*page, holiday, Clock::now() + 10s);
        EXPECT_NE(holidayPrompt, "") << "the Decline did not land, or the other device's invitation is not shown";
        // Accepted on its own number; the clone's catalog is saved while the flood goes on.
        if (const std::string holidayQuestion = questionOf(holidayPrompt); !holidayQuestion.empty()) {
            EXPECT_EQ(holidayPrompt.find("Flood"), std::string::npos);
            page->send(R"({"command": "event", "payload": "accept-pairing-request:)" + holidayQuestion + R"("})");
            EXPECT_TRUE(test::waitUntil(
                [&] {
                    const auto state = inviter.call("GET", "/invite");
                    return state && state->value("stage", "") == "accepted";
                },
                30s))
                << inviter.call("GET", "/invite").value_or(nullptr).dump();
            const auto catalog = libraries() / holiday / "Quillo Library File.quillonode";
            EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(catalog); }, 30s)) << server.log();
            EXPECT_TRUE(flood.running()) << "the flood ended before the clone";
        }

        // While it lasts: the page and the other device's call are answered, descriptors stay few.
        std::size_t mostDescriptors = 0;
        while (flood.running()) {
            const auto figures = loadtest::figuresOf(server.pid());
            mostDescriptors = std::max(mostDescriptors, figures.openDescriptors);
            EXPECT_LT(figures.openDescriptors, 1024u);
            const auto answer = loadtest::httpExchange(pagePort, "GET", "/", "", 5s);
            EXPECT_TRUE(answer && answer->starts_with("HTTP/1.1 200"));
            // The other device calls the server (a library peer names it by its id).
            const nlohmann::json statusCall = {{"device", serverID}, {"method", "status"}};
            const auto called = inviter.call("POST", "/call", statusCall, 5s);
            EXPECT_TRUE(called && called->value("ok", false) && called->value("result", nlohmann::json()) == "paired")
                << (called ? called->dump() : "no answer");
            std::this_thread::sleep_for(1s);
        }
        flood.stop();
        const auto after = loadtest::figuresOf(server.pid());
        const auto statuses = flood.statuses();
        std::cout << c.name << ": " << flood.sent() << " invitations in "
                  << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - floodStart).count() << " s;";
        for (const auto& [status, count] : statuses)
            std::cout << " " << status << ": " << count;
        std::cout << "; most descriptors " << mostDescriptors << " (before " << before.openDescriptors << ")";
        if (silent)
            std::cout << "; the silent device accepted " << silent->accepted() << " connections";
        std::cout << "\n";
        EXPECT_GT(statuses.count(409) + statuses.count(429), 0u) << "the repeats were not refused";
        if (silent) {
            EXPECT_LE(silent->accepted(), 8) << "connections to the device that never answers";
        }
        EXPECT_LT(after.residentBytes, before.residentBytes + 64 * MiB);
        // A few lines about the flood, not one per invitation.
        const std::string serverLog = server.log();
        EXPECT_LT(serverLog.size(), 1 * MiB);
        EXPECT_LT(test::countOf(serverLog, "Recived request showInvitation"), 10u);
        EXPECT_EQ(test::countOf(serverLog, "Too many open files"), 0u);
        page.reset();
        EXPECT_TRUE(server.running());
        EXPECT_EQ(server.terminate(), 0);
    }
}

} // namespace quillo::serverinvitationflood_test
