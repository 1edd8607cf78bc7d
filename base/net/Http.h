#pragma once
// Plain records of HTTP requests and responses, shared by the server and the
// client; Beast stays inside the .cpp files.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/net/ContentTypes.h"
#include "base/net/KeyHash.h"
#include "base/net/SocketAddress.h"

struct x509_st;

namespace quillo {

class WebSocket;

using X509Handle = std::shared_ptr<x509_st>;

// What is known about the other end of a connection.
struct ConnectionInfo {
    bool tls = false;
    X509Handle certificate;       // the peer's certificate over TLS, when it sent one
    KeyHash certificateKeyHash{}; // its key hash; all zero without certificate
    SocketAddress remoteAddress;
    SocketAddress localAddress;
    bool identified = false; // the server's identification named the caller a known device
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method; // "GET", "POST", ...
    std::string target; // path and query
    HttpHeaders headers;
    std::string body;
    ConnectionInfo connection; // filled by the server

    // The target up to "?", and the text after it.
    std::string_view path() const;
    std::string_view query() const;
    // The first header of that name (case-insensitive), or none.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Reads the next piece of a body into "data" (at most "size" bytes) and
// returns its length; 0 at the end.
using HttpBodyReader = std::function<std::size_t(char* data, std::size_t size)>;

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    ConnectionInfo connection; // filled by the client

    // Server side: a body sent as it is read, in place of "body". The reader
    // runs in the connection's task; each piece is sent before the next is
    // read. With a length the body goes out with that Content-Length (a
    // reader that ends sooner cuts the connection), without one chunked.
    HttpBodyReader bodyReader;
    std::optional<std::uint64_t> bodyLength;

    // Server side, set by acceptWebSocket: after the 101 answer the
    // connection belongs to this function, run in the connection's task.
    std::function<void(WebSocket&)> webSocketSession;

    std::optional<std::string_view> header(std::string_view name) const;
};

// A failure that answers with an HTTP status; its message is the
// {"statusMessage"} of the reply. The detail is the compact JSON text of an
// object that says more (a peer's error reply, say), or empty.
class HttpStatusError : public std::runtime_error {
public:
    HttpStatusError(int status, const std::string& message, std::string detail = {})
        : std::runtime_error(message), m_status(status), m_detail(std::move(detail))
    {
    }
    int status() const { return m_status; }
    const std::string& detail() const { return m_detail; }

private:
    int m_status;
    std::string m_detail;
};

// A response with a JSON body {"statusMessage": message}.
HttpResponse statusMessageResponse(int status, std::string_view message);
// The statusMessage of such a body, or the body itself when it is not one.
std::string statusMessageOf(const HttpResponse& response);

} // namespace quillo
