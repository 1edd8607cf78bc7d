#pragma once
// Derives the RPC methods of an interface from its route table. One call,
// in this order: the served object's authenticate names the caller of the
// connection (its status, else 401); the accessor's role, then the route's
// (403); the arguments, read from the call's document by wire name (400);
// the operation (its status, else 500); the result in its BSON form, none
// without result, BSON undefined for a stream (which is dropped unread).
// Include in .cpp files only.
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/net/RpcMethods.h"
#include "core/runtime/Task.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RouteTable.h"

namespace quillo::rpc {

// 400 "Missing non-optional argument '<name>'.".
[[noreturn]] void throwMissing(std::string_view name);
// The answer to an operation whose result is a stream.
RpcResult streamResult(PeerInputStream stream);

template <class T>
T readArgument(const RpcDocument& args, const RouteParam& param)
{
    bson_iter_t element = args.iter();
    const std::string key(param.wireName);
    if (!bson_iter_find(&element, key.c_str()))
        throwMissing(param.wireName);
    try {
        return PeerValue<T>::readBson(&element);
    } catch (const HttpStatusError&) {
        throw;
    } catch (const std::exception& error) {
        throw HttpStatusError(400, error.what());
    }
}

template <class R>
RpcResult valueResult(const R& value)
{
    return RpcValue::written([&](bson_t* parent, const char* key) { PeerValue<R>::appendBson(parent, key, value); });
}

// Refuses a caller without the role; a member role is the member of the
// call's "library_instance", read after the caller proved to be a peer.
template <class Caller, class Route>
void checkRole(const Caller& caller, PeerRole role, const Route& route, const RpcDocument& args)
{
    if (role == PeerRole::none)
        return;
    NodeID instance;
    if (role == PeerRole::member) {
        if (!hasRole(caller, PeerRole::peer, instance))
            refuseRole();
        const std::size_t index = route.indexOf(libraryInstanceParam);
        if (index != Route::arity)
            instance = readArgument<NodeID>(args, route.params[index]);
    }
    if (!hasRole(caller, role, instance))
        refuseRole();
}

template <class Api, class R, class... A, std::size_t... I>
RpcResult serve(Api& api, PeerRole accessorRole, const Route<Api, R, A...>& route, const ConnectionInfo& connection,
                const RpcDocument& args, std::index_sequence<I...>)
{
    using Route = Route<Api, R, A...>;
    auto caller = authenticateCaller(api, connection);
    checkRole(caller, accessorRole, route, args);
    checkRole(caller, route.info.role, route, args);
    typename Route::Arguments values{[&]() -> std::tuple_element_t<I, typename Route::Arguments> {
        using T = std::tuple_element_t<I, typename Route::Arguments>;
        if constexpr (std::is_same_v<T, decltype(caller)>)
            return caller; // the identified caller; never read from the call
        else
            return readArgument<T>(args, route.params[I]);
    }()...};
    if constexpr (Route::resultKind == ResultKind::none) {
        (api.*route.method)(std::get<I>(values)...);
        return RpcResult();
    } else if constexpr (Route::resultKind == ResultKind::stream) {
        return streamResult((api.*route.method)(std::get<I>(values)...));
    } else {
        return valueResult((api.*route.method)(std::get<I>(values)...));
    }
}

// Adds one method per operation of the table, named by its RPC name, for
// the calls of one connection. "accessorRole" is checked before each
// operation's own role.
template <class Api, class Table>
void addRpcMethods(RpcMethods& methods, Api& api, const Table& table,
                   std::shared_ptr<const ConnectionInfo> connection, PeerRole accessorRole = PeerRole::none)
{
    std::apply(
        [&](const auto&... routes) {
            auto add = [&](const auto& route) {
                using RouteType = std::remove_cvref_t<decltype(route)>;
                methods.add(std::string(route.info.rpcName),
                            [&api, &route, accessorRole, connection](const RpcDocument& args) {
                                return serve(api, accessorRole, route, *connection, args,
                                             std::make_index_sequence<RouteType::arity>());
                            });
            };
            (add(routes), ...);
        },
        table);
}

} // namespace quillo::rpc
