#pragma once
// One connection's bytes, plain or over TLS, behind one interface: each kind
// of stream is compiled in a file of its own, so the heavy Asio templates
// are instantiated once. Waits are task waits; an interruption cancels.
// For .cpp files of base/net only.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "base/net/Http.h"
#include "core/runtime/Time.h"

namespace quillo {
class TlsServerContext;
class WebSocket;
class WebSocketBudget;
} // namespace quillo

namespace boost::asio::ssl {
class context;
}

namespace quillo::detail {

// What a WebSocket taking over a connection starts with.
struct WebSocketStart {
    ConnectionInfo info;
    std::size_t messageLimit = 0;
    Duration handshakeTimeout{};
    std::shared_ptr<void> keepAlive;        // what the stream needs to outlive it (a TLS context)
    std::shared_ptr<WebSocketBudget> budget; // null: the loop thread's shared budget
    bool trusted = false; // a known caller, or our own call: a share of the budget, not the strangers' pool
    bool checked = false; // a stranger whose request passed the server's check: the checked callers' pool
    Duration writeTimeout = durationMax; // a message not sent by then ends the connection
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The time-out of the operations from now on.
    virtual void expiresAfter(Duration duration) = 0;
    virtual std::size_t readSome(char* data, std::size_t size, boost::system::error_code& error) = 0;
    virtual void writeAll(std::string_view bytes, boost::system::error_code& error) = 0;
    virtual bool isOpen() = 0;
    // Ends the connection politely (TLS close_notify), errors ignored.
    virtual void close() = 0;

    // Hand the connection over to a WebSocket, server side (answering the
    // upgrade request) or client side (sending one to "host"); the stream is
    // closed and empty afterwards. Throw when the handshake fails.
    virtual std::unique_ptr<WebSocket> serverWebSocket(const HttpRequest& request, const HttpHeaders& headers,
                                                       const WebSocketStart& start) = 0;
    virtual std::unique_ptr<WebSocket> clientWebSocket(const HttpRequest& request, const std::string& host,
                                                       const WebSocketStart& start) = 0;
};

// Plain TCP.
std::unique_ptr<ByteStream> makePlainStream(boost::asio::ip::tcp::socket socket);
// Connects within the time-out; throws on failure.
boost::asio::ip::tcp::socket connectTcp(const SocketAddress& server, Duration timeout);

// TLS on an accepted socket: the handshake within the time-out (throws on
// failure) fills the client's certificate into "info".
std::unique_ptr<ByteStream> acceptTls(boost::asio::ip::tcp::socket socket, TlsServerContext& context, Duration timeout,
                                      ConnectionInfo& info);
// TLS on a connected socket; with a pin, a server certificate with another
// key hash fails the handshake (PinMismatchError). Fills the server's
// certificate into "info".
std::unique_ptr<ByteStream> connectTls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                                       const std::optional<KeyHash>& pin, Duration timeout, ConnectionInfo& info);

} // namespace quillo::detail
