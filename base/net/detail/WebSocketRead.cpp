#include "base/net/detail/WebSocketCore.h"

namespace quillo::detail {

void startReadSome(WebSocketStream& socket, boost::asio::mutable_buffer buffer, TransferHandler handler)
{
    socket.async_read_some(buffer, onLoop(std::move(handler), socket.get_executor()));
}

} // namespace quillo::detail
