/*
 * Sends HTTP/1.1 requests over kept connections and hands out the replies as streams. open takes
 * an idle connection or has connect make one, writes the filtered request and calls receive until
 * the header is parsed. From then on the reply owns the connection; when the body ends, finish
 * gives it back to the Pool or closes it. send is open followed by readRest, while openWebSocket
 * works on a connection of its own. Tasks share the Pool without a lock, which holds only on the
 * loop thread.
 */
#include "base/net/HttpClient.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/ssl.h>

#include "base/net/NetworkError.h"
#include "base/net/WebSocket.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/detail/HttpWire.h"
#include "base/net/detail/TlsContexts.h"
#include "core/runtime/Task.h"

namespace quillo {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t maxIdlePerServer = 4;
constexpr std::size_t replyHeaderLimit = 1 << 20;
constexpr std::size_t readPiece = 64 * 1024;

// Gives the failures a caller is told of by name their fixed messages; the rest goes to
// throwNetworkError, which must not return either.
[[noreturn]] void throwFailure(boost::system::error_code error)
{
    if (error == http::error::body_limit)
        throw std::runtime_error("Message too large");
    if (error == boost::beast::error::timeout)
        throw std::runtime_error("HTTP request timed out");
    if (error == http::error::partial_message)
        throw std::runtime_error("The reply was cut short");
    throwNetworkError(error, "HTTP request failed");
}

} // namespace

struct HttpClient::Connection {
    // Declared before the stream because members are destroyed in reverse order: the stream goes
    // first, while its context still exists.
    std::shared_ptr<boost::asio::ssl::context> tlsContext; // outlives the stream, also past the client
    std::unique_ptr<detail::ByteStream> stream;
    std::string pending; // bytes read and not parsed yet
    std::unique_ptr<char[]> readBuffer; // what the socket gave last, readPiece bytes
    ConnectionInfo info;
};

// Owned by the client through a shared pointer and seen by replies through a weak one. The context
// stays here when the idle connections are closed.
struct HttpClient::Pool {
    std::shared_ptr<boost::asio::ssl::context> tlsContext;
    std::map<SocketAddress, std::vector<std::unique_ptr<Connection>>> idle;

    void keep(const SocketAddress& server, std::unique_ptr<Connection> connection)
    {
        auto& kept = idle[server];
        // A connection past the cap is not stored, so it closes when the parameter goes out of
        // scope.
        if (kept.size() < maxIdlePerServer)
            kept.push_back(std::move(connection));
    }
};

struct HttpReplyStream::Impl {
    // Null once finish or a failure has let go of it.
    std::unique_ptr<HttpClient::Connection> connection;
    detail::MessageParser parser;
    HttpResponse head;
    std::string body; // parsed and not yet read
    std::size_t offset = 0;
    // Weak, so that a reply that outlives its client closes its connection instead of keeping the
    // pool alive.
    std::weak_ptr<HttpClient::Pool> pool;
    SocketAddress server;
    Duration readTimeout;
    std::uint64_t bodyLimit;
    std::exception_ptr failure;

    Impl(std::unique_ptr<HttpClient::Connection> c, std::uint64_t limit, std::weak_ptr<HttpClient::Pool> p,
         SocketAddress s, Duration timeout)
        : connection(std::move(c)), parser(detail::MessageParser::Kind::response, replyHeaderLimit, limit),
          pool(std::move(p)), server(std::move(s)), readTimeout(timeout), bodyLimit(limit)
    {
    }

    // Reads what arrives next and parses it. A connection that ends before
    // the reply began gives end_of_stream; one that ends within it (also a
    // TLS connection cut without close_notify) partial_message, unless the
    // reply's body runs to the connection's end.
    boost::system::error_code receive()
    {
        auto& pending = connection->pending;
        auto& buffer = connection->readBuffer;
        // Allocated on the first read and kept with the connection for later replies; left
        // uninitialised, as readSome fills what is used.
        if (!buffer)
            buffer = std::make_unique_for_overwrite<char[]>(readPiece);
        boost::system::error_code error;
        // Set anew for each read, so the time-out limits each wait and not the whole reply: a long
        // body may take longer than readTimeout as long as bytes keep coming.
        connection->stream->expiresAfter(readTimeout);
        std::size_t n = connection->stream->readSome(buffer.get(), readPiece, error);
        if (error == boost::asio::error::eof || error == boost::asio::ssl::error::stream_truncated) {
            if (!parser.startedMessage())
                return http::error::end_of_stream;
            // Without close_notify, a body that runs to the connection's end cannot be told from
            // one cut on the way, so this case does not reach finish.
            if (error == boost::asio::ssl::error::stream_truncated)
                return http::error::partial_message;
            return parser.finish();
        }
        if (error)
            return error;
        if (pending.empty()) {
            // The usual case: parsed straight from the buffer, only a rest is kept.
            std::size_t used = 0;
            error = parser.feed(std::string_view(buffer.get(), n), used);
            pending.assign(buffer.get() + used, n - used);
        } else {
            // The rest of the last read comes before the new bytes, so the two are joined before
            // parsing.
            pending.append(buffer.get(), n);
            error = parser.feed(pending);
        }
        // One request is under way per connection, so nothing may follow its reply. Left in
        // pending, such bytes would be taken for the start of the next reply.
        if (!error && parser.done() && !pending.empty())
            throw std::runtime_error("The reply is longer than its declared length");
        return error;
    }

    // The reply was read to its end: its connection may serve the next request.
    void finish()
    {
        if (!connection)
            return;
        auto kept = pool.lock();
        // Only a connection whose reply allows keep-alive goes back; otherwise, or with the client
        // gone, the reset below closes it.
        if (kept && parser.keepAlive())
            kept->keep(server, std::move(connection));
        connection.reset();
    }
};

HttpReplyStream::HttpReplyStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is complete; the header only declares it.
HttpReplyStream::HttpReplyStream(HttpReplyStream&&) noexcept = default;
HttpReplyStream& HttpReplyStream::operator=(HttpReplyStream&&) noexcept = default;
HttpReplyStream::~HttpReplyStream() = default;

const HttpResponse& HttpReplyStream::head() const { return m_impl->head; }

namespace {

// Runs a read of the reply; a failure stays with the reply and drops its connection.
template <class F>
auto readGuarded(HttpReplyStream::Impl& impl, F&& read)
{
    // After a failure each later read throws the same exception again, so a broken reply cannot
    // pass for one that ended.
    if (impl.failure)
        std::rethrow_exception(impl.failure);
    try {
        return read();
    } catch (const InterruptedException&) {
        impl.connection.reset();
        throw;
    } catch (...) {
        impl.failure = std::current_exception();
        impl.connection.reset();
        throw;
    }
}

} // namespace

// Serves bytes from body first, then takes over what the parser has, then reads from the
// connection. It loops because a receive may bring no body bytes, for example only part of a
// chunk's header.
std::size_t HttpReplyStream::read(char* data, std::size_t size)
{
    auto& impl = *m_impl;
    return readGuarded(impl, [&]() -> std::size_t {
        for (;;) {
            if (impl.offset < impl.body.size()) {
                std::size_t n = std::min(size, impl.body.size() - impl.offset);
                std::memcpy(data, impl.body.data() + impl.offset, n);
                impl.offset += n;
                return n;
            }
            impl.body.clear();
            impl.offset = 0;
            if (!impl.parser.body().empty()) {
                // Swapped rather than copied; the parser gets the emptied string back and can
                // reuse its memory.
                std::swap(impl.body, impl.parser.body());
                continue;
            }
            if (impl.parser.done()) {
                impl.finish();
                return 0;
            }
            // The header is already parsed here, so an end of the connection means a reply cut
            // short, whatever receive calls it.
            if (auto error = impl.receive())
                throwFailure(error == http::error::end_of_stream ? http::error::partial_message : error);
        }
    });
}

void HttpReplyStream::readRest(std::string& out, const std::function<void(std::string_view)>& arrived)
{
    auto& impl = *m_impl;
    readGuarded(impl, [&] {
        // Puts the body in order before the swap: with "ab" in out, "cdef" in body read up to
        // offset 2 and "g" in the parser, out becomes "abefg".
        out.append(impl.body, impl.offset);
        impl.body.clear();
        impl.offset = 0;
        std::string& parsed = impl.parser.body();
        out += parsed;
        parsed.clear();
        // From here the parser appends to the caller's string, held in its own body. SwapBack
        // returns it on every way out, so after a failure out still has what arrived until then.
        std::swap(out, parsed);
        struct SwapBack {
            std::string& a;
            std::string& b;
            ~SwapBack() { std::swap(a, b); }
        } swapBack{out, parsed};
        // Called once before any wait, since part of the body may have come with the header.
        if (arrived)
            arrived(parsed);
        while (!impl.parser.done()) {
            if (auto error = impl.receive())
                throwFailure(error == http::error::end_of_stream ? http::error::partial_message : error);
            if (arrived)
                arrived(parsed);
        }
    });
    impl.finish();
}

HttpClient::HttpClient(HttpClientSettings settings) : m_settings(std::move(settings)), m_pool(std::make_shared<Pool>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::closeIdle() { m_pool->idle.clear(); }

std::unique_ptr<HttpClient::Connection> HttpClient::connect(const SocketAddress& server)
{
    auto connection = std::make_unique<Connection>();
    auto socket = detail::connectTcp(server, m_settings.connectTimeout);
    connection->info.remoteAddress = server;
    boost::system::error_code error;
    auto local = socket.local_endpoint(error);
    // A local address that cannot be read is left empty; the connection is used all the same.
    if (!error)
        connection->info.localAddress = SocketAddress{local.address().to_string(), local.port()};

    if (!m_settings.tls) {
        connection->stream = detail::makePlainStream(std::move(socket));
        return connection;
    }
    // Built for the first TLS connection and shared by the later ones, so the files are loaded
    // once per client. It is stored only after loading succeeded: if that throws, the next connect
    // tries again.
    if (!m_pool->tlsContext) {
        boost::asio::ssl::context tlsContext(boost::asio::ssl::context::tls_client);
        detail::configureTlsContext(tlsContext);
        detail::loadTlsFiles(tlsContext, *m_settings.tls);
        SSL_CTX_set_session_cache_mode(tlsContext.native_handle(), SSL_SESS_CACHE_OFF);
        m_pool->tlsContext = std::make_shared<boost::asio::ssl::context>(std::move(tlsContext));
    }
    connection->tlsContext = m_pool->tlsContext;
    connection->stream = detail::connectTls(std::move(socket), *m_pool->tlsContext, m_settings.pin,
                                            m_settings.connectTimeout, connection->info);
    return connection;
}

HttpReplyStream HttpClient::open(const SocketAddress& server, HttpRequest request)
{
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<Connection> connection;
        auto& idle = m_pool->idle[server];
        // Takes the connection kept last first, and drops those found closed on the way.
        while (!idle.empty() && !connection) {
            connection = std::move(idle.back());
            idle.pop_back();
            if (!connection->stream->isOpen())
                connection.reset();
        }
        bool reused = connection != nullptr;
        if (!connection)
            connection = connect(server);

        // Filtered as a copy, so that a second attempt starts from the caller's request and does
        // not carry headers the filter added for the first.
        HttpRequest filtered = request;
        if (m_filter)
            m_filter(connection->info, filtered);
        std::string message = detail::serializeRequest(filtered, server.toString());

        // Copied before the connection moves into the reply; it goes into the head below.
        ConnectionInfo info = connection->info;
        auto reply = std::make_unique<HttpReplyStream::Impl>(std::move(connection), m_settings.bodyLimit, m_pool,
                                                             server, m_settings.readTimeout);
        auto& stream = *reply->connection->stream;
        stream.expiresAfter(m_settings.readTimeout);
        boost::system::error_code error;
        stream.writeAll(message, error);
        // Body bytes that arrive with the header stay in the parser for the first read.
        while (!error && !reply->parser.headerDone())
            error = reply->receive();
        if (error) {
            // A reused connection the server closed meanwhile: the other idle
            // ones to it are as old, so they go too, and the request is sent
            // again on a new connection.
            bool closedByServer = error == http::error::end_of_stream || error == boost::asio::error::connection_reset ||
                                  error == boost::asio::error::broken_pipe;
            // Only a reused connection is retried; a new one that fails is reported at once. Other
            // tasks may return connections meanwhile, so the count ends the loop: attempts 0 to 3
            // may retry, which makes five sends at most.
            if (reused && closedByServer && attempt < int(maxIdlePerServer)) {
                m_pool->idle[server].clear();
                continue;
            }
            throwFailure(error);
        }
        reply->head = reply->parser.responseHead();
        reply->head.connection = std::move(info);
        return HttpReplyStream(std::move(reply));
    }
}

HttpResponse HttpClient::send(const SocketAddress& server, HttpRequest request)
{
    HttpReplyStream reply = open(server, std::move(request));
    HttpResponse response = reply.head();
    reply.readRest(response.body);
    return response;
}

std::unique_ptr<WebSocket> HttpClient::openWebSocket(const SocketAddress& server, HttpRequest request)
{
    std::unique_ptr<Connection> connection = connect(server);
    // Set before the filter runs, so the filter sees the request as it will be sent.
    request.method = "GET";
    request.body.clear();
    if (m_filter)
        m_filter(connection->info, request);
    // Answers to this side's own calls: not ended to make room for strangers' bytes.
    detail::WebSocketStart start{connection->info, static_cast<std::size_t>(m_settings.bodyLimit),
                                 m_settings.readTimeout, connection->tlsContext, nullptr, true};
    // The Connection ends with this function, which is why start is handed the TLS context.
    return connection->stream->clientWebSocket(request, server.toString(), start);
}

} // namespace quillo
