#pragma once
// Derives one REST call from a route of a table: the path below the
// client's base path, GET arguments in the query (percent-encoded, in
// argument order, no "?" without any), POST arguments as members of one
// compact JSON object ("{}" without any), "Accept" by the route's forms,
// auth arguments never sent. A status outside 200..299 throws
// HttpStatusError with the peer's message and detail. Include in .cpp
// files only.
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "librarybase/peer/RestQuery.h"
#include "librarybase/peer/RestTransport.h"
#include "librarybase/peer/RouteTable.h"
#include "librarybase/peer/RouteValueForms.h"

namespace quillo::rest {

HttpRequest makeRequest(RouteVerb verb, std::string target, const std::string* body, ReplyForms forms);
// Logs the call and throws the peer's refusal for a status outside 200..299.
void checkReply(const RestTransport& transport, const HttpRequest& request, const HttpResponse& reply);
// As checkReply, reading the refusal's body from the stream.
void checkReply(const RestTransport& transport, const HttpRequest& request, HttpReplyStream& reply);
// The index of the form the reply's Content-Type names; throws
// "Unrecognized content type: " and the type.
std::size_t replyFormOf(const HttpResponse& reply, ReplyForms forms);
// A revision reply read from its stream; a BSON body is decoded while it arrives.
LibraryRevision readRevisionReply(HttpReplyStream& reply, ReplyForms forms);
// Reads the rest of a reply stream and drops it.
PeerInputStream streamOf(HttpReplyStream reply);
[[noreturn]] void refuseClientAuthenticate();
using quillo::routeOf;

template <class R>
R decodeReply(const HttpResponse& reply, ReplyForms forms)
{
    std::size_t form = replyFormOf(reply, forms);
    R value{};
    if constexpr (requires(std::string_view body, R& out) { routeforms::readBsonBody(body, out); }) {
        if (forms == ReplyForms::bsonThenJson && form == 0) {
            routeforms::readBsonBody(reply.body, value);
            return value;
        }
    }
    routeforms::readJsonBody(reply.body, value);
    return value;
}

template <class Api, class R, class... A, class... Args>
R callRoute(RestTransport& transport, std::string_view basePath, const Route<Api, R, A...>& route, const Args&... args)
{
    static_assert(sizeof...(Args) == sizeof...(A));
    std::string target = std::string(basePath) + std::string(route.info.path);
    std::string query;
    std::string body;
    JsonWriter members(body);
    members.beginObject();
    std::size_t index = 0;
    [[maybe_unused]] auto place = [&](const auto& argument) {
        const RouteParam& param = route.params[index++];
        using T = std::remove_cvref_t<decltype(argument)>;
        if constexpr (!std::is_same_v<T, BramoAPIAuthInfo>) {
            if (param.place == ParamPlace::query) {
                appendQueryParameter(query, param.wireName, routeforms::toQuery(argument));
            } else if (param.place == ParamPlace::body) {
                routeforms::writeMember(members, param.wireName, argument);
            }
        }
    };
    (place(args), ...);
    members.endObject();
    if (!query.empty())
        target += "?" + query;
    HttpRequest request =
        makeRequest(route.info.verb, std::move(target), route.info.verb == RouteVerb::post ? &body : nullptr,
                    route.info.forms);
    if constexpr (std::is_same_v<R, PeerInputStream>) {
        HttpReplyStream reply = transport.open(request);
        checkReply(transport, request, reply);
        return streamOf(std::move(reply));
    } else if constexpr (std::is_same_v<R, LibraryRevision>) {
        HttpReplyStream reply = transport.open(request);
        checkReply(transport, request, reply);
        return readRevisionReply(reply, route.info.forms);
    } else {
        HttpResponse reply = transport.send(request);
        checkReply(transport, request, reply);
        if constexpr (!std::is_void_v<R>)
            return decodeReply<R>(reply, route.info.forms);
    }
}

} // namespace quillo::rest
