#include "base/math/Float16.h"

#include <bit>

namespace quillo {

namespace {

// value >> shift rounded to nearest, ties to even.
std::uint32_t shiftRoundEven(std::uint32_t value, int shift)
{
    const std::uint32_t kept = value >> shift;
    const std::uint32_t rest = value & ((1u << shift) - 1);
    const std::uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (kept & 1)))
        return kept + 1;
    return kept;
}

} // namespace

std::uint16_t float16::fromFloat(float value)
{
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const int exponentBits = static_cast<int>((bits >> 23) & 0xFF);
    std::uint32_t fraction = bits & 0x7FFFFF;

    if (exponentBits == 0xFF) {
        auto half = static_cast<std::uint16_t>(fraction >> 13);
        // A NaN whose payload lies only in the dropped bits stays a NaN.
        if (fraction != 0 && half == 0)
            half = 0x200;
        return static_cast<std::uint16_t>(sign | 0x7C00 | half);
    }
    if (exponentBits == 0 && fraction == 0)
        return sign;

    // value = significand * 2^(exponent - 23) with the leading one at bit 23.
    int exponent;
    std::uint32_t significand;
    if (exponentBits == 0) {
        const int shift = std::countl_zero(fraction) - 8;
        significand = fraction << shift;
        exponent = -126 - shift;
    } else {
        significand = fraction | 0x800000;
        exponent = exponentBits - 127;
    }

    if (exponent < -24)
        return sign;
    if (exponent < -14) {
        // Subnormal: units of 2^-24; rounding up to 0x400 gives the smallest normal.
        const int shift = 23 - (exponent + 24);
        return static_cast<std::uint16_t>(sign | shiftRoundEven(significand, shift));
    }
    std::uint32_t rounded = shiftRoundEven(significand, 13); // 11 bits with the leading one
    int biased = exponent + 15;
    if (rounded == 0x800) {
        rounded >>= 1;
        ++biased;
    }
    if (biased >= 31)
        return static_cast<std::uint16_t>(sign | 0x7C00);
    return static_cast<std::uint16_t>(sign | (biased << 10) | (rounded & 0x3FF));
}

float float16::toFloat() const
{
    const std::uint32_t sign = static_cast<std::uint32_t>(num & 0x8000) << 16;
    const int exponent = (num >> 10) & 0x1F;
    std::uint32_t fraction = num & 0x3FF;

    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7F800000 | (fraction << 13));
    if (exponent == 0) {
        if (fraction == 0)
            return std::bit_cast<float>(sign);
        // Subnormal half: normalise into a float.
        int e = -14;
        while (!(fraction & 0x400)) {
            fraction <<= 1;
            --e;
        }
        fraction &= 0x3FF;
        return std::bit_cast<float>(sign | static_cast<std::uint32_t>(e + 127) << 23 | (fraction << 13));
    }
    return std::bit_cast<float>(sign | static_cast<std::uint32_t>(exponent - 15 + 127) << 23 | (fraction << 13));
}

double float16::toDouble() const
{
    // Built from bits: widening a signalling NaN in hardware would quieten it.
    if ((num & 0x7C00) == 0x7C00) {
        const std::uint64_t sign = static_cast<std::uint64_t>(num & 0x8000) << 48;
        return std::bit_cast<double>(sign | 0x7FF0000000000000ull | static_cast<std::uint64_t>(num & 0x3FF) << 42);
    }
    return toFloat();
}

} // namespace quillo
