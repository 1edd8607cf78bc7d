#include "base/net/HttpServer.h"

#include <sys/resource.h>

#include <algorithm>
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
    struct Slot {
        std::string ip;
        bool identified = false;
        bool served = false;  // a whole request arrived
        bool counted = true;  // false once closed to make room
        Task task;
    };

    const HttpRouter& router;
    TlsServerContext* tls;
    HttpServerOptions options;
    std::optional<tcp::acceptor> acceptor;
    Task acceptTask;
    RequestCheck check;
    std::map<std::uint64_t, Slot> connections; // oldest first
    std::map<std::string, std::size_t> unidentifiedPerAddress;
    std::size_t unidentifiedCount = 0;
    std::size_t identifiedCount = 0;
    std::uint64_t nextConnection = 0;
    bool stopping = false;

    Impl(const HttpRouter& r, TlsServerContext* t, HttpServerOptions o) : router(r), tls(t), options(std::move(o))
    {
        if (options.maxConnections == 0)
            options.maxConnections = connectionCapForFileLimit();
        if (!options.identify)
            options.identifiedReserve = 0;
        options.identifiedReserve = std::min(options.identifiedReserve, options.maxConnections / 2);
    }

    void acceptLoop();
    bool admit(const std::string& ip);
    bool makeRoom(const std::string* ip);
    void uncount(Slot& slot);
    void markIdentified(std::uint64_t id, ConnectionInfo& info);
    void markServed(std::uint64_t id);
    void serve(std::uint64_t id, tcp::socket socket);
    void serveRequests(std::uint64_t id, detail::ByteStream& stream, ConnectionInfo& info);
    HttpResponse answer(HttpRequest& request);
    void addResponseHeaders(HttpResponse& response) const;
    void serveWebSocket(detail::ByteStream& stream, const HttpRequest& request, const HttpResponse& response,
                        const ConnectionInfo& info);
};

std::size_t connectionCapForFileLimit()
{
    constexpr std::size_t least = 64;
    constexpr std::size_t most = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    const std::size_t files = static_cast<std::size_t>(limit.rlim_cur);
    return std::clamp(files > 256 ? (files - 256) / 4 : 0, least, most);
}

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
        connections.emplace(id, Slot{ip});
        auto self = shared_from_this();
        // The task may end before runTask returns: its entry is made first.
        Task task = runTask([self, id, socket = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
            try {
                self->serve(id, std::move(*socket));
            } catch (const InterruptedException&) {
            } catch (const std::exception& error) {
                logger.debug("Connection ended: {}", error.what());
            }
            auto slot = self->connections.find(id);
            self->uncount(slot->second);
            self->connections.erase(slot);
        });
        if (auto slot = connections.find(id); slot != connections.end())
            slot->second.task = std::move(task);
    }
}

// Counts a new unidentified connection from "ip", closing older ones in its way.
bool HttpServer::Impl::admit(const std::string& ip)
{
    if (unidentifiedPerAddress[ip] >= options.maxConnectionsPerAddress && !makeRoom(&ip)) {
        if (unidentifiedPerAddress[ip] == 0)
            unidentifiedPerAddress.erase(ip);
        return false;
    }
    const std::size_t unidentifiedCap = options.maxConnections - options.identifiedReserve;
    while (unidentifiedCount >= unidentifiedCap || unidentifiedCount + identifiedCount >= options.maxConnections) {
        if (!makeRoom(nullptr)) {
            if (unidentifiedPerAddress[ip] == 0)
                unidentifiedPerAddress.erase(ip);
            return false;
        }
    }
    ++unidentifiedPerAddress[ip];
    ++unidentifiedCount;
    return true;
}

// Closes the oldest unidentified connection (from "ip" when given), one
// that has not completed a request when there is one.
bool HttpServer::Impl::makeRoom(const std::string* ip)
{
    Slot* oldest = nullptr;
    for (auto& [id, slot] : connections) {
        if (slot.identified || !slot.counted || (ip && slot.ip != *ip))
            continue;
        if (!slot.served) {
            oldest = &slot;
            break;
        }
        if (!oldest)
            oldest = &slot;
    }
    if (!oldest)
        return false;
    logger.debug("Closed the oldest unidentified connection from {} to make room", oldest->ip);
    uncount(*oldest);
    if (oldest->task)
        oldest->task.interrupt();
    return true;
}

void HttpServer::Impl::uncount(Slot& slot)
{
    if (!slot.counted)
        return;
    slot.counted = false;
    if (slot.identified) {
        --identifiedCount;
        return;
    }
    --unidentifiedCount;
    auto entry = unidentifiedPerAddress.find(slot.ip);
    if (--entry->second == 0)
        unidentifiedPerAddress.erase(entry);
}

void HttpServer::Impl::markIdentified(std::uint64_t id, ConnectionInfo& info)
{
    info.identified = options.identify && options.identify(info);
    auto slot = connections.find(id);
    if (!info.identified || slot == connections.end() || slot->second.identified || !slot->second.counted)
        return;
    uncount(slot->second);
    slot->second.identified = true;
    slot->second.counted = true;
    ++identifiedCount;
}

void HttpServer::Impl::markServed(std::uint64_t id)
{
    if (auto slot = connections.find(id); slot != connections.end())
        slot->second.served = true;
}

void HttpServer::Impl::serve(std::uint64_t id, tcp::socket socket)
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
        tls ? detail::acceptTls(std::move(socket), *tls, options.handshakeTimeout, info)
            : detail::makePlainStream(std::move(socket));
    markIdentified(id, info);
    serveRequests(id, *stream, info);
    stream->close();
}

void HttpServer::Impl::serveRequests(std::uint64_t id, detail::ByteStream& stream, ConnectionInfo& info)
{
    std::string pending;
    char chunk[16384];
    bool first = true;
    for (;;) {
        detail::MessageParser parser(detail::MessageParser::Kind::request, options.headerLimit, options.bodyLimit);
        // The first request line comes soon after the connection opens;
        // then there is the request time-out for all of the request.
        bool awaitingLine = first;
        stream.expiresAfter(first ? options.handshakeTimeout : options.keepAlive);
        boost::system::error_code error = parser.feed(pending);
        while (!error && !parser.done()) {
            std::size_t n = stream.readSome(chunk, sizeof chunk, error);
            if (error)
                return; // closed, timed out or cancelled
            if (awaitingLine) {
                if (std::string_view(chunk, n).find('\n') != std::string_view::npos) {
                    awaitingLine = false;
                    stream.expiresAfter(options.requestTimeout);
                }
            } else if (!first && !parser.startedMessage()) {
                stream.expiresAfter(options.requestTimeout); // a request began: 30 s for all of it
            }
            pending.append(chunk, n);
            error = parser.feed(pending);
        }
        first = false;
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
        markServed(id);
        HttpRequest request = parser.takeRequest();
        request.connection = info;
        HttpResponse response = answer(request);
        if (response.webSocketSession) {
            markIdentified(id, info); // paired since the connection began, maybe
            if (pending.empty())      // a client sends nothing more before the upgrade's answer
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
    const std::size_t limit =
        info.identified ? options.identifiedWebSocketMessageLimit : options.webSocketMessageLimit;
    detail::WebSocketStart start{info, limit, options.requestTimeout, nullptr, options.webSocketBudget,
                                 info.identified};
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
    std::vector<Task> tasks;
    for (auto& [id, slot] : impl.connections)
        tasks.push_back(slot.task);
    for (Task& task : tasks)
        task.interrupt();
    for (Task& task : tasks)
        task.joinUninterruptible();
}

} // namespace quillo
