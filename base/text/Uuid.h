#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillo {

using Uuid = std::array<std::uint8_t, 16>;

// Lenient: 32 hexadecimal digits in pairs, "-" allowed between pairs, other
// characters before the first and after the last digit ignored. Throws on anything else.
Uuid parseUuid(std::string_view text);

// Canonical lower-case 8-4-4-4-12 form.
std::string uuidToString(const Uuid& uuid);

// A random version-4 UUID.
Uuid randomUuid();

} // namespace quillo
