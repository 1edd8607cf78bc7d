#pragma once
// Derives one RPC call from a route of a table: every argument under its
// wire name in one BSON document (auth arguments never sent), the result
// read from its BSON form. A refusal throws HttpStatusError with the peer's
// status and message. Include in .cpp files only.
#include <string>
#include <type_traits>

#include "base/net/RpcPeer.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RouteTable.h"

namespace quillo::rpc {

// Throws "Stream type results are not yet supported".
[[noreturn]] void refuseStreamResult();
// Throws when the answer carries no result.
const RpcValue& resultOf(const RpcResult& result);

template <class Api, class R, class... A, class... Args>
R callRoute(const WebRPCPeer& peer, const Route<Api, R, A...>& route, const Args&... args)
{
    static_assert(sizeof...(Args) == sizeof...(A));
    BsonDocument document;
    std::size_t index = 0;
    [[maybe_unused]] auto place = [&](const auto& argument) {
        const RouteParam& param = route.params[index++];
        using T = std::remove_cvref_t<decltype(argument)>;
        if constexpr (!std::is_same_v<T, BramoAPIAuthInfo>) {
            const std::string key(param.wireName);
            PeerValue<T>::appendBson(document.get(), key.c_str(), argument);
        }
    };
    (place(args), ...);
    RpcResult result = peer.call(route.info.rpcName, document.data());
    if constexpr (std::is_same_v<R, PeerInputStream>) {
        refuseStreamResult();
    } else if constexpr (!std::is_void_v<R>) {
        bson_iter_t element = resultOf(result).iter();
        return PeerValue<R>::readBson(&element);
    }
}

} // namespace quillo::rpc
