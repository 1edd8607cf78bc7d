#pragma once
// The handle of one WebSocket RPC connection, server or client side: who is
// at the other end, and calls to it. Copies refer to the same connection; a
// handle stays valid after the connection ended (its calls then fail with
// "RPC connection closed"). An interface proxy forwards its calls to call().
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/net/RpcConnection.h"

namespace quillo {

class WebRPCPeer {
public:
    WebRPCPeer() = default;
    explicit WebRPCPeer(std::shared_ptr<RpcConnection> connection) : m_connection(std::move(connection)) {}

    explicit operator bool() const { return m_connection != nullptr; }
    bool operator==(const WebRPCPeer& other) const { return m_connection == other.m_connection; }

    const WebRPCPeerInfo& peerInformation() const { return m_connection->peerInformation(); }

    // See RpcConnection::call.
    RpcResult call(std::string_view method, std::span<const std::uint8_t> args) const
    {
        return m_connection->call(method, args);
    }

    bool open() const { return m_connection->open(); }
    void close() const { m_connection->close(); }
    void waitUntilClosed() const { m_connection->waitUntilClosed(); }

    RpcConnection& connection() const { return *m_connection; }

private:
    std::shared_ptr<RpcConnection> m_connection;
};

} // namespace quillo
