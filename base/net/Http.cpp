/*
 * Gives read access to the request and response records, and turns a status message into a JSON
 * reply and back. The views that path, query and header return point into the record, so they hold
 * only while it lives unchanged.
 */
#include "base/net/Http.h"

#include <nlohmann/json.hpp>

#include "core/json/JsonNesting.h"
#include "core/text/AsciiCase.h"

namespace quillo {

namespace {

std::optional<std::string_view> findHeader(const HttpHeaders& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name))
            return std::string_view(value);
    return std::nullopt;
}

} // namespace

std::string_view HttpRequest::path() const
{
    // Cut as a view: substr on the string itself would make a temporary and the returned view
    // would dangle. "/a?b=1" gives "/a"; without "?" find gives npos and the whole target stays.
    std::string_view text = target;
    return text.substr(0, text.find('?'));
}

std::string_view HttpRequest::query() const
{
    std::string_view text = target;
    auto mark = text.find('?');
    return mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const { return findHeader(headers, name); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const { return findHeader(headers, name); }

HttpResponse statusMessageResponse(int status, std::string_view message)
{
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::string(jsonContentType));
    // Bytes that are not UTF-8 are replaced; by default dump would throw on them.
    response.body = nlohmann::json{{"statusMessage", std::string(message)}}.dump(-1, ' ', false,
                                                                                  nlohmann::json::error_handler_t::replace);
    return response;
}

std::string statusMessageOf(const HttpResponse& response)
{
    if (!jsonTextNestsWithin(response.body))
        return response.body;
    // Parsed without exceptions: text that is not JSON gives a discarded value, which is no
    // object.
    auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (json.is_object() && json.contains("statusMessage") && json["statusMessage"].is_string())
        return json["statusMessage"].get<std::string>();
    return response.body;
}

} // namespace quillo
