#pragma once
// The one description of a peer-API interface's operations on the wire:
// for each, its verb and path, its parameters (place, wire name, default),
// its result kind and reply forms, its role and its RPC name, with the
// member function that runs it. The REST server routes, the REST clients
// and the RPC binding are derived from these tables.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/net/Http.h"
#include "core/runtime/Task.h"
#include "librarybase/peer/PeerRoles.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo {

enum class RouteVerb { get, post };

enum class ParamPlace {
    query, // in the query of a GET request
    body,  // a member of the JSON object body of a POST request
    auth,  // the identified caller; never travels
};

enum class ResultKind { none, value, stream };

enum class ReplyForms {
    json,         // "application/json; charset=UTF-8"
    bsonThenJson, // "application/bson" first, then JSON
};

struct RouteParam {
    ParamPlace place;
    std::string_view wireName;
    // The JSON text of the value an absent argument takes; empty: required.
    std::string_view defaultJson = {};
};

// What a route is, apart from its function.
struct RouteInfo {
    std::string_view name;    // the operation's name, "getHead"
    RouteVerb verb;
    std::string_view path;    // below the interface's base path, "head"
    ReplyForms forms = ReplyForms::json;
    PeerRole role = PeerRole::none;
    std::string_view rpcName; // "libraries.revisions.getHead"
};

template <class T>
constexpr ResultKind resultKindOf()
{
    if constexpr (std::is_void_v<T>)
        return ResultKind::none;
    else if constexpr (std::is_same_v<T, PeerInputStream>)
        return ResultKind::stream;
    else
        return ResultKind::value;
}

template <class Api, class R, class... A>
struct Route {
    using Interface = Api;
    using Result = R;
    using Arguments = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
    static constexpr ResultKind resultKind = resultKindOf<R>();

    RouteInfo info;
    R (Api::*method)(A...);
    std::array<RouteParam, sizeof...(A)> params;

    // The index of the parameter with that wire name, or arity.
    constexpr std::size_t indexOf(std::string_view wireName) const
    {
        for (std::size_t i = 0; i < arity; ++i) {
            if (params[i].wireName == wireName)
                return i;
        }
        return arity;
    }
    constexpr bool hasBodyParams() const
    {
        for (const RouteParam& param : params) {
            if (param.place == ParamPlace::body)
                return true;
        }
        return false;
    }
};

template <class Api, class R, class... A, class... P>
    requires(sizeof...(A) == sizeof...(P))
constexpr Route<Api, R, A...> route(RouteInfo info, R (Api::*method)(A...), P... params)
{
    return Route<Api, R, A...>{info, method, {RouteParam(params)...}};
}

// The route of a table that runs "method".
template <class Table, class Api, class R, class... A>
const Route<Api, R, A...>& routeOf(const Table& table, R (Api::*method)(A...))
{
    const Route<Api, R, A...>* found = nullptr;
    std::apply(
        [&](const auto&... routes) {
            auto match = [&](const auto& route) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(route)>, Route<Api, R, A...>>) {
                    if (!found && route.method == method)
                        found = &route;
                }
            };
            (match(routes), ...);
        },
        table);
    if (!found)
        throw std::logic_error("The operation has no route");
    return *found;
}

// Shorthands for the tables.
constexpr RouteParam query(std::string_view name, std::string_view defaultJson = {})
{
    return {ParamPlace::query, name, defaultJson};
}
constexpr RouteParam body(std::string_view name, std::string_view defaultJson = {})
{
    return {ParamPlace::body, name, defaultJson};
}
constexpr RouteParam authParam() { return {ParamPlace::auth, "auth_info"}; }

// The wire name of the library instance, the index of the member role.
inline constexpr std::string_view libraryInstanceParam = "library_instance";

// The caller of a request or of an RPC connection, by the served object's
// authenticate; a failure without status is 401.
template <class Api, class Source>
auto authenticateCaller(Api& api, const Source& source)
{
    try {
        return api.authenticate(source);
    } catch (const HttpStatusError&) {
        throw;
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& error) {
        throw HttpStatusError(401, error.what());
    }
}

} // namespace quillo
