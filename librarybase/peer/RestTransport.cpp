/*
 * Keeps one peer's address with its HTTP client; URLs are plainly concatenated, so a target must
 * bring its own leading slash.
 */
#include "librarybase/peer/RestTransport.h"

namespace quillo {

RestTransport::RestTransport(SocketAddress address, HttpClientSettings settings)
    : m_address(std::move(address)), m_client(std::move(settings))
{
}

std::string RestTransport::url(std::string_view target) const
{
    return (settings().tls ? "https://" : "http://") + m_address.toString() + std::string(target);
}

} // namespace quillo
