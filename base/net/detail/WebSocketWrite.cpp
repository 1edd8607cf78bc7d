#include "base/net/detail/WebSocketCore.h"

namespace quillo::detail {

void startWrite(WebSocketStream& socket, boost::asio::const_buffer data, TransferHandler handler)
{
    socket.async_write(data, onLoop(std::move(handler), socket.get_executor()));
}

} // namespace quillo::detail
