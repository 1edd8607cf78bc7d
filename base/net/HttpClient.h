#pragma once
// An HTTP/1.1 client, plain or over TLS, that waits as a task. Idle
// keep-alive connections are kept per server address (at most 4) and reused.
// Over TLS it presents this device's certificate; with a pin, a server whose
// certificate has another key hash is refused in the handshake, before any
// request is sent, on every connection. Sessions are never resumed, so the
// check runs on each handshake. A reply may be read whole (send) or in
// pieces (open); either way a body above the limit, longer than its
// declared length, or cut short by the connection's end is an error. Loop
// thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/net/Http.h"
#include "base/net/Tls.h"
#include "core/runtime/Time.h"

namespace quillo {

class WebSocket;

struct HttpClientSettings {
    Duration connectTimeout = std::chrono::seconds(10); // TCP connection and TLS handshake
    Duration readTimeout = std::chrono::minutes(2);     // sending the request and each wait for the reply
    std::optional<TlsFiles> tls;                        // none: plain HTTP
    std::optional<KeyHash> pin;                         // the key hash the server must have
    std::uint64_t bodyLimit = std::uint64_t(1) << 30;   // larger replies and WebSocket messages fail with "Message too large"
};

// Thrown when the server's certificate does not have the pinned key hash.
class PinMismatchError : public std::runtime_error {
public:
    PinMismatchError() : std::runtime_error("The peer's certificate does not have the key of the paired device") {}
};

// A reply whose body is read in pieces, as it arrives. Its connection goes
// back to the client's idle ones once the body was read to its end; a
// reply dropped before then closes it.
class HttpReplyStream {
public:
    HttpReplyStream(HttpReplyStream&&) noexcept;
    HttpReplyStream& operator=(HttpReplyStream&&) noexcept;
    ~HttpReplyStream();

    // Status, headers and connection; the body is left empty.
    const HttpResponse& head() const;
    // Up to "size" bytes of the body; 0 at its end. Throws "Message too
    // large", "The reply is longer than its declared length", "The reply was
    // cut short", "HTTP request timed out" or a network failure.
    std::size_t read(char* data, std::size_t size);

    // The rest of the body appended to "out" (as read fails). The parser
    // writes straight into "out", sparing read's copy; room for the declared
    // length is reserved first. "arrived", when given, sees the body so far
    // (what "out" held before included) each time more has arrived; it
    // may wait as a task.
    void readRest(std::string& out, const std::function<void(std::string_view)>& arrived = {});

    struct Impl;

private:
    friend class HttpClient;
    explicit HttpReplyStream(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientSettings& settings() const { return m_settings; }

    // Sees every request with its connection (certificate, addresses) before
    // it is sent; a failure it throws ends the request and the connection.
    using RequestFilter = std::function<void(const ConnectionInfo&, HttpRequest&)>;
    void setRequestFilter(RequestFilter filter) { m_filter = std::move(filter); }

    // Sends the request and reads the whole reply; any status is returned.
    // Network, TLS and time-out failures throw.
    HttpResponse send(const SocketAddress& server, HttpRequest request);
    // Sends the request and reads the reply's status and headers; the body
    // is read from the stream.
    HttpReplyStream open(const SocketAddress& server, HttpRequest request);

    // Opens a WebSocket to the request's target (sent as GET with the
    // request's headers, through the filter) on a new connection, pinned like
    // the requests. An answer other than 101 throws HttpStatusError with its
    // status and message.
    std::unique_ptr<WebSocket> openWebSocket(const SocketAddress& server, HttpRequest request);

    // Closes the idle connections.
    void closeIdle();

    struct Connection;
    struct Pool;

private:
    std::unique_ptr<Connection> connect(const SocketAddress& server);

    HttpClientSettings m_settings;
    RequestFilter m_filter;
    std::shared_ptr<Pool> m_pool;
};

} // namespace quillo
