#include <algorithm>
#include <chrono>
#include <string>

#include <openssl/ssl.h>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/net/detail/StreamTransports.h"

namespace quillo::detail {

namespace {

using Stream = boost::asio::ssl::stream<boost::beast::tcp_stream>;

constexpr auto closeNotifyTimeout = std::chrono::seconds(5); // for close_notify to go out

class TlsTransport final : public WebSocketTransport::Impl {
public:
    explicit TlsTransport(Stream&& stream) : m_stream(std::move(stream))
    {
        boost::beast::get_lowest_layer(m_stream).expires_never(); // the WebSocket keeps its own time
    }

    boost::asio::any_io_executor executor() override { return m_stream.get_executor(); }

    void readSome(boost::asio::mutable_buffer buffer, TransferHandler handler) override
    {
        m_stream.async_read_some(buffer, onLoop(std::move(handler), executor()));
    }

    void writeSome(const std::vector<boost::asio::const_buffer>& buffers, TransferHandler handler) override
    {
        // TLS writes one buffer at a time: up to a record's worth of the
        // pieces goes out as one, header and payload together.
        constexpr std::size_t recordSize = 16 * 1024;
        if (buffers.size() == 1 || (!buffers.empty() && buffers.front().size() >= recordSize)) {
            m_stream.async_write_some(buffers.front(), onLoop(std::move(handler), executor()));
            return;
        }
        m_staged.clear();
        for (const auto& piece : buffers) {
            std::size_t n = std::min(piece.size(), recordSize - m_staged.size());
            m_staged.append(static_cast<const char*>(piece.data()), n);
            if (m_staged.size() == recordSize)
                break;
        }
        m_stream.async_write_some(boost::asio::buffer(m_staged), onLoop(std::move(handler), executor()));
    }

    void teardown(boost::beast::role_type role, CompletionHandler handler) override
    {
        if (role == boost::beast::role_type::server) {
            // The server ends the connection first: close_notify goes out,
            // the client's is not awaited.
            SSL* ssl = m_stream.native_handle();
            SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
            boost::beast::get_lowest_layer(m_stream).expires_after(closeNotifyTimeout);
            m_stream.async_shutdown(onLoop(
                CompletionHandler([this, inner = std::move(handler)](boost::system::error_code) mutable {
                    closeSocket();
                    std::move(inner)(boost::system::error_code());
                }),
                executor()));
            return;
        }
        async_teardown(role, m_stream, onLoop(ignoringErrors(std::move(handler)), executor()));
    }

    void closeSocket() override { boost::beast::get_lowest_layer(m_stream).close(); }

private:
    Stream m_stream;
    std::string m_staged; // the pieces of the write in progress (one at a time)
};
} // namespace

std::unique_ptr<WebSocketTransport::Impl> makeTlsTransport(Stream&& stream)
{
    return std::make_unique<TlsTransport>(std::move(stream));
}

} // namespace quillo::detail
