#pragma once
// Floods of the page's WebSockets on a running server, from addresses of a
// network namespace made for the test: strangers opening one socket after
// another from a pool of addresses, each address holding one at most, and
// tabs of the page from one address that reconnect as the page's script
// does. Plain blocking sockets on a thread of their own.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/app-web/server/LoadFlood.h"
#include "tests/base/net/WebSocketFrames.h"

namespace quillo::loadtest {

// The server's close code for a page WebSocket closed to make room.
constexpr int closedForRoomCode = 4001;

// The addresses floods come from, made once in the network namespace of
// the test: on a veth pair (a bind that is not the loopback's, as on a
// LAN) 10.77.0.1 and fd00:77::1 to bind, 10.77.0.20 and fd00:77::20 for
// the person, 10.77.0.100-163, one /24 of 241 (10.77.1.1-241), and IPv6
// addresses each of a /64 of its own (ipv6GroupAddresses). False when
// they cannot be made.
inline bool makeFloodAddresses()
{
    return std::system("ip link show quillo0 >/dev/null 2>&1 && exit 0; "
                       "echo 0 >/proc/sys/net/ipv6/conf/all/disable_ipv6 && "
                       "echo 0 >/proc/sys/net/ipv6/conf/default/disable_ipv6 && "
                       "ip link add quillo0 type veth peer name quillo1 && ip link set quillo0 up && "
                       "ip link set quillo1 up && ip addr add 10.77.0.1/24 dev quillo0 && "
                       "ip addr add 10.77.0.20/24 dev quillo0 && "
                       "for i in $(seq 100 163); do ip addr add 10.77.0.$i/24 dev quillo0 || exit 1; done; "
                       "for i in $(seq 1 241); do ip addr add 10.77.1.$i/24 dev quillo0 || exit 1; done; "
                       "for a in fd00:77::1 fd00:77::20 fd00:77:5::5 fd00:77:6::6; "
                       "do ip -6 addr add $a/64 dev quillo0 nodad || exit 1; done; "
                       "for i in $(seq 1 64); do ip -6 addr add fd00:77:1:$i::1/64 dev quillo0 nodad || exit 1; done")
        == 0;
}

// "count" addresses from prefix + first on.
inline std::vector<std::string> addressesFrom(const std::string& prefix, int first, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back(prefix + std::to_string(first + i));
    return addresses;
}

// IPv6 addresses of "count" (up to 64) /64 networks of the flood addresses.
inline std::vector<std::string> ipv6GroupAddresses(int count)
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= count; ++i)
        addresses.push_back("fd00:77:1:" + std::to_string(i) + "::1");
    return addresses;
}

// A page WebSocket that sends nothing, and what became of it.
class QuietPageSocket {
public:
    QuietPageSocket() = default;
    QuietPageSocket(const std::string& from, const std::string& host, int port)
        : m_fd(heldConnection(from, host, port))
    {
        if (!upgrade(host, port))
            close();
    }
    ~QuietPageSocket() { close(); }
    QuietPageSocket(QuietPageSocket&& other) noexcept { *this = std::move(other); }
    QuietPageSocket& operator=(QuietPageSocket&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        std::swap(m_received, other.m_received);
        std::swap(m_closeCode, other.m_closeCode);
        std::swap(m_ended, other.m_ended);
        return *this;
    }

    bool open() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Whether the server ended it or sent a close frame, by now (updates are skipped).
    bool ended()
    {
        while (m_fd >= 0 && !m_ended && m_closeCode == 0) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) != 1)
                break;
            char chunk[16384];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                m_ended = true;
                break;
            }
            m_received.append(chunk, static_cast<std::size_t>(n));
            test::skipWholeFrames(m_received, m_closeCode);
        }
        return m_ended || m_closeCode != 0;
    }
    // The code of the server's close frame; 0 when none came.
    int closeCode() const { return m_closeCode; }

private:
    bool upgrade(const std::string& host, int port)
    {
        if (m_fd < 0 || !sendAll(m_fd, pageUpgrade(host, port)))
            return false;
        std::string answer;
        while (answer.find("\r\n\r\n") == std::string::npos) {
            char chunk[1024];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            answer.append(chunk, static_cast<std::size_t>(n));
        }
        if (!answer.starts_with("HTTP/1.1 101"))
            return false;
        m_received = answer.substr(answer.find("\r\n\r\n") + 4); // a close frame may come at once
        test::skipWholeFrames(m_received, m_closeCode);
        return true;
    }

    int m_fd = -1;
    std::string m_received;
    int m_closeCode = 0;
    bool m_ended = false;
};

// Strangers' page WebSockets: every "interval" one more, from the next
// address of the pool in turn, whose earlier socket (when it still has
// one) is closed first.
class RotatingPageSockets {
public:
    RotatingPageSockets(std::vector<std::string> addresses, std::string host, int port,
                        std::chrono::milliseconds interval)
        : m_addresses(std::move(addresses)), m_host(std::move(host)), m_port(port), m_interval(interval)
    {
    }
    ~RotatingPageSockets() { stop(); }
    RotatingPageSockets(const RotatingPageSockets&) = delete;
    RotatingPageSockets& operator=(const RotatingPageSockets&) = delete;

    void start() { m_thread.start([this] { run(); }); }
    void stop() { m_thread.stop(); }
    // Sockets upgraded, and those of them the server closed.
    std::size_t opened() const { return m_opened; }
    std::size_t closedByServer() const { return m_closed; }

private:
    void run()
    {
        std::vector<QuietPageSocket> held(m_addresses.size());
        auto next = Clock::now();
        for (std::size_t turn = 0; !m_thread.stopping(); ++turn) {
            QuietPageSocket& slot = held[turn % held.size()];
            slot = QuietPageSocket(m_addresses[turn % held.size()], m_host, m_port);
            m_opened += slot.open();
            std::size_t closed = 0;
            for (QuietPageSocket& socket : held)
                closed += socket.open() && socket.ended();
            m_closed = m_closedBefore + closed;
            next += m_interval;
            while (!m_thread.stopping() && Clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (QuietPageSocket& leaving = held[(turn + 1) % held.size()]; leaving.open()) {
                m_closedBefore += leaving.ended();
                leaving.close();
            }
        }
    }

    std::vector<std::string> m_addresses;
    std::string m_host;
    int m_port;
    std::chrono::milliseconds m_interval;
    FloodThread m_thread;
    std::atomic<std::size_t> m_opened{0};
    std::atomic<std::size_t> m_closed{0};
    std::size_t m_closedBefore = 0;
};

// Tabs of the page from one address, each as the page's script behaves: a
// socket the server closes with the code for room stays closed; any other
// end brings the tab back half a second later, reloaded.
class PageTabs {
public:
    PageTabs(std::string from, std::string host, int port, int count)
        : m_from(std::move(from)), m_host(std::move(host)), m_port(port), m_count(count)
    {
    }
    ~PageTabs() { stop(); }
    PageTabs(const PageTabs&) = delete;
    PageTabs& operator=(const PageTabs&) = delete;

    void start() { m_thread.start([this] { run(); }); }
    void stop() { m_thread.stop(); }
    // Tabs whose socket is open now; closed to make room (and waiting for
    // the person); reloaded after another end.
    std::size_t open() const { return m_open; }
    std::size_t closedForRoom() const { return m_closedForRoom; }
    std::size_t reloaded() const { return m_reloaded; }

private:
    struct Tab {
        QuietPageSocket socket;
        bool waitingForPerson = false;
        Clock::time_point reconnectAt{};
    };

    void run()
    {
        std::vector<Tab> tabs(static_cast<std::size_t>(m_count));
        for (Tab& tab : tabs)
            tab.socket = QuietPageSocket(m_from, m_host, m_port);
        while (!m_thread.stopping()) {
            std::size_t open = 0;
            std::size_t waiting = 0;
            for (Tab& tab : tabs) {
                if (tab.waitingForPerson) {
                    ++waiting;
                    continue;
                }
                if (tab.socket.open() && !tab.socket.ended()) {
                    ++open;
                    continue;
                }
                if (tab.socket.open()) {
                    tab.waitingForPerson = tab.socket.closeCode() == closedForRoomCode;
                    waiting += tab.waitingForPerson;
                    tab.socket.close();
                    tab.reconnectAt = Clock::now() + std::chrono::milliseconds(500);
                    continue;
                }
                if (Clock::now() >= tab.reconnectAt) {
                    ++m_reloaded;
                    httpExchange(m_port, "GET", "/", "", std::chrono::seconds(5), m_from, m_host);
                    tab.socket = QuietPageSocket(m_from, m_host, m_port);
                    open += tab.socket.open();
                }
            }
            m_open = open;
            m_closedForRoom = waiting;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    std::string m_from;
    std::string m_host;
    int m_port;
    int m_count;
    FloodThread m_thread;
    std::atomic<std::size_t> m_open{0};
    std::atomic<std::size_t> m_closedForRoom{0};
    std::atomic<std::size_t> m_reloaded{0};
};

} // namespace quillo::loadtest
