/*
 * Runs a plain TCP connection on a Beast tcp_stream: each read, write or connect is started as an
 * asynchronous operation on which the calling task waits, its result landing in an error variable.
 * The time-out set beforehand applies to these waits. A WebSocket hand-over takes the socket out
 * of the stream, and the stream's time-outs do not go with it.
 */
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/net/NetworkError.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/detail/StreamTransports.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/UseTask.h"

namespace quillo::detail {

namespace {

class PlainStream final : public ByteStream {
public:
    explicit PlainStream(boost::asio::ip::tcp::socket socket) : m_stream(std::move(socket)) {}

    void expiresAfter(Duration duration) override { m_stream.expires_after(duration); }

    std::size_t readSome(char* data, std::size_t size, boost::system::error_code& error) override
    {
        // May return fewer bytes than asked for; the end of the connection arrives as an error,
        // not as a plain 0.
        return m_stream.async_read_some(boost::asio::buffer(data, size), useTask[error]);
    }

    void writeAll(std::string_view bytes, boost::system::error_code& error) override
    {
        // Repeats partial writes until all bytes are sent or one fails. The bytes are not copied,
        // so they must stay in place until this returns.
        boost::asio::async_write(m_stream, boost::asio::buffer(bytes.data(), bytes.size()), useTask[error]);
    }

    bool isOpen() override { return m_stream.socket().is_open(); }

    void close() override
    {
        boost::system::error_code error;
        // Sending is ended before the socket closes; an error, as from a peer already gone, is
        // dropped.
        m_stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
        m_stream.close();
    }

    std::unique_ptr<WebSocket> serverWebSocket(const HttpRequest& request, const HttpHeaders& headers,
                                               const WebSocketStart& start) override
    {
        return acceptWebSocket(makePlainTransport(m_stream.release_socket()), request, headers, start);
    }

    std::unique_ptr<WebSocket> clientWebSocket(const HttpRequest& request, const std::string& host,
                                               const WebSocketStart& start) override
    {
        return openWebSocket(makePlainTransport(m_stream.release_socket()), request, host, start);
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
    // The ip must be a numeric address: make_address resolves no names and throws on other text.
    // The calling thread needs a current event loop.
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(server.ip), server.port);
    boost::beast::tcp_stream stream(EventLoop::current()->context());
    stream.expires_after(timeout);
    boost::system::error_code error;
    stream.async_connect(endpoint, useTask[error]);
    if (error)
        throwNetworkError(error);
    // The error is not looked at again, so a refused option does not fail the connection.
    stream.socket().set_option(boost::asio::ip::tcp::no_delay(true), error); // small messages go out at once
    return stream.release_socket();
}

} // namespace quillo::detail
