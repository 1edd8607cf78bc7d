#include "base/net/HttpClient.h"

#include <map>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/net/detail/BeastConversion.h"
#include "base/net/detail/TlsContexts.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/UseTask.h"

namespace quillo {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {
constexpr std::size_t maxIdlePerServer = 4;
}

struct HttpClient::Connection {
    std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>> stream;
    beast::flat_buffer buffer;
    ConnectionInfo info;

    template <class F>
    decltype(auto) visit(F&& f)
    {
        return std::visit(std::forward<F>(f), stream);
    }
    beast::tcp_stream& lowest()
    {
        return visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); });
    }
    bool open() { return lowest().socket().is_open(); }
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
    auto& context = EventLoop::current()->context();
    tcp::endpoint endpoint(boost::asio::ip::make_address(server.ip), server.port);
    beast::tcp_stream tcpStream(context);
    tcpStream.expires_after(m_settings.connectTimeout);
    tcpStream.async_connect(endpoint, useTask);

    ConnectionInfo info;
    info.remoteAddress = server;
    boost::system::error_code error;
    auto local = tcpStream.socket().local_endpoint(error);
    if (!error)
        info.localAddress = SocketAddress{local.address().to_string(), local.port()};

    if (!m_settings.tls)
        return std::make_unique<Connection>(Connection{std::move(tcpStream), {}, info});

    if (!m_pool->tlsContext) {
        boost::asio::ssl::context tlsContext(boost::asio::ssl::context::tls_client);
        detail::configureTlsContext(tlsContext);
        detail::loadTlsFiles(tlsContext, *m_settings.tls);
        SSL_CTX_set_session_cache_mode(tlsContext.native_handle(), SSL_SESS_CACHE_OFF);
        m_pool->tlsContext.emplace(std::move(tlsContext));
    }
    struct Seen {
        KeyHash keyHash{};
        bool mismatch = false;
    };
    auto seen = std::make_shared<Seen>();
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcpStream), *m_pool->tlsContext);
    stream.set_verify_mode(boost::asio::ssl::verify_peer);
    // The chain is never validated: the leaf's key hash is the identity.
    stream.set_verify_callback([seen, pin = m_settings.pin](bool, boost::asio::ssl::verify_context& verify) {
        X509_STORE_CTX* store = verify.native_handle();
        if (X509_STORE_CTX_get_error_depth(store) != 0)
            return true;
        try {
            seen->keyHash = certificateKeyHash(X509_STORE_CTX_get_current_cert(store));
        } catch (const std::exception&) {
            return false;
        }
        if (pin && !constantTimeEqual(seen->keyHash, *pin)) {
            seen->mismatch = true;
            return false;
        }
        return true;
    });
    stream.async_handshake(boost::asio::ssl::stream_base::client, useTask[error]);
    if (seen->mismatch)
        throw PinMismatchError();
    if (error)
        throw boost::system::system_error(error, "TLS handshake failed");
    info.tls = true;
    if (X509* certificate = SSL_get1_peer_certificate(stream.native_handle())) {
        info.certificate = X509Handle(certificate, X509_free);
        info.certificateKeyHash = certificateKeyHash(certificate);
    }
    return std::make_unique<Connection>(Connection{std::move(stream), {}, info});
}

HttpResponse HttpClient::send(const SocketAddress& server, HttpRequest request)
{
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<Connection> connection;
        auto& idle = m_pool->idle[server];
        while (!idle.empty() && !connection) {
            connection = std::move(idle.back());
            idle.pop_back();
            if (!connection->open())
                connection.reset();
        }
        bool reused = connection != nullptr;
        if (!connection)
            connection = connect(server);

        HttpRequest filtered = request;
        if (m_filter)
            m_filter(connection->info, filtered);
        auto message = detail::toBeastRequest(filtered, server.toString());

        http::response_parser<http::string_body> parser;
        parser.body_limit(m_settings.bodyLimit);
        parser.header_limit(1 << 20);
        connection->lowest().expires_after(m_settings.readTimeout);
        boost::system::error_code error;
        connection->visit([&](auto& stream) { http::async_write(stream, message, useTask[error]); });
        if (!error)
            connection->visit([&](auto& stream) { http::async_read(stream, connection->buffer, parser, useTask[error]); });
        if (error) {
            // A reused connection the server closed meanwhile: once more on a new one.
            bool closedByServer = error == http::error::end_of_stream || error == boost::asio::error::eof ||
                                  error == boost::asio::error::connection_reset ||
                                  error == boost::asio::error::broken_pipe ||
                                  error == boost::asio::ssl::error::stream_truncated;
            if (reused && closedByServer && attempt == 0)
                continue;
            if (error == http::error::body_limit)
                throw std::runtime_error("Message too large");
            if (error == beast::error::timeout)
                throw std::runtime_error("HTTP request timed out");
            throw boost::system::system_error(error, "HTTP request failed");
        }
        auto& reply = parser.get();
        bool keepAlive = reply.keep_alive();
        HttpResponse response = detail::fromBeastResponse(std::move(reply));
        response.connection = connection->info;
        if (keepAlive && m_pool->idle[server].size() < maxIdlePerServer)
            m_pool->idle[server].push_back(std::move(connection));
        return response;
    }
}

} // namespace quillo
