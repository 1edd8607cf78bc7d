/*
 * Recognises a WebSocket upgrade request and answers it with a 101 response that carries the
 * session function, which is stored here and not run.
 */
#include "base/net/WebSocket.h"

#include "core/text/AsciiCase.h"

namespace quillo {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Whether a comma-separated header value holds the token.
bool hasToken(std::optional<std::string_view> value, std::string_view token)
{
    if (!value)
        return false;
    std::string_view rest = *value;
    // With "keep-alive, Upgrade" the first round compares "keep-alive", drops it with its comma,
    // and the second matches "Upgrade" for "upgrade". Without a further comma, substr takes all
    // that is left.
    for (;;) {
        auto comma = rest.find(',');
        if (equalsIgnoringCase(trimmed(rest.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            return false;
        rest.remove_prefix(comma + 1);
    }
}

} // namespace

HttpResponse acceptWebSocket(const HttpRequest& request, std::function<void(WebSocket&)> session)
{
    // Connection and Upgrade may list several tokens, so one match is enough. A missing key or
    // version counts as empty and fails.
    bool upgrade = request.method == "GET" && hasToken(request.header("Connection"), "upgrade") &&
                   hasToken(request.header("Upgrade"), "websocket") &&
                   !trimmed(request.header("Sec-WebSocket-Key").value_or("")).empty() &&
                   trimmed(request.header("Sec-WebSocket-Version").value_or("")) == "13";
    if (!upgrade)
        throw HttpStatusError(400, "WebSocket upgrade required");
    HttpResponse response;
    response.status = 101;
    response.webSocketSession = std::move(session);
    return response;
}

} // namespace quillo
