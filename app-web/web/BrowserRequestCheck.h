#pragma once
// The control page has no login, so only the browser on this machine may
// use it: while the interface listens on loopback, a request must name this
// machine as its Host (a site that rebinds its own name to 127.0.0.1 sends
// its own name); and a WebSocket handshake must come from the page's own
// origin, never from a page of another site.
#include <string_view>

namespace quillo {
struct HttpRequest;
}

namespace quillo::web {

// Throws HttpStatusError 403 unless, with "loopbackOnly", the Host is a
// loopback name; then checkWebSocketOrigin for an upgrade request.
void checkBrowserRequest(const HttpRequest& request, bool loopbackOnly);
// Throws HttpStatusError 403 when an Origin is given and is not "http://" + Host.
void checkWebSocketOrigin(const HttpRequest& request);
// "localhost" or an address of 127.0.0.0/8 or ::1, with or without a port.
bool isLoopbackHost(std::string_view host);
// The same for a bare address or name.
bool isLoopbackAddress(std::string_view host);

} // namespace quillo::web
