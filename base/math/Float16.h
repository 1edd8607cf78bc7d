#pragma once
// IEEE 754 binary16 values, converted in software.
#include <cstdint>

namespace quillo {

struct float16 {
    std::uint16_t num = 0; // bit 15 sign, bits 10-14 exponent (bias 15), bits 0-9 fraction

    constexpr float16() = default;
    float16(float value) : num(fromFloat(value)) {}
    float16& operator=(float value)
    {
        num = fromFloat(value);
        return *this;
    }

    static constexpr float16 fromBits(std::uint16_t bits)
    {
        float16 h;
        h.num = bits;
        return h;
    }

    // Exact: every half value is a float.
    float toFloat() const;
    double toDouble() const;
    explicit operator float() const { return toFloat(); }
    explicit operator double() const { return toDouble(); }

    // Rounds to nearest, ties to even; magnitudes below 2^-24 give zero,
    // 65520 and above give infinity.
    static std::uint16_t fromFloat(float value);
};

} // namespace quillo
