/*
 * Copies method, target, status and headers between the plain records and Beast's messages, while
 * a body is moved, except in toBeastRequest, whose request is const. Both functions that build a
 * Beast message set the body before they call prepare_payload, since the length header is computed
 * from it.
 */
#include "base/net/detail/BeastConversion.h"

namespace quillo::detail {

namespace http = boost::beast::http;

namespace {

template <class Fields>
HttpHeaders headersOf(const Fields& fields)
{
    HttpHeaders headers;
    for (const auto& field : fields)
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return headers;
}

} // namespace

HttpRequest fromBeastRequest(BeastRequest&& message)
{
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.headers = headersOf(message.base());
    request.body = std::move(message.body());
    return request;
}

BeastRequest toBeastRequest(const HttpRequest& request, const std::string& host)
{
    BeastRequest message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(11);
    message.set(http::field::host, host);
    // insert adds a field beside one of the same name, where set would replace it.
    for (const auto& [name, value] : request.headers)
        message.insert(name, value);
    message.keep_alive(true);
    message.body() = request.body;
    // A GET without a body goes out with no Content-Length, while an empty POST or PUT announces
    // 0.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
        message.prepare_payload();
    return message;
}

HttpResponse fromBeastResponse(BeastResponse&& message)
{
    HttpResponse response;
    response.status = static_cast<int>(message.result_int());
    response.headers = headersOf(message.base());
    response.body = std::move(message.body());
    return response;
}

BeastResponse toBeastResponse(HttpResponse response, unsigned version, bool keepAlive)
{
    BeastResponse message;
    message.version(version);
    message.result(static_cast<unsigned>(response.status));
    for (auto& [name, value] : response.headers)
        message.insert(name, value);
    message.keep_alive(keepAlive);
    message.body() = std::move(response.body);
    // Throws when a body that is not empty comes with a 1xx, 204 or 304 status.
    message.prepare_payload();
    return message;
}

} // namespace quillo::detail
