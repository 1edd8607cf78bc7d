#pragma once
// A failure of a network operation: the system's error code (for callers
// that tell kinds apart) with a plain message, "what failed: why" or just
// "why". Boost's own text adds the category, the number and the source
// line of a library header, which no log line should show.
#include <string>
#include <string_view>

#include <boost/system/system_error.hpp>

namespace quillo {

class NetworkError : public boost::system::system_error {
public:
    explicit NetworkError(const boost::system::error_code& error, std::string_view context = {});
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

[[noreturn]] void throwNetworkError(const boost::system::error_code& error, std::string_view context = {});

} // namespace quillo
