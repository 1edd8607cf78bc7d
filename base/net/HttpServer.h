#pragma once
// An HTTP/1.1 server, plain or over TLS: one task per connection, requests
// of a connection served in turn by a router. Limits: 1 MiB of request line
// and headers, 1 MiB of body (413), 10 s for the TLS handshake and again for
// the first request line, 30 s to receive a request, idle keep-alive
// connections closed after a minute.
//
// Connections: a connection counts as unidentified until the "identify"
// check names its caller a known device (asked after the TLS handshake and
// again at a WebSocket upgrade). A caller's address is counted as IPv4
// when it is an IPv4 address mapped into IPv6 (an IPv6 wildcard bind).
// Unidentified connections are capped per
// remote address and together (whatever the file limit), so that places
// stay free for identified ones; a new connection over a cap closes the
// oldest unidentified one in its way, of its own address first, instead of
// being refused: first one that has not completed a request, then an idle
// one kept alive, then one whose answer waits for the client to read it,
// then a WebSocket. A request whose answer is still being made is never
// cut to make room. A newcomer that finds no room among the unidentified
// ones still gets to finish its TLS handshake within the reserve kept for
// identified connections (a few at a time per address and in all; past
// that the oldest of the address holding most is dropped, one picked at
// random among addresses holding as many), so that a known
// device can show its certificate. Identified connections are capped per
// device (certificate key): over it the device's oldest idle one is
// closed. The overall cap follows the process's file limit.
//
// WebSockets of unidentified callers that passed the request check (the
// page's) are never closed to make room for other connections; they are
// counted apart from the other unidentified connections, with caps of
// their own, per address (an IPv6 one per /64) and in all, within the
// places the other unidentified ones leave, so that plain requests always
// find a place. A new one past its address's cap closes the oldest of its
// own address; past the cap in all, the oldest of the address holding
// most, counting the newcomer, and among addresses holding as many one
// picked at random; when none holds more than one, the newcomer is the
// one closed, so that a caller holding nothing never closes one that is
// open. Such a socket is closed with webSocketClosedForRoom, and each
// close is logged (a line a minute at most).
//
// Memory is handed back to the system once the connections of a flood are
// mostly gone. A route may stream its reply's body or take the connection
// over as a WebSocket (acceptWebSocket), whose message limit depends on
// whether the caller is identified. Loop thread only.
#include <cstddef>
#include <functional>
#include <memory>

#include "base/net/Http.h"
#include "base/net/SocketAddress.h"
#include "core/runtime/Time.h"

namespace quillo {

class HttpRouter;
class TlsServerContext;
class WebSocketBudget;

struct HttpServerOptions {
    Duration requestTimeout = std::chrono::seconds(30);
    Duration keepAlive = std::chrono::minutes(1);
    Duration handshakeTimeout = std::chrono::seconds(10); // the TLS handshake; then the first request line
    std::size_t headerLimit = 1 << 20;
    std::size_t bodyLimit = 1 << 20;
    std::size_t maxConnections = 0;            // 0: connectionCapForFileLimit()
    std::size_t maxConnectionsPerAddress = 32;    // unidentified ones, page WebSockets apart
    // Together, page WebSockets apart; at most maxConnections - identifiedReserve.
    std::size_t maxUnidentifiedConnections = 256;
    std::size_t maxConnectionsPerDevice = 32;     // identified ones of one device
    std::size_t identifiedReserve = 64;           // places unidentified connections never take (none without "identify")
    // Newcomers past the unidentified caps in their handshake at once (within
    // the reserve, at most half of it): per address, and together.
    std::size_t maxHandshakesPastCapPerAddress = 4;
    std::size_t maxHandshakesPastCap = 16;
    // WebSockets of unidentified callers that passed the request check: per
    // address (IPv6: per /64), and together, in the places left beside
    // maxUnidentifiedConnections (beside half of them when the file limit
    // leaves fewer). Their messages have a pool of their own in the budget,
    // so their number does not add to its memory. 512 holds with the file
    // limit of 4,096 the server sets (960 connections a server).
    std::size_t maxCheckedWebSocketsPerAddress = 8;
    std::size_t maxCheckedWebSockets = 512;
    // A WebSocket message not sent within this time ends the connection.
    Duration webSocketWriteTimeout = durationMax;
    // Messages above these close with 1009: unidentified callers, identified ones.
    std::size_t webSocketMessageLimit = std::size_t(64) << 10;
    std::size_t identifiedWebSocketMessageLimit = std::size_t(1) << 30;
    std::shared_ptr<WebSocketBudget> webSocketBudget; // null: WebSocketBudget::shared()
    // Whether the caller is a known device; none: no caller is.
    std::function<bool(const ConnectionInfo&)> identify;
    // Added to every answer, refusals and the WebSocket upgrade included.
    HttpHeaders responseHeaders;
};

// The connections one server may hold with the process's file limit (the
// soft RLIMIT_NOFILE): a quarter of what is left beside 256 descriptors
// for files, between 64 and 16384.
std::size_t connectionCapForFileLimit();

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
