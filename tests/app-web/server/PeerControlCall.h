#pragma once
// One call to a test peer's plain-HTTP control endpoint.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/net/Http.h"
#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"

namespace quillo::test {

// The reply's JSON value; null for an empty body. Throws when the call fails.
inline nlohmann::json peerControlCall(HttpClient& client, const SocketAddress& control, const std::string& method,
                                      const std::string& path, const nlohmann::json& body = nullptr)
{
    HttpRequest request;
    request.method = method;
    request.target = path;
    if (!body.is_null()) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body.dump();
    }
    HttpResponse reply = client.send(control, std::move(request));
    if (reply.status >= 300)
        throw std::runtime_error(method + " " + path + ": " + std::to_string(reply.status) + " " + reply.body);
    return reply.body.empty() ? nlohmann::json() : nlohmann::json::parse(reply.body);
}

} // namespace quillo::test
