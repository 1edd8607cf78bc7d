#pragma once
// Beast's websocket stream over the transport, and its operations, each
// started in a file of its own with a type-erased handler. Heavy: for the
// WebSocket files of base/net only.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/net/detail/WebSocketTransport.h"

namespace quillo::detail {

using WebSocketStream = boost::beast::websocket::stream<WebSocketTransport, false>;
using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

void startAccept(WebSocketStream& socket, const UpgradeRequest& request, CompletionHandler handler);
void startHandshake(WebSocketStream& socket, boost::beast::websocket::response_type& answer, const std::string& host,
                    const std::string& target, CompletionHandler handler);
// Reads what has arrived of the current message into the buffer, at most its size.
void startReadSome(WebSocketStream& socket, boost::asio::mutable_buffer buffer, TransferHandler handler);
void startWrite(WebSocketStream& socket, boost::asio::const_buffer data, TransferHandler handler);
void startClose(WebSocketStream& socket, const boost::beast::websocket::close_reason& reason, CompletionHandler handler);

} // namespace quillo::detail
