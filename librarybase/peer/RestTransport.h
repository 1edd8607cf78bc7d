#pragma once
// The HTTPS side that the REST clients of one peer share: the peer's
// address (the base URL's host and port), its HTTP client settings and the
// request filter every request passes through. Loop thread only.
#include <memory>
#include <string>
#include <string_view>

#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"

namespace quillo {

class RestTransport {
public:
    RestTransport(SocketAddress address, HttpClientSettings settings);

    const SocketAddress& address() const { return m_address; }
    const HttpClientSettings& settings() const { return m_client.settings(); }
    // "https://host:port" and the target (http without TLS).
    std::string url(std::string_view target) const;

    // Sees every later request of every client of this peer; none: no filter.
    void setRequestFilter(HttpClient::RequestFilter filter) { m_client.setRequestFilter(std::move(filter)); }

    HttpResponse send(HttpRequest request) { return m_client.send(m_address, std::move(request)); }
    HttpReplyStream open(HttpRequest request) { return m_client.open(m_address, std::move(request)); }

private:
    SocketAddress m_address;
    HttpClient m_client;
};

} // namespace quillo
