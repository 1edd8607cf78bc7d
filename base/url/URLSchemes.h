#pragma once
// The common internet schemes, whose URLs are written with "//" after the
// scheme, and their default ports. Thread-safe.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillo {

bool isCommonInternetScheme(std::string_view scheme);
std::optional<std::uint16_t> defaultPortOf(std::string_view scheme);

// Adds a scheme to the list; false when it was there already.
bool registerCommonInternetScheme(std::string_view scheme, std::uint16_t defaultPort);

// RFC 3986: a letter, then letters, digits, "+", "-" or ".".
bool isValidScheme(std::string_view scheme);

} // namespace quillo
