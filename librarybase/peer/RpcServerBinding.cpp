/*
 * Non-template helpers of the RPC binding: one refuses a call that lacks an argument, the other
 * supplies the placeholder answer for stream results.
 */
#include "librarybase/peer/RpcServerBinding.h"

#include <fmt/format.h>

namespace quillo::rpc {

void throwMissing(std::string_view name)
{
    throw HttpStatusError(400, fmt::format("Missing non-optional argument '{}'.", name));
}

RpcResult streamResult(PeerInputStream stream)
{
    stream = nullptr; // streams do not travel: closed unread
    return RpcValue::written([](bson_t* parent, const char* key) { bson_append_undefined(parent, key, -1); });
}

} // namespace quillo::rpc
