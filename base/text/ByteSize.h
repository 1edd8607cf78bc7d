#pragma once
// Short human-readable byte counts ("1.50 KiB").
#include <cstdint>
#include <string>

namespace quillo {

// Writes val with the unit and precision chosen by scaleRef (val itself when
// scaleRef is 0), so that values shown together share a unit. Units step at
// 1000 of the smaller unit; each unit is 1024 times the previous one, and
// named so (KiB, MiB, …).
std::string bytesString(std::uint64_t val, std::uint64_t scaleRef = 0);

} // namespace quillo
