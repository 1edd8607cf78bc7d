/*
 * Sets up OpenSSL contexts: protocol limits and ciphers first, then the certificate and key, and
 * for a server the demand for a client certificate. The two detail functions take any context and
 * report failures by throwing, so a TlsServerContext exists only when all its steps succeeded.
 */
#include "base/net/Tls.h"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/net/detail/TlsContexts.h"

namespace quillo {

namespace detail {

void configureTlsContext(boost::asio::ssl::context& context)
{
    SSL_CTX* native = context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // This list governs TLS 1.2 only; OpenSSL keeps the TLS 1.3 suites in a separate setting, left
    // at its default here.
    if (SSL_CTX_set_cipher_list(native, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1)
        throw std::runtime_error("Failed to set the TLS ciphers");
}

void loadTlsFiles(boost::asio::ssl::context& context, const TlsFiles& files)
{
    if (files.certificate.empty())
        return; // a client without certificate
    boost::system::error_code error;
    context.use_certificate_chain_file(files.certificate.string(), error);
    // The key is read only after the certificate loaded, so "error" still holds the first failure
    // when it is reported below.
    if (!error)
        context.use_private_key_file(files.key.string(), boost::asio::ssl::context::pem, error);
    if (!error && SSL_CTX_check_private_key(context.native_handle()) != 1)
        throw std::runtime_error("Failed to load TLS certificate or key: the key does not match the certificate");
    if (error)
        throw std::runtime_error("Failed to load TLS certificate or key: " + error.message());
}

} // namespace detail

TlsServerContext::TlsServerContext(const TlsFiles& files) : m_impl(std::make_unique<Impl>())
{
    auto& context = m_impl->context;
    detail::configureTlsContext(context);
    detail::loadTlsFiles(context, files);
    // A certificate is required, but any will do: the caller is identified
    // afterwards by its key hash.
    context.set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
    // Overrides OpenSSL's verdict on the chain, without which a self-signed certificate would fail
    // the handshake. A client that sends no certificate is still refused, as there is then nothing
    // to call this for.
    context.set_verify_callback([](bool, boost::asio::ssl::verify_context&) { return true; });
    static const unsigned char sessionContext[] = "quillo";
    // OpenSSL needs this id to resume sessions when client certificates are requested. The size
    // leaves out the closing NUL.
    SSL_CTX_set_session_id_context(context.native_handle(), sessionContext, sizeof sessionContext - 1);
}

TlsServerContext::~TlsServerContext() = default;

} // namespace quillo
