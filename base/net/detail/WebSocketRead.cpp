#include "base/net/detail/WebSocketCore.h"

namespace quillo::detail {

void startRead(WebSocketStream& socket, boost::beast::flat_buffer& buffer, TransferHandler handler)
{
    socket.async_read(buffer, onLoop(std::move(handler), socket.get_executor()));
}

} // namespace quillo::detail
