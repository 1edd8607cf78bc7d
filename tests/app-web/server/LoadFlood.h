#pragma once
// Hostile load on a running server from loopback addresses of a network
// namespace made for the test: idle connections, requests that come one
// byte a second, RPC connections of a certificate the server does not
// know that announce a huge message and send part of it, and TLS
// connections kept alive after one GET (a stranger's from many addresses,
// or a paired device's, with its certificate). Held floods keep their
// connections up, making again each one the server closes: the page's
// WebSockets that send nothing, strangers' RPC connections each holding
// one byte of a message, and strangers' TLS connections of pipelined
// requests whose answers they never read. Also the small
// blocking clients that check the server still answers (the page, a test
// peer's control endpoint, the page's WebSocket), and the server's memory
// and descriptors read from /proc. Plain blocking sockets on threads of
// their own: no event loop is needed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app-web/server/FloodThread.h"
#include "tests/base/net/SockaddrOf.h"

extern char** environ;

namespace quillo::loadtest {

using Clock = std::chrono::steady_clock;

// A TCP connection from "from" to "to":port, both IPv4 or both IPv6 (with a
// receive buffer of that size when one is given); -1 when it fails.
inline int connectTo(const std::string& from, const std::string& to, int port, int receiveBuffer = 0)
{
    const test::SockaddrOf local(from, 0);
    const test::SockaddrOf remote(to, port);
    const int fd = ::socket(remote.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (fd < 0 || ::bind(fd, local.get(), local.length) != 0 || ::connect(fd, remote.get(), remote.length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A TCP connection from "from" to 127.0.0.1:port; -1 when it fails.
inline int connectFrom(const std::string& from, int port) { return connectTo(from, "127.0.0.1", port); }

// The loopback address number "index" of a small pool (127.0.0.10 and on).
inline std::string poolAddress(int index) { return "127.0.0." + std::to_string(10 + index); }

inline bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the other side closes or the deadline passes; none on time-out.
inline std::optional<std::string> readUntilClosed(int fd, Clock::time_point deadline)
{
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0)
            continue;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// A Host header's value for an address and port ("[v6]:port" for IPv6).
inline std::string hostHeader(const std::string& host, int port)
{
    return (test::isIPv6(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// One HTTP/1.1 request (Connection: close) to host:port (from "from"); the
// whole answer, or none when it did not come within the time-out.
inline std::optional<std::string> httpExchange(int port, const std::string& method, const std::string& target,
    const std::string& body, std::chrono::milliseconds timeout, const std::string& from = "127.0.0.1",
    const std::string& host = "127.0.0.1")
{
    const auto deadline = Clock::now() + timeout;
    const int fd = connectTo(from, host, port);
    if (fd < 0)
        return std::nullopt;
    std::string request
        = method + " " + target + " HTTP/1.1\r\nHost: " + hostHeader(host, port) + "\r\nConnection: close\r\n";
    if (!body.empty() || method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    std::optional<std::string> answer;
    if (sendAll(fd, request))
        answer = readUntilClosed(fd, deadline);
    ::close(fd);
    return answer;
}

// The body of an HTTP answer (not chunked).
inline std::string bodyOf(const std::string& answer)
{
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The page's WebSocket upgrade request, with the page's own Host and Origin.
inline std::string pageUpgrade(const std::string& host, int port)
{
    const std::string name = hostHeader(host, port);
    return "GET /ws HTTP/1.1\r\nHost: " + name + "\r\nOrigin: http://" + name
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
          "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A WebSocket client of the page over a plain connection: text messages.
class PageSocket {
public:
    explicit PageSocket(int port, const std::string& from = "127.0.0.1", const std::string& host = "127.0.0.1")
        : m_fd(connectTo(from, host, port))
    {
        sendAll(m_fd, pageUpgrade(host, port));
        while (m_pending.find("\r\n\r\n") == std::string::npos && fill(Clock::now() + std::chrono::seconds(10))) {}
        const auto end = m_pending.find("\r\n\r\n");
        m_open = m_pending.starts_with("HTTP/1.1 101") && end != std::string::npos;
        if (m_open)
            m_pending.erase(0, end + 4);
    }
    ~PageSocket() { ::close(m_fd); }
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;

    bool open() const { return m_open; }
    void send(const std::string& text, char opcode = '\x81')
    {
        std::string frame = {opcode};
        if (text.size() < 126) {
            frame.push_back(static_cast<char>(0x80 | text.size()));
        } else {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>(text.size() >> 8));
            frame.push_back(static_cast<char>(text.size() & 0xff));
        }
        frame.append(4, '\0'); // a mask of zeros leaves the payload as it is
        sendAll(m_fd, frame + text);
    }
    // The next message; none on time-out or a closed connection.
    std::optional<std::string> read(std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (m_pending.size() >= 2) {
                std::size_t length = static_cast<unsigned char>(m_pending[1]) & 0x7f;
                std::size_t header = 2;
                if (length == 126) {
                    header = 4;
                    length = m_pending.size() >= 4 ? (std::size_t(static_cast<unsigned char>(m_pending[2])) << 8)
                            | static_cast<unsigned char>(m_pending[3])
                                                   : 0;
                } else if (length == 127) {
                    header = 10;
                    length = 0;
                    for (std::size_t i = 2; i < 10 && i < m_pending.size(); ++i)
                        length = (length << 8) | static_cast<unsigned char>(m_pending[i]);
                }
                if (m_pending.size() >= header && m_pending.size() >= header + length) {
                    m_lastOpcode = static_cast<unsigned char>(m_pending[0]) & 0x0f;
                    std::string message = m_pending.substr(header, length);
                    m_pending.erase(0, header + length);
                    return message;
                }
            }
            if (!fill(deadline))
                return std::nullopt;
        }
    }

    // Whether a command is taken and the socket still answers after it:
    // the ping behind it is answered within the time-out.
    bool answersCommand(const std::string& text, std::chrono::seconds timeout)
    {
        send(text);
        return answersPing(timeout);
    }

    // Whether a ping is answered within the time-out (other messages are skipped).
    bool answersPing(std::chrono::seconds timeout)
    {
        send("alive", '\x89');
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            auto message = read(std::chrono::seconds(1));
            if (message && m_lastOpcode == 0xa && *message == "alive")
                return true;
        }
        return false;
    }

private:
    bool fill(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) <= 0)
            return false;
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_pending.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd;
    std::string m_pending;
    bool m_open = false;
    int m_lastOpcode = 0;
};

// The server's memory and descriptors now.
struct ProcessFigures {
    std::size_t residentBytes = 0;
    std::size_t peakResidentBytes = 0;
    std::size_t addressSpaceBytes = 0;
    std::size_t openDescriptors = 0;
};

inline ProcessFigures figuresOf(int pid)
{
    ProcessFigures figures;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const auto kib = [](const std::string& line) { return std::stoull(line.substr(line.find(':') + 1)) * 1024; };
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            figures.residentBytes = kib(line);
        else if (line.starts_with("VmHWM:"))
            figures.peakResidentBytes = kib(line);
        else if (line.starts_with("VmSize:"))
            figures.addressSpaceBytes = kib(line);
    }
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++figures.openDescriptors;
    return figures;
}

// TLS connections made with a certificate, each kept alive after one
// request that was answered.
class KeptAliveTls {
public:
    KeptAliveTls(const std::filesystem::path& certificate, const std::filesystem::path& key)
        : m_context(SSL_CTX_new(TLS_client_method()))
    {
        SSL_CTX_set_verify(m_context, SSL_VERIFY_NONE, nullptr);
        m_usable = SSL_CTX_use_certificate_file(m_context, certificate.c_str(), SSL_FILETYPE_PEM) == 1
            && SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) == 1;
    }
    ~KeptAliveTls()
    {
        for (auto& [fd, ssl] : m_connections) {
            SSL_free(ssl);
            ::close(fd);
        }
        SSL_CTX_free(m_context);
    }
    KeptAliveTls(const KeptAliveTls&) = delete;
    KeptAliveTls& operator=(const KeptAliveTls&) = delete;

    // One connection from "from" to the port with a GET of "target"; false
    // when it was not answered.
    bool open(const std::string& from, int port, const std::string& target)
    {
        if (!m_usable)
            return false;
        const int fd = connectFrom(from, port);
        if (fd < 0)
            return false;
        const timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        SSL* ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: peer\r\n\r\n";
        std::string answer;
        bool answered = SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
        while (answered && answer.find("\r\n\r\n") == std::string::npos) {
            char chunk[4096];
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            answered = n > 0;
            if (answered)
                answer.append(chunk, static_cast<std::size_t>(n));
        }
        m_connections.emplace_back(fd, ssl);
        return answered && answer.starts_with("HTTP/1.1 ");
    }

    std::size_t opened() const { return m_connections.size(); }
    // Those the server has not closed (what it sent since is skipped: the
    // connections are not used again).
    std::size_t stillOpen() const
    {
        std::size_t open = 0;
        for (const auto& [fd, ssl] : m_connections) {
            for (;;) {
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    ++open;
                break;
            }
        }
        return open;
    }

private:
    SSL_CTX* m_context;
    bool m_usable = false;
    std::vector<std::pair<int, SSL*>> m_connections;
};

// Plain connections to the page, each kept alive after one GET "/" that was answered.
class KeptAlivePage {
public:
    KeptAlivePage(const std::string& from, int port, int count)
    {
        const std::string request
            = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        for (int i = 0; i < count; ++i) {
            const int fd = connectFrom(from, port);
            if (fd < 0)
                continue;
            m_fds.push_back(fd);
            std::string answer;
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            if (!sendAll(fd, request))
                continue;
            while (answer.find("</html>") == std::string::npos && Clock::now() < deadline) {
                pollfd entry{fd, POLLIN, 100};
                if (::poll(&entry, 1, 100) <= 0)
                    continue;
                char chunk[16384];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                answer.append(chunk, static_cast<std::size_t>(n));
            }
            if (answer.starts_with("HTTP/1.1 200"))
                ++m_answered;
        }
    }
    ~KeptAlivePage()
    {
        for (int fd : m_fds)
            ::close(fd);
    }
    KeptAlivePage(const KeptAlivePage&) = delete;
    KeptAlivePage& operator=(const KeptAlivePage&) = delete;

    int answered() const { return m_answered; }

private:
    std::vector<int> m_fds;
    int m_answered = 0;
};

// The flood: started by start(), held until stop() or destruction.
class Flood {
public:
    struct Plan {
        std::vector<int> idlePorts; // 300 idle connections to each
        int idlePerPort = 300;
        std::vector<int> slowPorts; // slow-header connections, shared out over these
        int slowConnections = 100;
        int rpcPort = 0; // the stranger RPC connections' TLS port; 0: none
        int rpcConnections = 4;
        std::uint64_t announcedBytes = std::uint64_t(250) << 20;
        std::uint64_t sentBytes = std::uint64_t(64) << 20;
        std::filesystem::path certificate; // the stranger's PEM files
        std::filesystem::path key;
        int addresses = 12; // loopback addresses the connections come from
        // The stranger's TLS connections kept alive after a GET "/get",
        // spread over as many addresses (127.0.0.10 and on), to rpcPort.
        int strangerGets = 0;
        int strangerGetAddresses = 28;
        // Kept-alive connections of a paired device (from 127.0.0.1, to rpcPort).
        struct Device {
            std::filesystem::path certificate;
            std::filesystem::path key;
            int keptAlive = 0; // after a GET "/get" each
        };
        std::vector<Device> devices;
    };

    explicit Flood(Plan plan) : m_plan(std::move(plan)) {}
    ~Flood() { stop(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    void start()
    {
        ::signal(SIGPIPE, SIG_IGN); // OpenSSL writes to sockets the server closed
        int next = 0;
        for (int port : m_plan.idlePorts) {
            for (int i = 0; i < m_plan.idlePerPort; ++i) {
                const int fd = connectFrom(poolAddress(next++ % m_plan.addresses), port);
                if (fd >= 0)
                    m_idle.push_back(fd);
            }
        }
        if (!m_plan.slowPorts.empty())
            m_threads.emplace_back([this] { slowHeaders(); });
        if (m_plan.rpcPort != 0) {
            for (int i = 0; i < m_plan.rpcConnections; ++i)
                m_threads.emplace_back([this, i] { strangerRpc(poolAddress(i % m_plan.addresses)); });
        }
        if (m_plan.rpcPort != 0 && m_plan.strangerGets > 0) {
            m_kept.push_back(std::make_unique<KeptAliveTls>(m_plan.certificate, m_plan.key));
            m_threads.emplace_back([this, kept = m_kept.back().get()] {
                for (int i = 0; i < m_plan.strangerGets && !m_stop; ++i)
                    kept->open(poolAddress(i % m_plan.strangerGetAddresses), m_plan.rpcPort, "/get");
                m_strangerGetsDone = true;
            });
        }
        for (const Plan::Device& device : m_plan.devices) {
            m_devices.push_back(std::make_unique<KeptAliveTls>(device.certificate, device.key));
            m_threads.emplace_back([this, &device, kept = m_devices.back().get()] {
                for (int i = 0; i < device.keptAlive && !m_stop; ++i)
                    kept->open("127.0.0.1", m_plan.rpcPort, "/get");
                ++m_devicesDone;
            });
        }
    }

    // Waits until the kept-alive TLS connections are all made (or the time is up).
    bool waitForKeptAlive(std::chrono::seconds timeout) const
    {
        const auto until = Clock::now() + timeout;
        const auto done = [&] {
            return (m_plan.strangerGets == 0 || m_strangerGetsDone)
                && m_devicesDone == static_cast<int>(m_plan.devices.size());
        };
        while (!done() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    }
    // The paired device number "index"'s connections: made, and those still open.
    std::pair<std::size_t, std::size_t> deviceConnections(std::size_t index) const
    {
        return {m_devices.at(index)->opened(), m_devices.at(index)->stillOpen()};
    }

    void stop()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
        for (int fd : m_idle)
            ::close(fd);
        m_idle.clear();
        m_kept.clear();
        m_devices.clear();
    }

    std::size_t idleConnections() const { return m_idle.size(); }
    // Bytes of the huge messages the server took in, over every stranger connection.
    std::uint64_t rpcBytesSent() const { return m_rpcSent; }

private:
    // Connections that send a request one byte a second; one the server
    // closes is opened again.
    void slowHeaders()
    {
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        struct Slow {
            int fd = -1;
            int port = 0;
            std::string from;
            std::size_t sent = 0;
        };
        std::vector<Slow> slow;
        for (int i = 0; i < m_plan.slowConnections; ++i) {
            Slow entry{-1, m_plan.slowPorts[i % m_plan.slowPorts.size()], poolAddress(i % m_plan.addresses), 0};
            entry.fd = connectFrom(entry.from, entry.port);
            slow.push_back(entry);
        }
        while (!m_stop) {
            for (Slow& entry : slow) {
                const char byte = entry.sent < request.size() ? request[entry.sent] : 'x';
                if (entry.fd < 0 || ::send(entry.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                    if (entry.fd >= 0)
                        ::close(entry.fd);
                    entry.fd = connectFrom(entry.from, entry.port);
                    entry.sent = 0;
                    continue;
                }
                ++entry.sent;
            }
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (Slow& entry : slow)
            if (entry.fd >= 0)
                ::close(entry.fd);
    }

    // A TLS connection with the stranger's certificate: upgrade "/rpc",
    // announce the huge message and send part of it, then hold on.
    void strangerRpc(const std::string& from)
    {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
        if (SSL_CTX_use_certificate_file(context, m_plan.certificate.c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_use_PrivateKey_file(context, m_plan.key.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(context);
            return;
        }
        const int fd = connectFrom(from, m_plan.rpcPort);
        if (fd >= 0) { // a server that neither reads nor closes does not hold the thread
            const timeval wait{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        }
        SSL* ssl = fd >= 0 ? SSL_new(context) : nullptr;
        if (ssl) {
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1)
                sendHugeMessage(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0)
            ::close(fd);
        SSL_CTX_free(context);
    }

    void sendHugeMessage(SSL* ssl)
    {
        const std::string upgrade = "GET /rpc HTTP/1.1\r\nHost: peer\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (SSL_write(ssl, upgrade.data(), static_cast<int>(upgrade.size())) <= 0)
            return;
        std::string answer;
        char chunk[4096];
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0)
                return;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        if (!answer.starts_with("HTTP/1.1 101"))
            return;
        std::string header = {'\x82', '\xff'};
        for (int shift = 56; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((m_plan.announcedBytes >> shift) & 0xff));
        header.append(4, '\0');
        if (SSL_write(ssl, header.data(), static_cast<int>(header.size())) <= 0)
            return;
        const std::string block(1 << 16, 'p');
        std::uint64_t sent = 0;
        while (!m_stop && sent < m_plan.sentBytes) {
            const int n = SSL_write(ssl, block.data(), static_cast<int>(block.size()));
            if (n <= 0) {
                if (SSL_get_error(ssl, n) == SSL_ERROR_WANT_WRITE || errno == EAGAIN)
                    continue; // the server reads slowly
                return; // the server closed it
            }
            sent += static_cast<std::uint64_t>(n);
            m_rpcSent += static_cast<std::uint64_t>(n);
        }
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    Plan m_plan;
    std::vector<int> m_idle;
    std::vector<std::unique_ptr<KeptAliveTls>> m_kept;
    std::vector<std::unique_ptr<KeptAliveTls>> m_devices;
    std::atomic<bool> m_strangerGetsDone{false};
    std::atomic<int> m_devicesDone{0};
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_rpcSent{0};
};

// A client TLS context with a certificate (none when the files do not load).
inline SSL_CTX* clientTlsContext(const std::filesystem::path& certificate, const std::filesystem::path& key)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Connections held from a pool of addresses, "perAddress" from each, made
// by a plan's opener; every quarter second each one the server has closed
// is made again. A thread of its own makes all of them.
class HeldFlood {
public:
    struct Held {
        int fd = -1;
        SSL* ssl = nullptr;
    };
    struct Plan {
        std::vector<std::string> addresses;
        int perAddress = 32;
        std::function<Held(const std::string& from)> open; // fd -1: failed
    };

    explicit HeldFlood(Plan plan) : m_plan(std::move(plan)) {}
    ~HeldFlood() { stop(); }
    HeldFlood(const HeldFlood&) = delete;
    HeldFlood& operator=(const HeldFlood&) = delete;

    void start() { m_thread.start([this] { run(); }); }
    // Waits until every connection was tried once.
    bool waitUntilOpened(std::chrono::seconds timeout) const
    {
        const auto until = Clock::now() + timeout;
        while (!m_opened && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return m_opened;
    }
    void stop() { m_thread.stop(); }
    // Connections held now, and how many the server closed that were made again.
    std::size_t held() const { return m_held; }
    std::size_t madeAgain() const { return m_madeAgain; }

    // Closes a connection; it is then none.
    static Held drop(Held& held)
    {
        if (held.ssl)
            SSL_free(held.ssl);
        if (held.fd >= 0)
            ::close(held.fd);
        held = Held{};
        return held;
    }

private:
    static bool closedByServer(int fd)
    {
        pollfd entry{fd, POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
    }

    void run()
    {
        std::vector<std::pair<std::string, Held>> connections;
        for (const std::string& from : m_plan.addresses) {
            for (int i = 0; i < m_plan.perAddress && !m_thread.stopping(); ++i)
                connections.emplace_back(from, m_plan.open(from));
        }
        m_opened = true;
        while (!m_thread.stopping()) {
            std::size_t held = 0;
            for (auto& [from, connection] : connections) {
                if (m_thread.stopping())
                    break;
                if (connection.fd >= 0 && !closedByServer(connection.fd)) {
                    ++held;
                    continue;
                }
                if (connection.fd >= 0)
                    ++m_madeAgain;
                drop(connection);
                connection = m_plan.open(from);
                held += connection.fd >= 0;
            }
            m_held = held;
            for (int i = 0; i < 5 && !m_thread.stopping(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (auto& [from, connection] : connections)
            drop(connection);
    }

    Plan m_plan;
    FloodThread m_thread;
    std::atomic<bool> m_opened{false};
    std::atomic<std::size_t> m_held{0};
    std::atomic<std::size_t> m_madeAgain{0};
};

// Reads an HTTP answer's head from a plain or TLS connection; whether it is "101".
inline bool upgraded(int fd, SSL* ssl)
{
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        char chunk[1024];
        const int n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
        if (n <= 0)
            return false;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    return answer.starts_with("HTTP/1.1 101");
}

// A connection from "from" to host:port with blocking waits of at most 2 s
// (and a receive buffer of that size when one is given).
inline int heldConnection(const std::string& from, const std::string& host, int port, int receiveBuffer = 0)
{
    const int fd = connectTo(from, host, port, receiveBuffer);
    if (fd >= 0) {
        const timeval wait{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    return fd;
}

// The TLS handshake on "fd" with the context; none when it fails (fd closed).
inline HeldFlood::Held tlsOn(int fd, SSL_CTX* context)
{
    if (fd < 0 || !context) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        return {};
    }
    return {fd, ssl};
}

// The page's WebSocket, upgraded through the page's own Host and Origin, sending nothing.
inline HeldFlood::Plan pageWebSockets(std::vector<std::string> addresses, const std::string& host, int port)
{
    return {std::move(addresses), 32, [host, port](const std::string& from) {
                HeldFlood::Held held{heldConnection(from, host, port), nullptr};
                if (held.fd < 0 || !sendAll(held.fd, pageUpgrade(host, port)) || !upgraded(held.fd, nullptr))
                    return HeldFlood::drop(held);
                return held;
            }};
}

// A stranger's RPC connection holding the first byte of a 1,000-byte message
// (the server ends it after its message time: it is made again).
inline HeldFlood::Plan strangerFirstBytes(std::vector<std::string> addresses, SSL_CTX* context, int port)
{
    return {std::move(addresses), 32, [context, port](const std::string& from) {
                HeldFlood::Held held = tlsOn(heldConnection(from, "127.0.0.1", port), context);
                const std::string upgrade
                    = "GET /rpc HTTP/1.1\r\nHost: peer\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
                // A binary frame of 1,000 bytes (masked with zeros), its first byte only.
                const std::string frame = {'\x82', '\xfe', '\x03', '\xe8', 0, 0, 0, 0, 'p'};
                if (!held.ssl || SSL_write(held.ssl, upgrade.data(), static_cast<int>(upgrade.size())) <= 0
                    || !upgraded(held.fd, held.ssl)
                    || SSL_write(held.ssl, frame.data(), static_cast<int>(frame.size())) <= 0)
                    return HeldFlood::drop(held);
                return held;
            }};
}

// A stranger's TLS connection that sends "count" GET "/get" at once and
// reads none of the answers (its receive buffer kept small, as a slow
// reader's is). One the server closes is seldom seen closed: its end waits
// behind the answers it never reads.
inline HeldFlood::Plan unreadPipelines(std::vector<std::string> addresses, SSL_CTX* context, int port, int count)
{
    std::string requests;
    for (int i = 0; i < count; ++i)
        requests += "GET /get HTTP/1.1\r\nHost: peer\r\n\r\n";
    return {std::move(addresses), 32, [context, port, requests](const std::string& from) {
                HeldFlood::Held held = tlsOn(heldConnection(from, "127.0.0.1", port, 4096), context);
                if (!held.ssl || SSL_write(held.ssl, requests.data(), static_cast<int>(requests.size())) <= 0)
                    return HeldFlood::drop(held);
                return held;
            }};
}

// The TCP send buffers of the network namespace kept to 64 KiB (answers
// nobody reads then fill them whatever the machine's own sizes), and put
// back as they were.
class SmallSendBuffers {
public:
    SmallSendBuffers() { std::getline(std::ifstream(path), m_before); }
    ~SmallSendBuffers()
    {
        if (!m_before.empty())
            std::ofstream(path) << m_before << "\n";
    }
    SmallSendBuffers(const SmallSendBuffers&) = delete;
    SmallSendBuffers& operator=(const SmallSendBuffers&) = delete;
    bool set() { return !m_before.empty() && bool(std::ofstream(path) << "4096 16384 65536\n"); }

private:
    static constexpr const char* path = "/proc/sys/net/ipv4/tcp_wmem";
    std::string m_before;
};

// quillo-peer with an identity of its own, driven over its control port.
class LoadTestPeer {
public:
    LoadTestPeer(const std::string& binary, const std::filesystem::path& folder, int controlPort)
        : m_control(controlPort)
    {
        std::filesystem::create_directories(folder);
        const std::string identity = (folder / "identity").string();
        const std::string control = "127.0.0.1:" + std::to_string(m_control);
        const std::string log = (folder / "peer.log").string();
        const char* argv[] = {binary.c_str(), "--identity", identity.c_str(), "--control", control.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~LoadTestPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    LoadTestPeer(const LoadTestPeer&) = delete;
    LoadTestPeer& operator=(const LoadTestPeer&) = delete;

    // The control endpoint's JSON answer; none when it did not come in time.
    std::optional<nlohmann::json> call(const std::string& method, const std::string& target,
        const nlohmann::json& body = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        auto answer = httpExchange(m_control, method, target, body.is_null() ? "" : body.dump(), timeout);
        if (!answer)
            return std::nullopt;
        nlohmann::json parsed = nlohmann::json::parse(bodyOf(*answer), nullptr, false);
        if (parsed.is_discarded())
            return std::nullopt;
        return parsed;
    }

    // A request whose answer has no body: whether it was taken (status 2xx).
    bool post(const std::string& target, const nlohmann::json& body) const
    {
        auto answer = httpExchange(m_control, "POST", target, body.dump(), std::chrono::seconds(10));
        return answer && answer->starts_with("HTTP/1.1 2");
    }

    // The paired server's "status" over a fresh RPC connection: true when it answered "paired".
    bool pairedCallAnswered(const std::string& serverAddress, std::chrono::milliseconds timeout) const
    {
        const nlohmann::json statusCall = {{"address", serverAddress}, {"transport", "rpc"}, {"method", "status"}};
        auto answer = call("POST", "/call", statusCall, timeout);
        return answer && answer->value("ok", false) && answer->value("result", nlohmann::json()) == "paired";
    }

private:
    int m_control;
    pid_t m_pid = -1;
};

// The content of the next update of the page's pairing prompt holding the
// text; empty when none came within 30 s.
inline std::string promptHolding(PageSocket& page, const std::string& text)
{
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        auto message = page.read(std::chrono::seconds(1));
        if (!message)
            continue;
        nlohmann::json update = nlohmann::json::parse(*message, nullptr, false);
        if (update.is_discarded() || !update.is_object() || update.value("component", "") != "pairing-request")
            continue;
        const std::string content = update.value("content", "");
        if (content.find(text) != std::string::npos)
            return content;
    }
    return {};
}

inline bool waitUntil(const std::function<bool()>& condition)
{
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The peer's pairing state ("exchanging" while its request waits).
inline std::string pairState(const LoadTestPeer& peer)
{
    auto state = peer.call("GET", "/pair");
    return state ? state->value("state", "") : std::string();
}

// The peer asks the server at "serverAddress" (its peer port) to pair; the
// page, subscribed to the prompt, shows the request. The failure; empty
// once the request waits for the person.
inline std::string askToPair(const LoadTestPeer& peer, PageSocket& page, const std::string& serverAddress)
{
    if (!waitUntil([&] { return peer.call("GET", "/pair", nullptr, std::chrono::seconds(1)).has_value(); }))
        return "the peer's control endpoint does not answer";
    if (!page.open())
        return "the page's WebSocket does not open";
    page.send(R"({"command": "subscribe", "payload": "pairing-request"})");
    if (!peer.post("/pair", {{"address", serverAddress}}))
        return "the peer does not take the pairing request";
    if (promptHolding(page, "pairing code that needs to be entered").empty())
        return "the page shows no pairing request";
    return {};
}

// The page accepts the waiting request and the peer types the code shown.
// The failure; empty once both are paired.
inline std::string acceptOnThePage(const LoadTestPeer& peer, PageSocket& page)
{
    page.send(R"({"command": "event", "payload": "accept-pairing-request"})");
    const std::string codeText = "enter the following code on the device: ";
    const std::string prompt = promptHolding(page, codeText);
    const auto at = prompt.find(codeText);
    if (at == std::string::npos)
        return "the page shows no pairing code";
    const std::string code = prompt.substr(at + codeText.size(), prompt.find('<', at) - at - codeText.size());
    if (!waitUntil([&] { return pairState(peer) == "waitingForCode"; }))
        return "the peer does not wait for the code: " + pairState(peer);
    if (!peer.post("/code", {{"code", code}}))
        return "the peer does not take the code";
    if (!waitUntil([&] { return pairState(peer) == "paired"; }))
        return "the peer is not paired: " + pairState(peer);
    return {};
}

// Pairs the peer with the server at "serverAddress" (its peer port), whose
// page on "pagePort" accepts the request and shows the code. The failure;
// empty once both are paired.
inline std::string pairThroughThePage(const LoadTestPeer& peer, int pagePort, const std::string& serverAddress)
{
    PageSocket page(pagePort);
    std::string failure = askToPair(peer, page, serverAddress);
    return failure.empty() ? acceptOnThePage(peer, page) : failure;
}

} // namespace quillo::loadtest

namespace quillo::loadtest {

// The number after the text in the log, or 0.
inline int portAfter(const std::string& log, const std::string& text)
{
    const auto at = log.find(text);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + text.size());
}

} // namespace quillo::loadtest
