#pragma once
// The connection under a WebSocket, plain or over TLS, behind one small
// Asio stream type: Beast's websocket templates are then instantiated once
// for both kinds, and each of their operations in a file of its own. For
// .cpp files of base/net only.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "base/net/Http.h"
#include "base/net/WebSocket.h"

namespace quillo::detail {

struct WebSocketStart;

using CompletionHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
using TransferHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

// An erased handler that names the loop's executor as its own: Asio 1.81
// cannot post to the executor type of an erased handler.
template <class Erased>
struct LoopHandler {
    using executor_type = boost::asio::any_io_executor;
    using cancellation_slot_type = boost::asio::cancellation_slot;

    Erased inner;
    executor_type executor;

    executor_type get_executor() const noexcept { return executor; }
    cancellation_slot_type get_cancellation_slot() const noexcept { return inner.get_cancellation_slot(); }
    template <class... Args>
    void operator()(Args... args)
    {
        std::move(inner)(std::move(args)...);
    }
};

template <class Erased>
LoopHandler<Erased> onLoop(Erased handler, boost::asio::any_io_executor executor)
{
    return LoopHandler<Erased>{std::move(handler), std::move(executor)};
}

// The end of a connection after its closing handshake cannot fail in a way
// that matters (the other side may be gone first): a teardown reports none.
inline CompletionHandler ignoringErrors(CompletionHandler handler)
{
    return CompletionHandler(
        [inner = std::move(handler)](boost::system::error_code) mutable { std::move(inner)(boost::system::error_code()); });
}

class WebSocketTransport {
public:
    class Impl {
    public:
        virtual ~Impl() = default;
        virtual boost::asio::any_io_executor executor() = 0;
        virtual void readSome(boost::asio::mutable_buffer buffer, TransferHandler handler) = 0;
        // A frame comes as a few buffers (header and payload): written
        // together, so no small write waits for the other side's ACK.
        virtual void writeSome(const std::vector<boost::asio::const_buffer>& buffers, TransferHandler handler) = 0;
        // Ends the connection after the closing handshake (TLS close_notify, TCP shutdown).
        virtual void teardown(boost::beast::role_type role, CompletionHandler handler) = 0;
        virtual void closeSocket() = 0;
    };

    using executor_type = boost::asio::any_io_executor;

    explicit WebSocketTransport(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

    executor_type get_executor() const { return m_impl->executor(); }
    Impl& impl() { return *m_impl; }

    // Reads into the first non-empty buffer: as much as a read_some may.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Impl* impl, boost::asio::mutable_buffer buffer) {
                impl->readSome(buffer, TransferHandler(std::move(handler)));
            },
            token, m_impl.get(), firstOf<boost::asio::mutable_buffer>(buffers));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Impl* impl, const std::vector<boost::asio::const_buffer>& pieces) {
                impl->writeSome(pieces, TransferHandler(std::move(handler)));
            },
            token, m_impl.get(), listOf(buffers));
    }

private:
    template <class Buffer, class Buffers>
    static Buffer firstOf(const Buffers& buffers)
    {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            Buffer buffer(*it);
            if (buffer.size() > 0)
                return buffer;
        }
        return Buffer();
    }

    template <class ConstBuffers>
    static std::vector<boost::asio::const_buffer> listOf(const ConstBuffers& buffers)
    {
        std::vector<boost::asio::const_buffer> pieces;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer piece(*it);
            if (piece.size() > 0)
                pieces.push_back(piece);
        }
        return pieces;
    }

    std::unique_ptr<Impl> m_impl;
};

// Found by Beast through argument-dependent lookup.
template <class Handler>
void async_teardown(boost::beast::role_type role, WebSocketTransport& transport, Handler&& handler)
{
    transport.impl().teardown(role, CompletionHandler(std::forward<Handler>(handler)));
}
inline void teardown(boost::beast::role_type, WebSocketTransport& transport, boost::system::error_code& error)
{
    transport.impl().closeSocket();
    error = {};
}
inline void beast_close_socket(WebSocketTransport& transport) { transport.impl().closeSocket(); }

// Server side: answers the upgrade request with 101 and the extra headers.
// Throws when the handshake fails.
std::unique_ptr<WebSocket> acceptWebSocket(std::unique_ptr<WebSocketTransport::Impl> transport,
                                           const HttpRequest& request, const HttpHeaders& headers,
                                           const WebSocketStart& start);
// Client side: sends the upgrade request for the request's target, with its
// headers, to "host". A refusal throws HttpStatusError with the answer's
// status and message; other failures throw.
std::unique_ptr<WebSocket> openWebSocket(std::unique_ptr<WebSocketTransport::Impl> transport,
                                         const HttpRequest& request, const std::string& host,
                                         const WebSocketStart& start);

} // namespace quillo::detail
