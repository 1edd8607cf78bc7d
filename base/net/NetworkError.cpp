/*
 * Builds the message once, in the constructor, so that what() can hand out a pointer that lives as
 * long as the exception.
 */
#include "base/net/NetworkError.h"

namespace quillo {

NetworkError::NetworkError(const boost::system::error_code& error, std::string_view context)
    : boost::system::system_error(error),
      m_message(context.empty() ? error.message() : std::string(context) + ": " + error.message())
{
}

void throwNetworkError(const boost::system::error_code& error, std::string_view context)
{
    throw NetworkError(error, context);
}

} // namespace quillo
