#include "base/net/HttpServer.h"

#include <map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/error.hpp>

#include "base/net/HttpRouter.h"
#include "base/net/WebSocket.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/detail/HttpWire.h"
#include "base/net/detail/StreamedBody.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/runtime/UseTask.h"

namespace quillo {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {
constexpr LogChannel logger("quillo.net.httpserver");
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    const HttpRouter& router;
    TlsServerContext* tls;
    HttpServerOptions options;
    std::optional<tcp::acceptor> acceptor;
    Task acceptTask;
    RequestCheck check;
    std::map<std::uint64_t, Task> connections;
    std::map<std::string, std::size_t> connectionsPerAddress; // by remote IP
    std::size_t connectionCount = 0;
    std::uint64_t nextConnection = 0;
    bool stopping = false;

    Impl(const HttpRouter& r, TlsServerContext* t, HttpServerOptions o) : router(r), tls(t), options(o) {}

    void acceptLoop();
    bool admit(const std::string& ip);
    void release(const std::string& ip);
    void serve(tcp::socket socket);
    void serveRequests(detail::ByteStream& stream, const ConnectionInfo& info);
    HttpResponse answer(HttpRequest& request);
    void addResponseHeaders(HttpResponse& response) const;
    void serveWebSocket(detail::ByteStream& stream, const HttpRequest& request, const HttpResponse& response,
                        const ConnectionInfo& info);
};

void HttpServer::Impl::acceptLoop()
{
    while (!stopping) {
        boost::system::error_code error;
        tcp::socket socket = acceptor->async_accept(useTask[error]);
        if (stopping || error == boost::asio::error::operation_aborted)
            break;
        if (error) {
            logger.debug("Failed to accept a connection: {}", error.message());
            sleep(std::chrono::milliseconds(100)); // out of descriptors, mostly
            continue;
        }
        boost::system::error_code addressError;
        std::string ip = socket.remote_endpoint(addressError).address().to_string();
        if (addressError || !admit(ip)) {
            logger.debug("Refused a connection from {}: too many connections", ip);
            socket.close(addressError);
            continue;
        }
        std::uint64_t id = ++nextConnection;
        auto self = shared_from_this();
        Task task = runTask([self, id, ip, socket = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
            try {
                self->serve(std::move(*socket));
            } catch (const InterruptedException&) {
            } catch (const std::exception& error) {
                logger.debug("Connection ended: {}", error.what());
            }
            self->release(ip);
            self->connections.erase(id);
        });
        if (task.running())
            connections.emplace(id, task);
    }
}

bool HttpServer::Impl::admit(const std::string& ip)
{
    std::size_t& fromAddress = connectionsPerAddress[ip];
    if (connectionCount >= options.maxConnections || fromAddress >= options.maxConnectionsPerAddress) {
        if (fromAddress == 0)
            connectionsPerAddress.erase(ip);
        return false;
    }
    ++fromAddress;
    ++connectionCount;
    return true;
}

void HttpServer::Impl::release(const std::string& ip)
{
    --connectionCount;
    auto entry = connectionsPerAddress.find(ip);
    if (--entry->second == 0)
        connectionsPerAddress.erase(entry);
}

void HttpServer::Impl::serve(tcp::socket socket)
{
    ConnectionInfo info;
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error); // small messages go out at once
    auto remote = socket.remote_endpoint(error);
    if (!error)
        info.remoteAddress = SocketAddress{remote.address().to_string(), remote.port()};
    auto local = socket.local_endpoint(error);
    if (!error)
        info.localAddress = SocketAddress{local.address().to_string(), local.port()};
    std::unique_ptr<detail::ByteStream> stream =
        tls ? detail::acceptTls(std::move(socket), *tls, options.requestTimeout, info)
            : detail::makePlainStream(std::move(socket));
    serveRequests(*stream, info);
    stream->close();
}

void HttpServer::Impl::serveRequests(detail::ByteStream& stream, const ConnectionInfo& info)
{
    std::string pending;
    char chunk[16384];
    bool first = true;
    for (;;) {
        detail::MessageParser parser(detail::MessageParser::Kind::request, options.headerLimit, options.bodyLimit);
        stream.expiresAfter(first ? options.requestTimeout : options.keepAlive);
        first = false;
        boost::system::error_code error = parser.feed(pending);
        while (!error && !parser.done()) {
            std::size_t n = stream.readSome(chunk, sizeof chunk, error);
            if (error)
                return; // closed, timed out or cancelled
            if (!parser.startedMessage())
                stream.expiresAfter(options.requestTimeout); // a request began: 30 s for all of it
            pending.append(chunk, n);
            error = parser.feed(pending);
        }
        if (error == http::error::body_limit) {
            HttpResponse tooLarge = statusMessageResponse(413, "Request body too large");
            addResponseHeaders(tooLarge);
            std::string reply = detail::serializeResponse(tooLarge, false);
            stream.expiresAfter(options.requestTimeout);
            stream.writeAll(reply, error);
            return;
        }
        if (error)
            return;
        bool keepAlive = parser.keepAlive() && !stopping;
        HttpRequest request = parser.takeRequest();
        request.connection = info;
        HttpResponse response = answer(request);
        if (response.webSocketSession) {
            if (pending.empty()) // a client sends nothing more before the upgrade's answer
                serveWebSocket(stream, request, response, info);
            return;
        }
        bool streamed = response.bodyReader && detail::statusHasBody(response.status);
        std::string reply = detail::serializeResponse(response, keepAlive);
        stream.expiresAfter(options.requestTimeout);
        stream.writeAll(reply, error);
        if (!error && streamed &&
            !detail::sendStreamedBody(stream, response.bodyReader, response.bodyLength, options.requestTimeout))
            return;
        if (error || !keepAlive || stopping)
            return;
    }
}

HttpResponse HttpServer::Impl::answer(HttpRequest& request)
{
    HttpResponse response = !check ? router.dispatch(request) : answerOrRefuse([&] {
        check(request);
        return router.dispatch(request);
    });
    addResponseHeaders(response);
    return response;
}

void HttpServer::Impl::addResponseHeaders(HttpResponse& response) const
{
    for (const auto& header : options.responseHeaders)
        response.headers.push_back(header);
}

void HttpServer::Impl::serveWebSocket(detail::ByteStream& stream, const HttpRequest& request,
                                      const HttpResponse& response, const ConnectionInfo& info)
{
    detail::WebSocketStart start{info, options.webSocketMessageLimit, options.requestTimeout};
    std::unique_ptr<WebSocket> socket = stream.serverWebSocket(request, response.headers, start);
    response.webSocketSession(*socket);
    socket->close(1000);
}

HttpServer::HttpServer(const HttpRouter& router, TlsServerContext* tls, HttpServerOptions options)
    : m_impl(std::make_shared<Impl>(router, tls, options))
{
}

HttpServer::~HttpServer() { shutdown(); }

void HttpServer::setRequestCheck(RequestCheck check) { m_impl->check = std::move(check); }

void HttpServer::listen(const SocketAddress& address)
{
    auto& impl = *m_impl;
    tcp::endpoint endpoint(boost::asio::ip::make_address(address.ip), address.port);
    impl.acceptor.emplace(EventLoop::current()->context());
    impl.acceptor->open(endpoint.protocol());
    impl.acceptor->set_option(tcp::acceptor::reuse_address(true));
    impl.acceptor->bind(endpoint);
    impl.acceptor->listen();
    auto self = m_impl;
    impl.acceptTask = runTask([self] {
        try {
            self->acceptLoop();
        } catch (const InterruptedException&) {
        }
    });
}

SocketAddress HttpServer::localAddress() const
{
    if (!m_impl->acceptor)
        return {};
    auto endpoint = m_impl->acceptor->local_endpoint();
    return SocketAddress{endpoint.address().to_string(), endpoint.port()};
}

void HttpServer::shutdown()
{
    auto& impl = *m_impl;
    if (impl.stopping)
        return;
    impl.stopping = true;
    impl.acceptTask.interrupt();
    impl.acceptTask.joinUninterruptible();
    if (impl.acceptor)
        impl.acceptor->close();
    auto connections = impl.connections;
    for (auto& [id, task] : connections)
        task.interrupt();
    for (auto& [id, task] : connections)
        task.joinUninterruptible();
}

} // namespace quillo
