#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

// A listen address in "host:port" form; IPv6 hosts are written in brackets.
struct BindAddress {
    std::string host;
    std::uint16_t port = 0;

    // Throws std::runtime_error with a plain message when the text is malformed.
    static BindAddress parse(std::string_view text);
};

} // namespace quillo
