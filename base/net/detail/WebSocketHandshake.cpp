#include "base/net/detail/WebSocketCore.h"

namespace quillo::detail {

void startHandshake(WebSocketStream& socket, boost::beast::websocket::response_type& answer, const std::string& host,
                    const std::string& target, CompletionHandler handler)
{
    socket.async_handshake(answer, host, target, onLoop(std::move(handler), socket.get_executor()));
}

} // namespace quillo::detail
