/*
 * Turns a request body into a JSON object, with an HTTP 400 error for each check that fails, and a
 * JSON value into a response.
 */
#include "base/net/JsonBody.h"

#include <stdexcept>

#include "core/json/JsonNesting.h"

namespace quillo {

nlohmann::json parseJsonObjectBody(const HttpRequest& request)
{
    try {
        checkJsonTextNesting(request.body);
    } catch (const std::runtime_error& error) {
        throw HttpStatusError(400, std::string("The request body is refused: ") + error.what());
    }
    // With exceptions off, bad text comes back as a discarded value, which the next check tests.
    auto json = nlohmann::json::parse(request.body, nullptr, false);
    if (json.is_discarded())
        throw HttpStatusError(400, "The request body does not contain a valid JSON value.");
    if (!json.is_object())
        throw HttpStatusError(400, "The request body must contain a JSON object.");
    return json;
}

HttpResponse jsonResponse(const nlohmann::json& value, int status)
{
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::string(jsonContentType));
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    response.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

} // namespace quillo
