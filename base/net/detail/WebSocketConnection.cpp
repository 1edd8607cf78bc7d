#include <mutex>

#include <boost/beast/core/buffers_to_string.hpp>

#include "base/net/detail/ByteStream.h"
#include "base/net/detail/WebSocketCore.h"
#include "core/runtime/TaskMutex.h"
#include "core/runtime/UseTask.h"

namespace quillo::detail {

namespace websocket = boost::beast::websocket;

namespace {

// Starts an operation with the task's completion handler, erased, and
// waits for it like useTask does.
template <class Signature, class Handler, class Start>
auto awaitErased(Start start, boost::system::error_code& error)
{
    return boost::asio::async_initiate<const UseTask, Signature>([&](auto handler) { start(Handler(std::move(handler))); },
                                                           useTask[error]);
}

class WebSocketConnection final : public WebSocket {
public:
    WebSocketConnection(std::unique_ptr<WebSocketTransport::Impl> transport, const WebSocketStart& start)
        : m_keepAlive(start.keepAlive), m_socket(std::move(transport)), m_info(start.info)
    {
        m_socket.read_message_max(start.messageLimit);
    }

    void accept(const HttpRequest& request, const HttpHeaders& headers, Duration handshakeTimeout)
    {
        auto timeout = websocket::stream_base::timeout::suggested(boost::beast::role_type::server);
        timeout.handshake_timeout = handshakeTimeout;
        m_socket.set_option(timeout);
        m_socket.set_option(websocket::stream_base::decorator([headers](websocket::response_type& response) {
            for (const auto& [name, value] : headers)
                response.set(name, value);
        }));
        UpgradeRequest upgrade;
        upgrade.method_string(request.method);
        upgrade.target(request.target);
        upgrade.version(11);
        for (const auto& [name, value] : request.headers)
            upgrade.insert(name, value);
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code), CompletionHandler>(
            [&](CompletionHandler handler) { startAccept(m_socket, upgrade, std::move(handler)); }, error);
        if (error)
            throw boost::system::system_error(error, "WebSocket handshake failed");
    }

    void handshake(const HttpRequest& request, const std::string& host, Duration handshakeTimeout)
    {
        auto timeout = websocket::stream_base::timeout::suggested(boost::beast::role_type::client);
        timeout.handshake_timeout = handshakeTimeout;
        m_socket.set_option(timeout);
        m_socket.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& upgrade) {
            for (const auto& [name, value] : headers)
                upgrade.set(name, value);
        }));
        websocket::response_type answer;
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code), CompletionHandler>(
            [&](CompletionHandler handler) {
                startHandshake(m_socket, answer, host, request.target, std::move(handler));
            },
            error);
        if (error == websocket::error::upgrade_declined) {
            HttpResponse refusal;
            refusal.body = std::move(answer.body());
            throw HttpStatusError(static_cast<int>(answer.result_int()), statusMessageOf(refusal));
        }
        if (error)
            throw boost::system::system_error(error, "WebSocket handshake failed");
    }

    const ConnectionInfo& connection() const override { return m_info; }

    std::optional<WebSocketMessage> read() override
    {
        if (m_closed)
            return std::nullopt;
        boost::beast::flat_buffer buffer;
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code, std::size_t), TransferHandler>(
            [&](TransferHandler handler) { startRead(m_socket, buffer, std::move(handler)); }, error);
        if (error == websocket::error::closed) {
            m_closed = true;
            return std::nullopt;
        }
        if (error == websocket::error::message_too_big)
            throw std::runtime_error("Message too large");
        if (error)
            throw boost::system::system_error(error, "WebSocket read failed");
        return WebSocketMessage{boost::beast::buffers_to_string(buffer.data()), m_socket.got_binary()};
    }

    void write(std::string_view data, bool binary) override
    {
        std::lock_guard lock(m_writeMutex);
        m_socket.binary(binary);
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code, std::size_t), TransferHandler>(
            [&](TransferHandler handler) {
                startWrite(m_socket, boost::asio::const_buffer(data.data(), data.size()), std::move(handler));
            },
            error);
        if (error)
            throw boost::system::system_error(error, "WebSocket write failed");
    }

    void close(int code, std::string_view reason) override
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_socket.is_open())
            return; // closed, or a close frame sent or answered already
        websocket::close_reason why(static_cast<websocket::close_code>(code),
                                    boost::beast::string_view(reason.data(), reason.size()));
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code), CompletionHandler>(
            [&](CompletionHandler handler) { startClose(m_socket, why, std::move(handler)); }, error);
        m_closed = true;
    }

    int closeCode() const override { return m_socket.reason().code; }

private:
    std::shared_ptr<void> m_keepAlive;
    WebSocketStream m_socket;
    ConnectionInfo m_info;
    TaskMutex m_writeMutex;
    bool m_closed = false; // the closing handshake is over
};

} // namespace

std::unique_ptr<WebSocket> acceptWebSocket(std::unique_ptr<WebSocketTransport::Impl> transport,
                                           const HttpRequest& request, const HttpHeaders& headers,
                                           const WebSocketStart& start)
{
    auto socket = std::make_unique<WebSocketConnection>(std::move(transport), start);
    socket->accept(request, headers, start.handshakeTimeout);
    return socket;
}

std::unique_ptr<WebSocket> openWebSocket(std::unique_ptr<WebSocketTransport::Impl> transport,
                                         const HttpRequest& request, const std::string& host,
                                         const WebSocketStart& start)
{
    auto socket = std::make_unique<WebSocketConnection>(std::move(transport), start);
    socket->handshake(request, host, start.handshakeTimeout);
    return socket;
}

} // namespace quillo::detail
