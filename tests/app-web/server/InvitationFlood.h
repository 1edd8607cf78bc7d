#pragma once
// A paired device that invites the server over and over: REST calls to
// "/libraries/invite" with its certificate, at a steady rate on one
// kept-alive TLS connection, for a bounded time. For the invitation flood
// test and the server load benchmark.
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/app-web/server/LoadFlood.h"

namespace quillo::loadtest {

// A paired device's REST calls to "/libraries/invite" at a steady rate on one
// kept-alive TLS connection (made again when the server closes it), on a
// thread of its own, for a bounded time. Counts the answers by status.
class InvitingDevice {
public:
    // "identity" holds the device's cert.pem and key.pem; "port" is the server's peer port.
    InvitingDevice(const std::filesystem::path& identity, int port, int perSecond, std::chrono::seconds duration,
        std::string libraryName)
        : m_context(loadtest::clientTlsContext(identity / "cert.pem", identity / "key.pem")),
          m_port(port),
          m_perSecond(perSecond),
          m_duration(duration),
          m_name(std::move(libraryName))
    {}
    ~InvitingDevice()
    {
        stop();
        if (m_context)
            SSL_CTX_free(m_context);
    }

    bool usable() const { return m_context != nullptr; }
    void start() { m_thread.start([this] { run(); }); }
    void stop() { m_thread.stop(); }
    bool running() const { return !m_ended; }
    std::map<int, int> statuses() const
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    int sent() const { return m_sent; }

private:
    struct Connection {
        int fd = -1;
        SSL* ssl = nullptr;
        ~Connection()
        {
            if (ssl)
                SSL_free(ssl);
            if (fd >= 0)
                ::close(fd);
        }
    };

    std::unique_ptr<Connection> connect() const
    {
        auto connection = std::make_unique<Connection>();
        connection->fd = loadtest::connectFrom("127.0.0.1", m_port);
        if (connection->fd < 0)
            return nullptr;
        const timeval wait{5, 0};
        ::setsockopt(connection->fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        ::setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        connection->ssl = SSL_new(m_context);
        SSL_set_fd(connection->ssl, connection->fd);
        if (SSL_connect(connection->ssl) != 1)
            return nullptr;
        return connection;
    }

    // The answer's status, its body read by its length; 0 when none came.
    static int exchange(Connection& connection, const std::string& request)
    {
        if (SSL_write(connection.ssl, request.data(), static_cast<int>(request.size())) <= 0)
            return 0;
        std::string answer;
        std::size_t headEnd = std::string::npos;
        while ((headEnd = answer.find("\r\n\r\n")) == std::string::npos) {
            if (answer.size() > 64 * 1024)
                return 0;
            char chunk[4096];
            const int n = SSL_read(connection.ssl, chunk, sizeof chunk);
            if (n <= 0)
                return 0;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t length = 0;
        const std::string head = answer.substr(0, headEnd);
        for (const char* name : {"Content-Length: ", "content-length: "})
            if (auto at = head.find(name); at != std::string::npos)
                length = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
        if (length > 64 * 1024)
            return 0;
        while (answer.size() < headEnd + 4 + length) {
            char chunk[4096];
            const int n = SSL_read(connection.ssl, chunk, sizeof chunk);
            if (n <= 0)
                return 0;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        if (!answer.starts_with("HTTP/1.1 "))
            return 0;
        return std::atoi(answer.c_str() + 9);
    }

    void run()
    {
        const std::string body
            = nlohmann::json{{"source_instance", "01JGB4W3QZ8M3TQ6V7A5N2K9XD"}, {"library_name", m_name}}.dump();
        const std::string request = "POST /libraries/invite HTTP/1.1\r\nHost: peer\r\nContent-Type: application/json"
                                    "\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body;
        const auto start = Clock::now();
        const auto step = std::chrono::microseconds(1'000'000 / m_perSecond);
        auto next = start;
        std::unique_ptr<Connection> connection;
        while (!m_thread.stopping() && Clock::now() - start < m_duration) {
            std::this_thread::sleep_until(next);
            next += step;
            if (!connection)
                connection = connect();
            ++m_sent;
            const int status = connection ? exchange(*connection, request) : 0;
            if (status == 0)
                connection.reset();
            std::lock_guard lock(m_mutex);
            ++m_statuses[status];
        }
        m_ended = true;
    }

    SSL_CTX* m_context;
    int m_port;
    int m_perSecond;
    std::chrono::seconds m_duration;
    std::string m_name;
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_sent{0};
    mutable std::mutex m_mutex;
    std::map<int, int> m_statuses;
    FloodThread m_thread;
};

} // namespace quillo::loadtest
