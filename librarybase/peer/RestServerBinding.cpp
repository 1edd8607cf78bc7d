/*
 * Holds the parts of the REST server binding that do not depend on a route's types. The serve
 * template calls argumentsOf first, reads each argument from the result, and finally wraps the
 * operation's outcome in one of the response builders. Argument errors leave here as
 * HttpStatusError 400.
 */
#include "librarybase/peer/RestServerBinding.h"

#include <fmt/ranges.h>

namespace quillo::rest {

namespace {

constexpr LogChannel logger("quillo.peer.rest");

} // namespace

// A GET uses only its query and a POST only its body. A POST without body parameters is not
// parsed, so whatever body it carries is ignored.
RequestArguments argumentsOf(const HttpRequest& request, RouteVerb verb, bool bodyHasArguments)
{
    RequestArguments arguments{verb, {}, nlohmann::json::object()};
    if (verb == RouteVerb::get)
        arguments.query = parseQuery(request.query());
    else if (bodyHasArguments)
        arguments.body = parseJsonObjectBody(request);
    return arguments;
}

HttpResponse notAcceptable() { return emptyResponse(406); }

HttpResponse emptyResponse(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse bodyResponse(std::string body, std::string_view contentType)
{
    HttpResponse response;
    response.headers.emplace_back("Content-Type", std::string(contentType));
    response.body = std::move(body);
    return response;
}

HttpResponse streamResponse(PeerInputStream stream)
{
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.bodyReader = std::move(stream);
    return response;
}

// Unlike streamResponse, this also passes on the length that came with the body.
HttpResponse streamedBodyResponse(RevisionWireBody body, std::string_view contentType)
{
    HttpResponse response;
    response.headers.emplace_back("Content-Type", std::string(contentType));
    response.bodyReader = std::move(body.read);
    response.bodyLength = body.length;
    return response;
}

void logRoute(std::string_view verb, std::string_view path, const std::vector<std::string_view>& params)
{
    logger.debug("REST route: {} {} {}", verb, path, fmt::join(params, ", "));
}

void throwMissing(RouteVerb verb, std::string_view name)
{
    if (verb == RouteVerb::get)
        throw HttpStatusError(400, fmt::format("Missing non-optional query parameter '{}'.", name));
    throw HttpStatusError(400, fmt::format("Missing non-optional body_ parameter '{}'.", name));
}

// The client sees the reader's message alone. readArgument rethrows HttpStatusError before
// reaching this, so the text from throwMissing is kept.
void throwMalformed(std::string_view, const std::exception& error)
{
    throw HttpStatusError(400, error.what());
}

} // namespace quillo::rest
