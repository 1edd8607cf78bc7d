/*
 * Builds the HTTP request for a route call and judges and unpacks the reply. callRoute gets its
 * request from makeRequest and passes the reply to a checkReply overload, which logs the call and
 * lets a 2xx status through. Any other status ends in refuse, where detailOf turns the reply into
 * JSON that HttpStatusError carries to the caller. readRevisionReply and streamOf do not look at
 * the status, so they must run after checkReply.
 */
#include "librarybase/peer/RestClientBinding.h"

#include <memory>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/json/JsonNesting.h"
#include "core/log/Log.h"
#include "librarybase/peer/PeerBodies.h"

namespace quillo::rest {

namespace {

constexpr LogChannel logger("quillo.peer.rest");

std::string reasonPhrase(int status)
{
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return std::string(reason.data(), reason.size());
}

std::string base64(std::string_view data)
{
    // Each started group of 3 bytes becomes 4 characters: 5 bytes give 4 * ((5 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
    std::string encoded(4 * ((data.size() + 2) / 3), '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaTypeOf(std::string_view contentType)
{
    // " Application/JSON; charset=utf-8" comes out as "application/json"; an empty value stays
    // empty.
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t'))
        contentType.remove_prefix(1);
    while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t'))
        contentType.remove_suffix(1);
    std::string type(contentType);
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// The detail object of a refusal, by the reply's content type.
nlohmann::json detailOf(const HttpResponse& reply)
{
    std::optional<std::string_view> contentType = reply.header("Content-Type");
    std::string_view type = contentType.value_or("");
    std::string media = mediaTypeOf(type);
    if (media == "application/json") {
        // The detail is written back as text: a recursion.
        checkJsonTextNesting(reply.body);
        return nlohmann::json::parse(reply.body);
    }
    if (media == "text/plain")
        return {{"statusMessage", reply.body}};
    // A missing header is reported as octet-stream, an empty one is left out, and any other is
    // kept verbatim with its parameters. A 503 without the header and with body abc gives "Service
    // Unavailable", "application/octet-stream" and data "YWJj".
    nlohmann::json detail = {{"statusMessage", reasonPhrase(reply.status)}};
    if (!contentType)
        detail["contentType"] = "application/octet-stream";
    else if (!contentType->empty())
        detail["contentType"] = std::string(*contentType);
    if (!reply.body.empty())
        detail["data"] = base64(reply.body);
    return detail;
}

void logCall(const RestTransport& transport, const HttpRequest& request, int status)
{
    logger.debug("REST call: {} {} -> {}, {}", request.method, transport.url(request.target), status,
                 reasonPhrase(status));
}

[[noreturn]] void refuse(const HttpResponse& reply)
{
    nlohmann::json detail = detailOf(reply);
    std::string message;
    // A JSON body may be an array or a plain value, so the type is tested before the member is
    // read. A 404 with {"code":7} falls through to the message: Not Found ({"code":7}).
    if (detail.is_object() && detail.contains("statusMessage") && detail["statusMessage"].is_string())
        message = detail["statusMessage"].get<std::string>();
    else
        message = fmt::format("{} ({})", reasonPhrase(reply.status), detail.dump());
    throw HttpStatusError(reply.status, message, detail.dump());
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

} // namespace

HttpRequest makeRequest(RouteVerb verb, std::string target, const std::string* body, ReplyForms forms)
{
    HttpRequest request;
    request.method = verb == RouteVerb::get ? "GET" : "POST";
    request.target = std::move(target);
    request.headers.emplace_back("Accept", forms == ReplyForms::bsonThenJson ? "application/bson" : "application/json");
    // A null body means no body and no Content-Type; a POST without arguments still passes "{}"
    // and gets both.
    if (body) {
        request.headers.emplace_back("Content-Type", std::string(jsonContentType));
        request.body = *body;
    }
    return request;
}

void checkReply(const RestTransport& transport, const HttpRequest& request, const HttpResponse& reply)
{
    logCall(transport, request, reply.status);
    if (!isSuccess(reply.status))
        refuse(reply);
}

void checkReply(const RestTransport& transport, const HttpRequest& request, HttpReplyStream& reply)
{
    logCall(transport, request, reply.head().status);
    // On success the body stays unread, so the caller can decode or stream it from its first byte.
    if (isSuccess(reply.head().status))
        return;
    HttpResponse whole = reply.head();
    char buffer[16384];
    while (std::size_t length = reply.read(buffer, sizeof buffer))
        whole.body.append(buffer, length);
    refuse(whole);
}

std::size_t replyFormOf(const HttpResponse& reply, ReplyForms forms)
{
    return routeforms::replyFormOf(reply.header("Content-Type").value_or(""), routeforms::contentTypesOf(forms));
}

LibraryRevision readRevisionReply(HttpReplyStream& reply, ReplyForms forms)
{
    // Form 0 means BSON only under bsonThenJson, so forms is tested as well. Any other reply is
    // read whole and goes through decodeReply.
    if (forms == ReplyForms::bsonThenJson && replyFormOf(reply.head(), forms) == 0)
        return bsonDeserializeArriving(reply);
    HttpResponse whole = reply.head();
    reply.readRest(whole.body);
    return decodeReply<LibraryRevision>(whole, forms);
}

PeerInputStream streamOf(HttpReplyStream reply)
{
    // Nothing is read here: each call of the lambda pulls the next bytes. Its copies share one
    // HttpReplyStream, and so one read position, and the last copy to go destroys it.
    auto shared = std::make_shared<HttpReplyStream>(std::move(reply));
    return [shared](char* data, std::size_t size) { return shared->read(data, size); };
}

void refuseClientAuthenticate()
{
    throw std::logic_error("authenticate is answered by a served interface, never by a client");
}

} // namespace quillo::rest
