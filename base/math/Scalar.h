#pragma once
// Scalar helpers shared by the vector types and the pixel code.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "core/Assert.h"

namespace quillo {

namespace detail {

// A bound converted to the value's type. For a float value and an integer
// bound the conversion rounds into the bound type's range, so the clamped
// float never leaves it (float(UINT32_MAX) alone would be 2^32).
template <class T, class B>
constexpr T convertBound(B bound, bool upper)
{
    T converted = static_cast<T>(bound);
    if constexpr (std::is_floating_point_v<T> && std::is_integral_v<B>) {
        const auto exact = static_cast<long double>(bound);
        if (upper && static_cast<long double>(converted) > exact)
            converted = std::nextafter(converted, -std::numeric_limits<T>::infinity());
        else if (!upper && static_cast<long double>(converted) < exact)
            converted = std::nextafter(converted, std::numeric_limits<T>::infinity());
    }
    return converted;
}

// Truncates to a signed 32-bit integer; NaN gives 0 and values outside the
// range give the nearest limit.
template <std::floating_point F>
constexpr std::int32_t truncateToInt32(F value)
{
    if (std::isnan(value))
        return 0;
    if (value >= F(2147483648.0))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= F(-2147483649.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace detail

// lo when v is below lo, otherwise the smaller of v and hi. The bounds are
// converted to the value's type first; a NaN value passes through.
template <class T, class B>
    requires std::is_arithmetic_v<T> && std::is_arithmetic_v<B>
constexpr T clamp(T v, B lo, B hi)
{
    const T low = detail::convertBound<T>(lo, false);
    const T high = detail::convertBound<T>(hi, true);
    if (v < low)
        return low;
    return high < v ? high : v;
}

constexpr float lerp(float t, float a, float b) { return a + t * (b - a); }

inline std::int32_t floorToInt(float x) { return detail::truncateToInt32(std::floor(x)); }
inline std::int32_t floorToInt(double x) { return detail::truncateToInt32(std::floor(x)); }
inline std::int32_t ceilToInt(double x) { return detail::truncateToInt32(std::ceil(x)); }
// Rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
inline std::int32_t roundToInt(float x) { return detail::truncateToInt32(std::round(x)); }
inline std::int32_t roundToInt(double x) { return detail::truncateToInt32(std::round(x)); }

// dst[i] += src[i] * factor for every index of dst, in ascending order.
inline void arrayMAD(std::span<float> dst, std::span<const float> src, float factor)
{
    QUILLO_ASSERT(src.size() >= dst.size(), "arrayMAD: source shorter than destination");
    for (std::size_t i = 0; i < dst.size(); ++i)
        dst[i] += src[i] * factor;
}

} // namespace quillo
