#include "base/net/HttpClient.h"

#include <map>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/system_error.hpp>
#include <openssl/ssl.h>

#include "base/net/detail/ByteStream.h"
#include "base/net/detail/HttpWire.h"
#include "base/net/detail/TlsContexts.h"

namespace quillo {

namespace http = boost::beast::http;

namespace {
constexpr std::size_t maxIdlePerServer = 4;
}

struct HttpClient::Connection {
    std::unique_ptr<detail::ByteStream> stream;
    std::string pending; // bytes read after the last reply
    ConnectionInfo info;
};

struct HttpClient::Pool {
    std::optional<boost::asio::ssl::context> tlsContext;
    std::map<SocketAddress, std::vector<std::unique_ptr<Connection>>> idle;
};

HttpClient::HttpClient(HttpClientSettings settings) : m_settings(std::move(settings)), m_pool(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::closeIdle() { m_pool->idle.clear(); }

std::unique_ptr<HttpClient::Connection> HttpClient::connect(const SocketAddress& server)
{
    auto connection = std::make_unique<Connection>();
    auto socket = detail::connectTcp(server, m_settings.connectTimeout);
    connection->info.remoteAddress = server;
    boost::system::error_code error;
    auto local = socket.local_endpoint(error);
    if (!error)
        connection->info.localAddress = SocketAddress{local.address().to_string(), local.port()};

    if (!m_settings.tls) {
        connection->stream = detail::makePlainStream(std::move(socket));
        return connection;
    }
    if (!m_pool->tlsContext) {
        boost::asio::ssl::context tlsContext(boost::asio::ssl::context::tls_client);
        detail::configureTlsContext(tlsContext);
        detail::loadTlsFiles(tlsContext, *m_settings.tls);
        SSL_CTX_set_session_cache_mode(tlsContext.native_handle(), SSL_SESS_CACHE_OFF);
        m_pool->tlsContext.emplace(std::move(tlsContext));
    }
    connection->stream = detail::connectTls(std::move(socket), *m_pool->tlsContext, m_settings.pin,
                                            m_settings.connectTimeout, connection->info);
    return connection;
}

HttpResponse HttpClient::send(const SocketAddress& server, HttpRequest request)
{
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<Connection> connection;
        auto& idle = m_pool->idle[server];
        while (!idle.empty() && !connection) {
            connection = std::move(idle.back());
            idle.pop_back();
            if (!connection->stream->isOpen())
                connection.reset();
        }
        bool reused = connection != nullptr;
        if (!connection)
            connection = connect(server);

        HttpRequest filtered = request;
        if (m_filter)
            m_filter(connection->info, filtered);
        std::string message = detail::serializeRequest(filtered, server.toString());

        detail::MessageParser parser(detail::MessageParser::Kind::response, 1 << 20, m_settings.bodyLimit);
        auto& stream = *connection->stream;
        stream.expiresAfter(m_settings.readTimeout);
        boost::system::error_code error;
        stream.writeAll(message, error);
        if (!error)
            error = parser.feed(connection->pending);
        char chunk[65536];
        while (!error && !parser.done()) {
            std::size_t n = stream.readSome(chunk, sizeof chunk, error);
            if (error == boost::asio::error::eof || error == boost::asio::ssl::error::stream_truncated) {
                error = parser.finish(); // a reply that ends with the connection
                break;
            }
            if (!error) {
                connection->pending.append(chunk, n);
                error = parser.feed(connection->pending);
            }
        }
        if (error) {
            // A reused connection the server closed meanwhile: once more on a new one.
            bool closedByServer = error == http::error::end_of_stream || error == boost::asio::error::connection_reset ||
                                  error == boost::asio::error::broken_pipe;
            if (reused && closedByServer && attempt == 0)
                continue;
            if (error == http::error::body_limit)
                throw std::runtime_error("Message too large");
            if (error == boost::beast::error::timeout)
                throw std::runtime_error("HTTP request timed out");
            throw boost::system::system_error(error, "HTTP request failed");
        }
        bool keepAlive = false;
        HttpResponse response = parser.takeResponse(keepAlive);
        response.connection = connection->info;
        if (keepAlive && m_pool->idle[server].size() < maxIdlePerServer)
            m_pool->idle[server].push_back(std::move(connection));
        return response;
    }
}

} // namespace quillo
