#pragma once
#include <cstdint>
#include <numeric>
#include <string_view>

namespace quillo {

// A rational number of XMP; not reduced unless asked to.
struct XMPRational {
    std::int64_t num = 0;
    std::int64_t denom = 0;

    // Reads "28/10", "f/2.8", "2,5" or "-0.7"; decimals become a fraction of
    // millionths reduced to lowest terms, everything else stays as written.
    // Throws std::runtime_error or XMPNumberError on other text.
    static XMPRational fromString(std::string_view text);

    // Divides both by their greatest common divisor and leaves the sign on
    // num (6/-4 becomes -3/2). Does nothing when either is 0. Arithmetic is
    // done on magnitudes, so INT64_MIN wraps instead of overflowing.
    constexpr void reduce()
    {
        if (num == 0 || denom == 0)
            return;
        const bool negative = (num < 0) != (denom < 0);
        const std::uint64_t n = magnitude(num);
        const std::uint64_t d = magnitude(denom);
        const std::uint64_t divisor = std::gcd(n, d);
        const std::uint64_t reducedNum = n / divisor;
        num = static_cast<std::int64_t>(negative ? 0 - reducedNum : reducedNum);
        denom = static_cast<std::int64_t>(d / divisor);
    }

    friend constexpr bool operator==(const XMPRational&, const XMPRational&) = default;

private:
    static constexpr std::uint64_t magnitude(std::int64_t v)
    {
        return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    }
};

} // namespace quillo
