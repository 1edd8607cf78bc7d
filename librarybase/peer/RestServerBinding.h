#pragma once
// Derives the REST server routes of an interface from its route table.
// One request, in this order: a POST body with arguments must be a JSON
// object (400); the served object's authenticate names the caller (its
// status, else 401); the role (403); the arguments (400); the Accept
// header (406, empty body); the operation (its status, else 500); the
// reply: 204 without result, a stream as chunked "application/octet-stream"
// (Accept not consulted), a value in the negotiated form, encoded on the
// worker pool when it is large, or (a large revision) encoded while it is
// sent. Include in .cpp files only.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/net/HttpRouter.h"
#include "base/net/JsonBody.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/peer/RestQuery.h"
#include "librarybase/peer/RouteTable.h"
#include "librarybase/peer/RouteValueForms.h"

namespace quillo::rest {

// Where a request's arguments come from.
struct RequestArguments {
    RouteVerb verb;
    std::map<std::string, std::string, std::less<>> query;
    nlohmann::json body;
};

RequestArguments argumentsOf(const HttpRequest& request, RouteVerb verb, bool bodyHasArguments);
// 406 with an empty body.
HttpResponse notAcceptable();
HttpResponse emptyResponse(int status);
HttpResponse bodyResponse(std::string body, std::string_view contentType);
HttpResponse streamResponse(PeerInputStream stream);
// A large value's body, sent as it is encoded.
HttpResponse streamedBodyResponse(RevisionWireBody body, std::string_view contentType);
void logRoute(std::string_view verb, std::string_view path, const std::vector<std::string_view>& params);
[[noreturn]] void throwMissing(RouteVerb verb, std::string_view name);
[[noreturn]] void throwMalformed(std::string_view name, const std::exception& error);

template <class T>
T readArgument(const RequestArguments& arguments, const RouteParam& param)
{
    T value{};
    try {
        if (arguments.verb == RouteVerb::get) {
            auto found = arguments.query.find(param.wireName);
            if (found != arguments.query.end()) {
                routeforms::fromQuery(found->second, value);
                return value;
            }
        } else {
            auto found = arguments.body.find(param.wireName);
            if (found != arguments.body.end()) {
                routeforms::fromJson(*found, value);
                return value;
            }
        }
        if (param.defaultJson.empty())
            throwMissing(arguments.verb, param.wireName);
        routeforms::fromJson(nlohmann::json::parse(param.defaultJson), value);
        return value;
    } catch (const HttpStatusError&) {
        throw;
    } catch (const std::exception& error) {
        throwMalformed(param.wireName, error);
    }
}

template <class R>
HttpResponse replyOf(R&& result, ReplyForms forms, std::size_t form)
{
    const std::string_view contentType = routeforms::contentTypesOf(forms)[form];
    const bool bson = forms == ReplyForms::bsonThenJson && form == 0;
    if (routeforms::isLargeBody(result)) {
        if (auto streamed = routeforms::streamedBody(std::forward<R>(result), bson))
            return streamedBodyResponse(std::move(*streamed), contentType);
    }
    auto encode = [&] {
        std::string body;
        if constexpr (requires(std::string& out, const R& value) { routeforms::writeBsonBody(out, value); }) {
            if (bson) {
                routeforms::writeBsonBody(body, result);
                return body;
            }
        }
        routeforms::writeJsonBody(body, result);
        return body;
    };
    std::string body = routeforms::isLargeBody(result) ? runInWorker(encode) : encode();
    return bodyResponse(std::move(body), contentType);
}

template <class Api, class R, class... A, std::size_t... I>
HttpResponse serve(Api& api, const Route<Api, R, A...>& route, HttpRequest& request, std::index_sequence<I...>)
{
    using Route = Route<Api, R, A...>;
    RequestArguments arguments = argumentsOf(request, route.info.verb, route.hasBodyParams());
    auto caller = authenticateCaller(api, request);
    constexpr std::size_t noIndex = Route::arity;
    if (route.info.role != PeerRole::none) {
        NodeID instance;
        if (route.info.role == PeerRole::member) {
            // An unidentified caller is refused before its arguments are read.
            if (!hasRole(caller, PeerRole::peer, instance))
                refuseRole();
            std::size_t index = route.indexOf(libraryInstanceParam);
            if (index != noIndex)
                instance = readArgument<NodeID>(arguments, route.params[index]);
        }
        if (!hasRole(caller, route.info.role, instance))
            refuseRole();
    }
    typename Route::Arguments values{[&]() -> std::tuple_element_t<I, typename Route::Arguments> {
        using T = std::tuple_element_t<I, typename Route::Arguments>;
        if constexpr (std::is_same_v<T, decltype(caller)>)
            return caller; // the identified caller; never read from the request
        else
            return readArgument<T>(arguments, route.params[I]);
    }()...};
    std::size_t form = 0;
    if constexpr (Route::resultKind != ResultKind::stream) {
        std::optional<std::size_t> chosen =
            routeforms::chooseReplyForm(request.header("Accept").value_or(""), routeforms::contentTypesOf(route.info.forms));
        if (!chosen)
            return notAcceptable();
        form = *chosen;
    }
    if constexpr (Route::resultKind == ResultKind::none) {
        (api.*route.method)(std::get<I>(values)...);
        return emptyResponse(204);
    } else if constexpr (Route::resultKind == ResultKind::stream) {
        return streamResponse((api.*route.method)(std::get<I>(values)...));
    } else {
        return replyOf((api.*route.method)(std::get<I>(values)...), route.info.forms, form);
    }
}

// Adds one route per operation below "basePath", each logged at debug level.
template <class Api, class Table>
void addRestRoutes(HttpRouter& router, std::string_view basePath, Api& api, const Table& table)
{
    std::apply(
        [&](const auto&... routes) {
            auto add = [&](const auto& route) {
                using RouteType = std::remove_cvref_t<decltype(route)>;
                std::string path = std::string(basePath) + std::string(route.info.path);
                std::string_view verb = route.info.verb == RouteVerb::get ? "GET" : "POST";
                std::vector<std::string_view> names;
                for (const RouteParam& param : route.params)
                    names.push_back(param.wireName);
                logRoute(verb, path, names);
                router.add(std::string(verb), path, [&api, &route](HttpRequest& request) {
                    return serve(api, route, request, std::make_index_sequence<RouteType::arity>());
                });
            };
            (add(routes), ...);
        },
        table);
}

} // namespace quillo::rest
