#pragma once
// The transports of WebSocket connections, made from the streams of plain
// and TLS connections; each compiled in a file of its own. For .cpp files
// of base/net only.
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/net/detail/WebSocketTransport.h"

namespace boost::asio::ssl {
template <typename Stream>
class stream;
}

namespace quillo::detail {

std::unique_ptr<WebSocketTransport::Impl> makePlainTransport(boost::asio::ip::tcp::socket socket);
std::unique_ptr<WebSocketTransport::Impl> makeTlsTransport(boost::asio::ssl::stream<boost::beast::tcp_stream>&& stream);

} // namespace quillo::detail
