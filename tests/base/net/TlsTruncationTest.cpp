/*
 * Checks that an HTTPS reply whose body runs to the end of the connection counts as whole only
 * when TLS was closed properly. A scripted OpenSSL server runs on a thread of its own, because its
 * calls block, while the client under test runs in the loop. Each case starts a new server, sends
 * one request and compares the body, or the exception's text, with the expected outcome.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "TestCertificate.h"
#include "base/net/HttpClient.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

// A TLS server on its own thread that answers one request with fixed bytes
// and then ends the connection, with or without close_notify.
class ScriptedTlsServer {
public:
    ScriptedTlsServer(const TlsFiles& files, std::string reply, bool closeNotify)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // Port 0 from the zeroed address lets the system pick a free port, which getsockname
        // writes back for m_address. Listening starts before the thread does, so a client may
        // connect at once and wait in the backlog.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("Test server failed");
        m_address = SocketAddress{"127.0.0.1", ntohs(address.sin_port)};
        m_context.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate_file(m_context.get(), files.certificate.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_context.get(), files.key.c_str(), SSL_FILETYPE_PEM);
        // Started last, since serveOne uses m_listener and m_context.
        m_thread = std::thread([this, reply = std::move(reply), closeNotify] { serveOne(reply, closeNotify); });
    }
    ~ScriptedTlsServer()
    {
        // Waits for serveOne, which blocks in accept until a client connects, so each server needs
        // a connection before it is destroyed.
        m_thread.join();
        ::close(m_listener);
    }

    const SocketAddress& address() const { return m_address; }

private:
    void serveOne(const std::string& reply, bool closeNotify)
    {
        int connection = ::accept(m_listener, nullptr, nullptr);
        SSL* tls = SSL_new(m_context.get());
        SSL_set_fd(tls, connection);
        if (SSL_accept(tls) == 1) {
            std::string request;
            char buffer[4096];
            // The blank line ends the request's headers. It may arrive split over several reads,
            // so the search covers everything received so far.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(tls, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            SSL_write(tls, reply.data(), static_cast<int>(reply.size()));
            // SSL_shutdown sends close_notify. Without it the client sees the TCP connection end
            // with no sign that the data was complete.
            if (closeNotify)
                SSL_shutdown(tls);
        }
        SSL_free(tls);
        ::close(connection);
    }

    int m_listener = -1;
    SocketAddress m_address;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_context{nullptr, SSL_CTX_free};
    std::thread m_thread;
};

TEST(TlsTruncation, AReplyEndingWithTheConnectionNeedsCloseNotify)
{
    test::TempDir dir;
    auto server = test::makeTestCertificate(dir.path(), "server");
    auto client = test::makeTestCertificate(dir.path(), "client");
    // Without a Content-Length, only close_notify can tell a whole body from a cut one.
    const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nthe whole body";
    struct Case {
        bool closeNotify;
        const char* outcome;
    };
    for (const Case& c : {Case{true, "the whole body"}, Case{false, "The reply was cut short"}}) {
        SCOPED_TRACE(c.outcome);
        ScriptedTlsServer scripted(server.files, reply, c.closeNotify);
        test::runInLoop([&] {
            HttpClientSettings settings;
            settings.tls = client.files;
            HttpClient https(settings);
            HttpRequest request;
            request.method = "GET";
            request.target = "/";
            std::string outcome;
            try {
                outcome = https.send(scripted.address(), request).body;
            } catch (const std::exception& error) {
                outcome = error.what();
            }
            EXPECT_EQ(outcome, c.outcome);
        });
    }
}

} // namespace
} // namespace quillo
