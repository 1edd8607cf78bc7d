#pragma once
#include <cstdint>

namespace quillo {

// Kinds of XMP values; the numbers are fixed.
enum class XMPValueTypes : std::int32_t {
    integer = 5,
    integers = 6,
    real_ = 7,
    text = 8,
    texts = 9,
    properName = 16,
    rational = 26,
    time = 29,
};

} // namespace quillo
