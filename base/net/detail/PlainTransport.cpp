/*
 * Carries a WebSocket's bytes over a bare TCP socket that it owns. Reads and writes may transfer
 * less than the buffers hold, so the layer above has to continue them. Completion handlers are
 * wrapped with the socket's executor before they are handed to Asio.
 */
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "base/net/detail/StreamTransports.h"

namespace quillo::detail {

namespace {

class PlainTransport final : public WebSocketTransport::Impl {
public:
    explicit PlainTransport(boost::asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

    boost::asio::any_io_executor executor() override { return m_socket.get_executor(); }

    void readSome(boost::asio::mutable_buffer buffer, TransferHandler handler) override
    {
        m_socket.async_read_some(buffer, onLoop(std::move(handler), executor()));
    }

    void writeSome(const std::vector<boost::asio::const_buffer>& buffers, TransferHandler handler) override
    {
        m_socket.async_write_some(buffers, onLoop(std::move(handler), executor())); // copies the list
    }

    // A server closes at once and reports success whatever the socket calls returned. A client
    // goes through Beast's teardown, which reads until the server has ended its side, so it
    // completes later.
    void teardown(boost::beast::role_type role, CompletionHandler handler) override
    {
        if (role == boost::beast::role_type::server) {
            // The server ends the connection first: the client's end is not awaited.
            boost::system::error_code ignored;
            m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
            m_socket.close(ignored);
            // Posted, so the handler does not run inside the teardown call that was given it.
            boost::asio::post(executor(), [inner = std::move(handler)]() mutable {
                std::move(inner)(boost::system::error_code());
            });
            return;
        }
        boost::beast::websocket::async_teardown(role, m_socket, onLoop(ignoringErrors(std::move(handler)), executor()));
    }

    // Reads and writes still pending on the socket complete with an aborted error, so their
    // handlers still run.
    void closeSocket() override
    {
        boost::system::error_code error;
        m_socket.close(error);
    }

private:
    boost::asio::ip::tcp::socket m_socket;
};
} // namespace

std::unique_ptr<WebSocketTransport::Impl> makePlainTransport(boost::asio::ip::tcp::socket socket)
{
    return std::make_unique<PlainTransport>(std::move(socket));
}

} // namespace quillo::detail
