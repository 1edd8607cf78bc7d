#pragma once
// The control page has no login: a request must name this server as its
// Host (a site that rebinds its own name to this server's address sends its
// own name), and a WebSocket handshake must come from the page's own
// origin, never from a page of another site.
#include <string_view>

namespace quillo {
struct HttpRequest;
}

namespace quillo::web {

class AllowedHosts;

// Throws HttpStatusError 403 unless the Host is one of "hosts"; then
// checkWebSocketOrigin for an upgrade request.
void checkBrowserRequest(const HttpRequest& request, const AllowedHosts& hosts);
// Throws HttpStatusError 403 when an Origin is given and is not "http://" + Host.
void checkWebSocketOrigin(const HttpRequest& request);
// "localhost" or an address of 127.0.0.0/8 or ::1, with or without a port.
bool isLoopbackHost(std::string_view host);
// The same for a bare address or name.
bool isLoopbackAddress(std::string_view host);

} // namespace quillo::web
