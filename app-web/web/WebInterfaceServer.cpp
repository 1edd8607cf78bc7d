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
    for (auto& header : pageProtectionHeaders())
        options.responseHeaders.push_back(std::move(header));
    return options;
}

HttpServer::RequestCheck webInterfaceRequestCheck(AllowedHosts hosts)
{
    auto held = std::make_shared<const AllowedHosts>(std::move(hosts));
    return [held](const HttpRequest& request) { checkBrowserRequest(request, *held); };
}

} // namespace quillo::web
