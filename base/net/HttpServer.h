#pragma once
// An HTTP/1.1 server, plain or over TLS: one task per connection, requests
// of a connection served in turn by a router. Limits: 1 MiB of request line
// and headers, 1 MiB of body (413), 30 s to receive a request, idle
// keep-alive connections closed after a minute, at most 256 connections and
// 32 per remote address (a connection over either is closed at once, the
// others are served on). A route may stream its reply's body or take the
// connection over as a WebSocket (acceptWebSocket). Loop thread only.
#include <cstddef>
#include <functional>
#include <memory>

#include "base/net/Http.h"
#include "base/net/SocketAddress.h"
#include "core/runtime/Time.h"

namespace quillo {

class HttpRouter;
class TlsServerContext;

struct HttpServerOptions {
    Duration requestTimeout = std::chrono::seconds(30);
    Duration keepAlive = std::chrono::minutes(1);
    std::size_t headerLimit = 1 << 20;
    std::size_t bodyLimit = 1 << 20;
    std::size_t maxConnections = 256;
    std::size_t maxConnectionsPerAddress = 32;
    std::size_t webSocketMessageLimit = std::size_t(1) << 30; // larger messages close with 1009
    // Added to every answer, refusals and the WebSocket upgrade included.
    HttpHeaders responseHeaders;
};

class HttpServer {
public:
    // "tls" null: plain HTTP. The router and context must outlive the server.
    HttpServer(const HttpRouter& router, TlsServerContext* tls, HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Sees every request before its route (also one that no route serves);
    // an HttpStatusError it throws answers the request with that status,
    // any other failure with 500, and the route does not run.
    using RequestCheck = std::function<void(const HttpRequest&)>;
    void setRequestCheck(RequestCheck check);

    // Binds (port 0: chosen by the system) and starts accepting. Throws when
    // the address cannot be bound.
    void listen(const SocketAddress& address);
    SocketAddress localAddress() const;

    // Closes the listener and every connection and waits for their tasks.
    void shutdown();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace quillo
