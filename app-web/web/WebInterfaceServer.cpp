/*
 * Builds the two things the page's HTTP server is started with: its options and the check run on a
 * request.
 */
#include "app-web/web/WebInterfaceServer.h"

#include <memory>

#include "app-web/web/BrowserRequestCheck.h"
#include "app-web/web/HostCheck.h"
#include "app-web/web/WebFrontend.h"

namespace quillo::web {

HttpServerOptions webInterfaceServerOptions()
{
    HttpServerOptions options;
    options.webSocketMessageLimit = WebFrontend::messageLimit;
    // An update a browser does not take in by then ends its socket.
    options.webSocketWriteTimeout = std::chrono::seconds(30);
    for (auto& header : pageProtectionHeaders())
        options.responseHeaders.push_back(std::move(header));
    return options;
}

HttpServer::RequestCheck webInterfaceRequestCheck(AllowedHosts hosts)
{
    // Shared because a std::function may be copied: the copies use one host list, which lives as
    // long as any of them.
    auto held = std::make_shared<const AllowedHosts>(std::move(hosts));
    return [held](const HttpRequest& request) { checkBrowserRequest(request, *held); };
}

} // namespace quillo::web
