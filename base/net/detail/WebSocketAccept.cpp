/*
 * Answers an upgrade request the caller already holds, so none is read from the socket.
 */
#include "base/net/detail/WebSocketCore.h"

namespace quillo::detail {

void startAccept(WebSocketStream& socket, const UpgradeRequest& request, CompletionHandler handler)
{
    socket.async_accept(request, onLoop(std::move(handler), socket.get_executor()));
}

} // namespace quillo::detail
