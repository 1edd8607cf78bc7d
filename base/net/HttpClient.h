#pragma once
// An HTTP/1.1 client, plain or over TLS, that waits as a task. Idle
// keep-alive connections are kept per server address (at most 4) and reused.
// Over TLS it presents this device's certificate; with a pin, a server whose
// certificate has another key hash is refused in the handshake, before any
// request is sent, on every connection. Sessions are never resumed, so the
// check runs on each handshake. Loop thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "base/net/Http.h"
#include "base/net/Tls.h"
#include "core/runtime/Time.h"

namespace quillo {

struct HttpClientSettings {
    Duration connectTimeout = std::chrono::seconds(10); // TCP connection and TLS handshake
    Duration readTimeout = std::chrono::minutes(2);     // sending the request and reading the reply
    std::optional<TlsFiles> tls;                        // none: plain HTTP
    std::optional<KeyHash> pin;                         // the key hash the server must have
    std::size_t bodyLimit = std::size_t(1) << 30;       // larger replies fail with "Message too large"
};

// Thrown when the server's certificate does not have the pinned key hash.
class PinMismatchError : public std::runtime_error {
public:
    PinMismatchError() : std::runtime_error("The peer's certificate does not have the key of the paired device") {}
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

    // Closes the idle connections.
    void closeIdle();

private:
    struct Connection;
    std::unique_ptr<Connection> connect(const SocketAddress& server);

    HttpClientSettings m_settings;
    RequestFilter m_filter;
    struct Pool;
    std::unique_ptr<Pool> m_pool;
};

} // namespace quillo
