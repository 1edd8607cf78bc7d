#pragma once
// The status of a response, then its statusMessage (refusals) or its body.
#include <string>

#include <nlohmann/json.hpp>

#include "base/net/Http.h"

namespace quillo::test {

inline std::string answerOf(const HttpResponse& response)
{
    std::string body = response.body;
    if (response.status >= 300 && !body.empty())
        body = nlohmann::json::parse(body).at("statusMessage").get<std::string>();
    return std::to_string(response.status) + " " + body;
}

} // namespace quillo::test
