/*
 * Builds HttpRequest values in memory for tests; the GET helper goes through the general one and
 * leaves the body empty.
 */
#pragma once
// Requests made by tests.
#include <string>
#include <utility>

#include "base/net/Http.h"

namespace quillo::test {

inline HttpRequest requestOf(std::string method, std::string target, std::string body = {})
{
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    return request;
}

inline HttpRequest get(std::string target) { return requestOf("GET", std::move(target)); }

} // namespace quillo::test
