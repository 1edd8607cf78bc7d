#pragma once
// A WebSocket client made of a bare TCP socket from a chosen loopback
// address, so a test can announce a message and send only part of it.
// Waits are task sleeps: the loop serves the server meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/net/SocketAddress.h"
#include "core/runtime/Task.h"
#include "tests/base/net/SockaddrOf.h"
#include "tests/base/net/WebSocketFrames.h"

namespace quillo::test {

// A TCP connection to "to" from the loopback address "from" (both IPv4, or
// both IPv6); its descriptor.
inline int connectFrom(const std::string& from, const SocketAddress& to)
{
    const SockaddrOf local(from, 0);
    const SockaddrOf remote(to.ip, to.port);
    const int fd = ::socket(remote.family(), SOCK_STREAM, 0);
    if (::bind(fd, local.get(), local.length) != 0 || ::connect(fd, remote.get(), remote.length) != 0) {
        ::close(fd);
        throw std::runtime_error("Test connection failed");
    }
    return fd;
}

class RawWebSocket {
public:
    RawWebSocket(const std::string& from, const SocketAddress& to, const std::string& path = "/echo")
    {
        m_fd = connectFrom(from, to);
        send("GET " + path
            + " HTTP/1.1\r\nHost: test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string answer;
        for (int i = 0; i < 2000 && answer.find("\r\n\r\n") == std::string::npos; ++i) {
            char chunk[512];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                answer.append(chunk, static_cast<std::size_t>(n));
            else
                sleep(std::chrono::milliseconds(5));
        }
        if (!answer.starts_with("HTTP/1.1 101"))
            throw std::runtime_error("No upgrade: " + answer);
        m_received = answer.substr(answer.find("\r\n\r\n") + 4); // a close frame may come at once
        skipWholeFrames(m_received, m_closeCode);
    }
    ~RawWebSocket() { drop(); }
    RawWebSocket(const RawWebSocket&) = delete;
    RawWebSocket& operator=(const RawWebSocket&) = delete;

    // The header of a binary frame (masked with zeros) announcing "length" bytes.
    void announce(std::uint64_t length)
    {
        std::string header = {'\x82', '\xff'};
        for (int shift = 56; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((length >> shift) & 0xff));
        header.append(4, '\0');
        send(header);
    }
    // A binary frame (masked with zeros) that begins a message and does not
    // end it, with "count" bytes of payload; false when the server closed first.
    bool sendFirstFragment(std::size_t count) { return sendFrame('\x02', count); }
    // A frame that continues the message and does not end it.
    bool sendContinuation(std::size_t count) { return sendFrame('\x00', count); }
    bool sendFrame(char opcode, std::size_t count)
    {
        send(frameHeader(opcode, count));
        return sendPayload(count);
    }
    // A frame of the given payload; false when the server closed first.
    bool sendFrame(char opcode, std::string_view payload)
    {
        send(frameHeader(opcode, payload.size()));
        return sendBytes(payload);
    }
    // A control frame between frames: a ping, or a close with code 1000.
    void ping() { send(std::string{'\x89', '\x80', '\0', '\0', '\0', '\0'}); }
    void sendClose() { send(std::string{'\x88', '\x82', '\0', '\0', '\0', '\0', '\x03', '\xe8'}); }
    // Sends "count" bytes of payload; false when the server closed first.
    bool sendPayload(std::size_t count)
    {
        const std::string block(std::min<std::size_t>(count, 65536), 'p');
        for (; count > block.size(); count -= block.size()) {
            if (!sendBytes(block))
                return false;
        }
        return sendBytes(std::string_view(block).substr(0, count));
    }
    // Whether the server has ended the connection or sent a close frame
    // (what else it sent is skipped).
    bool closedByServer()
    {
        for (;;) {
            if (m_closeCode != 0)
                return true;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (n < 0)
                return false;
            m_received.append(chunk, static_cast<std::size_t>(n));
            skipWholeFrames(m_received, m_closeCode);
        }
    }
    // The code of the server's close frame; 0 before one came (1005: one without a code).
    int closeCode() const { return m_closeCode; }
    bool waitUntilClosed()
    {
        for (int i = 0; i < 1000; ++i) {
            if (closedByServer())
                return true;
            sleep(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Ends the connection without a close frame.
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    void send(const std::string& bytes) { ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Sends all of "bytes", waiting while the socket is full; false when the server closed first.
    bool sendBytes(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (closedByServer())
                    return false;
                sleep(std::chrono::milliseconds(1));
            } else {
                return false;
            }
        }
        return true;
    }
    // The header of a frame (masked with zeros) of "count" bytes of payload.
    static std::string frameHeader(char opcode, std::size_t count)
    {
        std::string header = {opcode};
        if (count < 126) {
            header.push_back(static_cast<char>(0x80 | count));
        } else {
            const int bytes = count < 65536 ? 2 : 8;
            header.push_back(static_cast<char>(bytes == 2 ? 0xfe : 0xff));
            for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
                header.push_back(static_cast<char>((std::uint64_t(count) >> shift) & 0xff));
        }
        header.append(4, '\0');
        return header;
    }

    int m_fd = -1;
    std::string m_received; // of an unfinished frame
    int m_closeCode = 0;
};

} // namespace quillo::test
