/*
 * Guards requests by comparing headers: the Host against AllowedHosts first, then, for a WebSocket
 * upgrade, the Origin against that same Host. Both checks return quietly on success and throw a
 * 403 on failure, so a caller has no result to test. The loopback helpers stand apart from this
 * path; they cut the host out of a text and judge it without resolving names.
 */
#include "app-web/web/BrowserRequestCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "app-web/web/HostCheck.h"
#include "base/net/Http.h"

namespace quillo::web {

namespace {

std::string lowerCase(std::string_view text)
{
    std::string result(text);
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The host part of a Host header: without port, an IPv6 address without brackets.
std::string_view hostPart(std::string_view host)
{
    // "[::1]:8080" gives "::1" and "box:8080" gives "box"; an unclosed bracket, or anything but a
    // colon after it, gives an empty view.
    if (!host.empty() && host.front() == '[') {
        auto end = host.find(']');
        if (end == std::string_view::npos)
            return {};
        std::string_view rest = host.substr(end + 1);
        if (!rest.empty() && rest.front() != ':')
            return {};
        return host.substr(1, end - 1);
    }
    auto colon = host.find(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

bool isUpgrade(const HttpRequest& request)
{
    auto upgrade = request.header("Upgrade");
    // Upgrade may list several protocols, so the word is searched for, not compared.
    return upgrade && lowerCase(*upgrade).find("websocket") != std::string::npos;
}

} // namespace

bool isLoopbackAddress(std::string_view host)
{
    const std::string name = lowerCase(host);
    if (name == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
    return false;
}

bool isLoopbackHost(std::string_view host) { return isLoopbackAddress(hostPart(host)); }

void checkWebSocketOrigin(const HttpRequest& request)
{
    auto origin = request.header("Origin");
    if (!origin)
        return;
    const std::string expected = "http://" + std::string(request.header("Host").value_or(""));
    if (lowerCase(*origin) != lowerCase(expected))
        throw HttpStatusError(403, "WebSocket connections are only accepted from the page's own origin");
}

void checkBrowserRequest(const HttpRequest& request, const AllowedHosts& hosts)
{
    auto host = request.header("Host");
    if (!host || !hosts.allows(*host))
        throw HttpStatusError(403, "Requests are only accepted for this server's own names and addresses");
    if (isUpgrade(request))
        checkWebSocketOrigin(request);
}

} // namespace quillo::web
