// The real server against strangers asking to pair, in mount and network
// namespaces made for the test (QUILLO_PAIRING_LOAD_NETNS, with
// QUILLO_PEER_BINARY naming the test peer; elsewhere it is skipped). Each
// stranger asks with a fresh key and certificate from a fresh loopback
// address every time, again at once when its request timed out and soon
// after a refusal, so that eight of them hold every pairing place. A test
// peer asking every 2 s is still shown on the page within 110 s, and
// pairs; and while eight strangers' questions wait, a paired test peer's
// library invitation is shown on the page.
#include <fcntl.h>
#include <poll.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "librarybase/pairing/PairingMessages.h"
#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/NamespacedServer.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::serverpairingload_test {

using namespace std::chrono_literals;
using loadtest::Clock;
using loadtest::LoadTestPeer;
using loadtest::PageSocket;

// Strangers asking to pair, each on a thread of its own, until stopped.
class PairingStrangers {
public:
    PairingStrangers(int port, int count, std::chrono::milliseconds retryAfterRefusal)
        : m_port(port), m_retry(retryAfterRefusal), m_context(SSL_CTX_new(TLS_client_method()))
    {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { ask(); });
    }
    ~PairingStrangers()
    {
        stop();
        SSL_CTX_free(m_context);
    }
    PairingStrangers(const PairingStrangers&) = delete;
    PairingStrangers& operator=(const PairingStrangers&) = delete;

    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        for (std::thread& thread : m_threads)
            if (thread.joinable())
                thread.join();
    }

    // Requests sent and not answered yet.
    int waiting() const { return m_waiting; }
    // "status: count" of the answers so far ("0" for none).
    std::string tally() const
    {
        const std::lock_guard lock(m_mutex);
        std::string text;
        for (const auto& [status, count] : m_answers)
            text += (text.empty() ? "" : ", ") + std::to_string(status) + ": " + std::to_string(count);
        return text;
    }

private:
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

    void ask()
    {
        for (;;) {
            const std::string from = "127.0.0." + std::to_string(2 + m_nextAddress++ % 250);
            const int status = askOnce(from);
            std::unique_lock lock(m_mutex);
            ++m_answers[status];
            if (m_stop)
                return;
            if (status != 403) // a time-out asks again at once
                m_stopped.wait_for(lock, m_retry, [this] { return m_stop; });
            if (m_stop)
                return;
        }
    }

    // The status of one request to pair; 0 when it got none.
    int askOnce(const std::string& from)
    {
        Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        Certificate certificate(X509_new(), X509_free);
        if (!key || !certificate)
            return 0;
        X509_set_version(certificate.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
        X509_set_pubkey(certificate.get(), key.get());
        X509_NAME* name = X509_get_subject_name(certificate.get());
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("stranger"), -1, -1, 0);
        X509_set_issuer_name(certificate.get(), name);
        if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
            return 0;

        HostInfo host{{}, 4443, "stranger", DeviceType::pc, {DeviceFeature::sync}};
        RAND_bytes(host.id.data(), static_cast<int>(host.id.size()));
        const std::string body = nlohmann::json{{"host", hostInfoToJson(host)}}.dump();
        const std::string request = "POST /pairing/request_pairing HTTP/1.1\r\nHost: peer\r\nContent-Type: "
                                    "application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;

        const int fd = loadtest::connectFrom(from, m_port);
        if (fd < 0)
            return 0;
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        SSL_use_certificate(ssl, certificate.get());
        SSL_use_PrivateKey(ssl, key.get());
        int status = 0;
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            ++m_waiting;
            status = statusOf(ssl, fd);
            --m_waiting;
        }
        SSL_free(ssl);
        ::close(fd);
        return status;
    }

    // Read without blocking, so that a stop ends the wait for the answer.
    int statusOf(SSL* ssl, int fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::string answer;
        while (answer.find("\r\n") == std::string::npos) {
            char chunk[4096];
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n > 0) {
                answer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ)
                return 0;
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, 200);
            const std::lock_guard lock(m_mutex);
            if (m_stop)
                return 0;
        }
        return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
    }

    int m_port;
    std::chrono::milliseconds m_retry;
    SSL_CTX* m_context;
    std::atomic<int> m_nextAddress{0};
    std::atomic<int> m_waiting{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::map<int, int> m_answers;
    std::vector<std::thread> m_threads;
};

// The content of the page's pairing prompt once it holds the text; empty
// when it did not before the deadline.
std::string promptHoldingBefore(PageSocket& page, const std::string& text, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        auto message = page.read(1s);
        if (!message)
            continue;
        const nlohmann::json update = nlohmann::json::parse(*message, nullptr, false);
        if (!update.is_object() || update.value("component", "") != "pairing-request")
            continue;
        const std::string content = update.value("content", "");
        if (content.find(text) != std::string::npos)
            return content;
    }
    return {};
}

class ServerPairingLoad : public test::NamespacedServerFixture {
protected:
    void SetUp() override
    {
        setUpInNamespaces({"QUILLO_PAIRING_LOAD_NETNS", "ServerPairingLoad"});
        if (!setUpDone())
            return;
        server = std::make_unique<test::ServerProcess>(work(), log(), test::ServerProcess::Network::caller);
        peerPort = test::peerPortOnceServing(*server);
        ASSERT_NE(peerPort, 0) << server->log();
        pagePort = server->port();
        peerAddress = "127.0.0.1:" + std::to_string(peerPort);
    }

    // The page, subscribed to the prompt, once the strangers' questions fill
    // every pairing place.
    std::unique_ptr<PageSocket> pageWithStrangersWaiting(const PairingStrangers& strangers)
    {
        auto page = std::make_unique<PageSocket>(pagePort);
        EXPECT_TRUE(page->open());
        page->send(R"({"command": "subscribe", "payload": "pairing-request"})");
        EXPECT_NE(promptHoldingBefore(*page, "7 more questions wait", Clock::now() + 30s), "")
            << "strangers waiting: " << strangers.waiting() << ", answered: " << strangers.tally();
        return page;
    }

    std::unique_ptr<test::ServerProcess> server;
    int pagePort = 0;
    int peerPort = 0;
    std::string peerAddress;
};

TEST_F(ServerPairingLoad, ADeviceAskingEveryTwoSecondsIsShownWithinOneAnswerTimeOut)
{
    PairingStrangers strangers(peerPort, 8, 100ms);
    auto page = pageWithStrangersWaiting(strangers);
    LoadTestPeer device(std::getenv("QUILLO_PEER_BINARY"), work() / "device", test::freePort());
    ASSERT_TRUE(test::waitUntil([&] { return device.call("GET", "/self", nullptr, 1s).has_value(); }, 30s));
    const std::string deviceKey = device.call("GET", "/self")->value("keyHash", "");
    ASSERT_FALSE(deviceKey.empty());

    // The device asks every 2 s while it is not waiting for the person.
    std::atomic<bool> stopAsking{false};
    std::atomic<int> asked{0};
    const auto firstAsked = Clock::now();
    std::thread asking([&] {
        while (!stopAsking) {
            const std::string state = loadtest::pairState(device);
            if (state != "exchanging" && state != "waitingForCode" && state != "paired") {
                device.post("/pair", {{"address", peerAddress}});
                ++asked;
            }
            std::this_thread::sleep_for(2s);
        }
    });
    const bool shown = !promptHoldingBefore(*page, deviceKey, firstAsked + 110s).empty();
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - firstAsked);
    stopAsking = true;
    asking.join();
    std::cout << "The device asked " << asked << " times and was " << (shown ? "" : "not ") << "shown after "
              << waited.count() << " s; the strangers' answers: " << strangers.tally() << "\n";
    ASSERT_TRUE(shown) << server->log();

    // The person accepts it on the page, the device types the code shown.
    EXPECT_EQ(loadtest::acceptOnThePage(device, *page), "") << server->log();
    strangers.stop();
    EXPECT_TRUE(server->running());
    EXPECT_EQ(server->terminate(), 0);
}

TEST_F(ServerPairingLoad, APairedDevicesInvitationIsShownWhileStrangersQuestionsWait)
{
    // The test peer as a desktop device with a library of its own.
    const std::filesystem::path peerStart = work() / "inviting-peer.sh";
    std::ofstream(peerStart) << "#!/bin/sh\nexec '" << std::getenv("QUILLO_PEER_BINARY") << "' --libraries '"
                             << (work() / "peer-libraries").string() << "' \"$@\"\n";
    std::filesystem::permissions(peerStart, std::filesystem::perms::owner_all);
    LoadTestPeer device(peerStart.string(), work() / "device", test::freePort());
    ASSERT_EQ(loadtest::pairThroughThePage(device, pagePort, peerAddress), "") << server->log();
    std::filesystem::create_directories(work() / "photos");
    const auto created
        = device.call("POST", "/libraries", {{"name", "Holiday"}, {"photos", (work() / "photos").string()}});
    ASSERT_TRUE(created && created->contains("instance")) << (created ? created->dump() : "no answer");
    const auto paired = device.call("GET", "/paired");
    ASSERT_TRUE(paired && paired->size() == 1);
    const std::string serverID = (*paired)[0].value("id", "");

    PairingStrangers strangers(peerPort, 8, 1s);
    auto page = pageWithStrangersWaiting(strangers);
    // Sent again while the device does not list the server as connected yet.
    const nlohmann::json invitation = {{"device", serverID}, {"instance", (*created)["instance"]}, {"name", "Holiday"}};
    ASSERT_TRUE(test::waitUntil(
        [&] {
            device.call("POST", "/invite", invitation);
            std::this_thread::sleep_for(1s);
            const auto state = device.call("GET", "/invite");
            return state && state->value("state", "") == "running";
        },
        30s))
        << device.call("GET", "/invite").value_or(nullptr).dump() << "\n"
        << server->log();
    const std::string prompt = promptHoldingBefore(*page, "Accept Invitation", Clock::now() + 30s);
    EXPECT_NE(prompt.find("Holiday"), std::string::npos) << prompt << "\n" << server->log();
    EXPECT_NE(prompt.find("8 more questions wait"), std::string::npos) << prompt;
    EXPECT_EQ(strangers.waiting(), 8) << strangers.tally();
    EXPECT_EQ(test::countOf(server->log(), "Too many questions wait for an answer"), 0u);

    page->send(R"({"command": "event", "payload": "decline-pairing-request"})");
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const auto state = device.call("GET", "/invite");
            return state && state->value("state", "") != "running";
        },
        30s));
    strangers.stop();
    EXPECT_TRUE(server->running());
    EXPECT_EQ(server->terminate(), 0);
}

} // namespace quillo::serverpairingload_test
