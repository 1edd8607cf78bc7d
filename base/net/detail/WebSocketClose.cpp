/*
 * Begins the closing handshake; the caller must have no write or other close pending on the
 * socket.
 */
#include "base/net/detail/WebSocketCore.h"

namespace quillo::detail {

void startClose(WebSocketStream& socket, const boost::beast::websocket::close_reason& reason, CompletionHandler handler)
{
    socket.async_close(reason, onLoop(std::move(handler), socket.get_executor()));
}

} // namespace quillo::detail
