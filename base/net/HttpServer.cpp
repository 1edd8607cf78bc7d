#include "base/net/HttpServer.h"

#include <map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/net/HttpRouter.h"
#include "base/net/detail/BeastConversion.h"
#include "base/net/detail/TlsContexts.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/runtime/UseTask.h"

namespace quillo {

namespace beast = boost::beast;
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
    std::map<std::uint64_t, Task> connections;
    std::uint64_t nextConnection = 0;
    bool stopping = false;

    Impl(const HttpRouter& r, TlsServerContext* t, HttpServerOptions o) : router(r), tls(t), options(o) {}

    void acceptLoop();
    void serve(tcp::socket socket);
    template <class Stream>
    void serveRequests(Stream& stream, const ConnectionInfo& info);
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
        std::uint64_t id = ++nextConnection;
        auto self = shared_from_this();
        Task task = runTask([self, id, socket = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
            try {
                self->serve(std::move(*socket));
            } catch (const InterruptedException&) {
            } catch (const std::exception& error) {
                logger.debug("Connection ended: {}", error.what());
            }
            self->connections.erase(id);
        });
        if (task.running())
            connections.emplace(id, task);
    }
}

void HttpServer::Impl::serve(tcp::socket socket)
{
    ConnectionInfo info;
    boost::system::error_code error;
    auto remote = socket.remote_endpoint(error);
    if (!error)
        info.remoteAddress = SocketAddress{remote.address().to_string(), remote.port()};
    auto local = socket.local_endpoint(error);
    if (!error)
        info.localAddress = SocketAddress{local.address().to_string(), local.port()};
    beast::tcp_stream tcpStream(std::move(socket));
    if (!tls) {
        serveRequests(tcpStream, info);
        return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcpStream), tls->impl().context);
    beast::get_lowest_layer(stream).expires_after(options.requestTimeout);
    stream.async_handshake(boost::asio::ssl::stream_base::server, useTask);
    info.tls = true;
    X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
    if (certificate) {
        info.certificate = X509Handle(certificate, X509_free);
        info.certificateKeyHash = certificateKeyHash(certificate);
    }
    serveRequests(stream, info);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    stream.async_shutdown(useTask[error]);
}

template <class Stream>
void HttpServer::Impl::serveRequests(Stream& stream, const ConnectionInfo& info)
{
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.headerLimit));
        parser.body_limit(options.bodyLimit);
        auto& lowest = beast::get_lowest_layer(stream);
        lowest.expires_after(first ? options.requestTimeout : options.keepAlive);
        first = false;
        boost::system::error_code error;
        http::async_read(stream, buffer, parser, useTask[error]);
        if (error == http::error::body_limit) {
            auto reply = detail::toBeastResponse(statusMessageResponse(413, "Request body too large"), 11, false);
            lowest.expires_after(options.requestTimeout);
            http::async_write(stream, reply, useTask[error]);
            return;
        }
        if (error)
            return;
        auto& message = parser.get();
        HttpRequest request = detail::fromBeastRequest(std::move(message));
        request.connection = info;
        bool keepAlive = message.keep_alive();
        HttpResponse response = router.dispatch(request);
        auto reply = detail::toBeastResponse(std::move(response), message.version(), keepAlive);
        lowest.expires_after(options.requestTimeout);
        http::async_write(stream, reply, useTask[error]);
        if (error || !keepAlive || stopping)
            return;
    }
}

HttpServer::HttpServer(const HttpRouter& router, TlsServerContext* tls, HttpServerOptions options)
    : m_impl(std::make_shared<Impl>(router, tls, options))
{
}

HttpServer::~HttpServer() { shutdown(); }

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
