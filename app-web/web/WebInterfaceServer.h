#pragma once
// How the web interface's HTTP server is set up: its limits (an update the
// browser does not take in within 30 s ends its WebSocket), the framing
// and content rules sent with every answer, and the check that a request
// names this server and comes from the page's own origin.
#include "base/net/HttpServer.h"

namespace quillo::web {

class AllowedHosts;

HttpServerOptions webInterfaceServerOptions();
// The request check for a server reached under the given names.
HttpServer::RequestCheck webInterfaceRequestCheck(AllowedHosts hosts);

} // namespace quillo::web
