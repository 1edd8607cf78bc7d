#pragma once
// The Asio side of the TLS contexts, for .cpp files of base/net only.
#include <boost/asio/ssl/context.hpp>

#include "base/net/Tls.h"

namespace quillo {

struct TlsServerContext::Impl {
    boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
};

namespace detail {

// Version, ciphers and options shared by both sides.
void configureTlsContext(boost::asio::ssl::context& context);
// Loads the key and certificate; throws "Failed to load TLS certificate or key: " and the reason.
void loadTlsFiles(boost::asio::ssl::context& context, const TlsFiles& files);

} // namespace detail
} // namespace quillo
