#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/net/HttpClient.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/detail/TlsContexts.h"
#include "base/net/detail/StreamTransports.h"
#include "core/runtime/UseTask.h"

namespace quillo::detail {

namespace {

using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

class TlsStream final : public ByteStream {
public:
    explicit TlsStream(std::unique_ptr<Stream> stream) : m_stream(std::move(stream)) {}

    void expiresAfter(Duration duration) override { boost::beast::get_lowest_layer(*m_stream).expires_after(duration); }

    std::size_t readSome(char* data, std::size_t size, boost::system::error_code& error) override
    {
        return m_stream->async_read_some(boost::asio::buffer(data, size), useTask[error]);
    }

    void writeAll(std::string_view bytes, boost::system::error_code& error) override
    {
        boost::asio::async_write(*m_stream, boost::asio::buffer(bytes.data(), bytes.size()), useTask[error]);
    }

    bool isOpen() override { return m_stream && boost::beast::get_lowest_layer(*m_stream).socket().is_open(); }

    void close() override
    {
        if (!m_stream)
            return; // handed over
        boost::system::error_code error;
        expiresAfter(std::chrono::seconds(5));
        m_stream->async_shutdown(useTask[error]);
        boost::beast::get_lowest_layer(*m_stream).close();
    }

    std::unique_ptr<WebSocket> serverWebSocket(const HttpRequest& request, const HttpHeaders& headers,
                                               const WebSocketStart& start) override
    {
        auto stream = std::move(m_stream);
        return acceptWebSocket(makeTlsTransport(std::move(*stream)), request, headers, start);
    }

    std::unique_ptr<WebSocket> clientWebSocket(const HttpRequest& request, const std::string& host,
                                               const WebSocketStart& start) override
    {
        auto stream = std::move(m_stream);
        return openWebSocket(makeTlsTransport(std::move(*stream)), request, host, start);
    }

private:
    std::unique_ptr<Stream> m_stream;
};

void fillPeerCertificate(Stream& stream, ConnectionInfo& info)
{
    info.tls = true;
    if (X509* certificate = SSL_get1_peer_certificate(stream.native_handle())) {
        info.certificate = X509Handle(certificate, X509_free);
        info.certificateKeyHash = certificateKeyHash(certificate);
    }
}

} // namespace

std::unique_ptr<ByteStream> acceptTls(boost::asio::ip::tcp::socket socket, TlsServerContext& context, Duration timeout,
                                      ConnectionInfo& info)
{
    auto stream = std::make_unique<Stream>(std::move(socket), context.impl().context);
    boost::beast::get_lowest_layer(*stream).expires_after(timeout);
    stream->async_handshake(boost::asio::ssl::stream_base::server, useTask);
    fillPeerCertificate(*stream, info);
    return std::make_unique<TlsStream>(std::move(stream));
}

std::unique_ptr<ByteStream> connectTls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                                       const std::optional<KeyHash>& pin, Duration timeout, ConnectionInfo& info)
{
    struct Seen {
        KeyHash keyHash{};
        bool mismatch = false;
    };
    auto seen = std::make_shared<Seen>();
    auto stream = std::make_unique<Stream>(std::move(socket), context);
    stream->set_verify_mode(boost::asio::ssl::verify_peer);
    // The chain is never validated: the leaf's key hash is the identity.
    stream->set_verify_callback([seen, pin](bool, boost::asio::ssl::verify_context& verify) {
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
    boost::beast::get_lowest_layer(*stream).expires_after(timeout);
    boost::system::error_code error;
    stream->async_handshake(boost::asio::ssl::stream_base::client, useTask[error]);
    if (seen->mismatch)
        throw PinMismatchError();
    if (error)
        throw boost::system::system_error(error, "TLS handshake failed");
    fillPeerCertificate(*stream, info);
    return std::make_unique<TlsStream>(std::move(stream));
}

} // namespace quillo::detail
