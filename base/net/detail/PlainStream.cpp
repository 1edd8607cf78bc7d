#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "base/net/detail/ByteStream.h"
#include "base/net/detail/WebSocketTransport.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/UseTask.h"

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

    void teardown(boost::beast::role_type role, CompletionHandler handler) override
    {
        boost::beast::websocket::async_teardown(role, m_socket, onLoop(ignoringErrors(std::move(handler)), executor()));
    }

    void closeSocket() override
    {
        boost::system::error_code error;
        m_socket.close(error);
    }

private:
    boost::asio::ip::tcp::socket m_socket;
};

class PlainStream final : public ByteStream {
public:
    explicit PlainStream(boost::asio::ip::tcp::socket socket) : m_stream(std::move(socket)) {}

    void expiresAfter(Duration duration) override { m_stream.expires_after(duration); }

    std::size_t readSome(char* data, std::size_t size, boost::system::error_code& error) override
    {
        return m_stream.async_read_some(boost::asio::buffer(data, size), useTask[error]);
    }

    void writeAll(std::string_view bytes, boost::system::error_code& error) override
    {
        boost::asio::async_write(m_stream, boost::asio::buffer(bytes.data(), bytes.size()), useTask[error]);
    }

    bool isOpen() override { return m_stream.socket().is_open(); }

    void close() override
    {
        boost::system::error_code error;
        m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
        m_stream.close();
    }

    std::unique_ptr<WebSocket> serverWebSocket(const HttpRequest& request, const HttpHeaders& headers,
                                               const WebSocketStart& start) override
    {
        return acceptWebSocket(std::make_unique<PlainTransport>(m_stream.release_socket()), request, headers, start);
    }

    std::unique_ptr<WebSocket> clientWebSocket(const HttpRequest& request, const std::string& host,
                                               const WebSocketStart& start) override
    {
        return openWebSocket(std::make_unique<PlainTransport>(m_stream.release_socket()), request, host, start);
    }

private:
    boost::beast::tcp_stream m_stream;
};

} // namespace

std::unique_ptr<ByteStream> makePlainStream(boost::asio::ip::tcp::socket socket)
{
    return std::make_unique<PlainStream>(std::move(socket));
}

boost::asio::ip::tcp::socket connectTcp(const SocketAddress& server, Duration timeout)
{
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(server.ip), server.port);
    boost::beast::tcp_stream stream(EventLoop::current()->context());
    stream.expires_after(timeout);
    stream.async_connect(endpoint, useTask);
    boost::system::error_code error;
    stream.socket().set_option(boost::asio::ip::tcp::no_delay(true), error); // small messages go out at once
    return stream.release_socket();
}

} // namespace quillo::detail
