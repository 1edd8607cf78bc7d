#include "base/text/ByteSize.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace quillo {

namespace {

using u128 = unsigned __int128;

// Each unit is 1024 times the one before: binary names.
constexpr std::array<std::string_view, 8> unitNames = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};

// n / 10^decimals written with exactly that many decimals.
std::string fixedPoint(std::uint64_t n, unsigned decimals)
{
    const std::uint64_t scale = decimals == 2 ? 100 : 10;
    return fmt::format("{}.{:0{}}", n / scale, n % scale, decimals);
}

} // namespace

std::string bytesString(std::uint64_t val, std::uint64_t scaleRef)
{
    const std::uint64_t s = scaleRef != 0 ? scaleRef : val;
    if (s < 1000)
        return fmt::format("{} B", val);

    std::size_t k = 0;
    u128 unit = 1024;
    while (s / unit >= 1000 && k + 1 < unitNames.size()) {
        unit *= 1024;
        ++k;
    }
    const u128 whole = s / unit;
    const u128 half = unit / 2;
    std::string number;
    if (whole < 10)
        number = fixedPoint(static_cast<std::uint64_t>((u128(val) * 100 + half) / unit), 2);
    else if (whole < 100)
        number = fixedPoint(static_cast<std::uint64_t>((u128(val) * 10 + half) / unit), 1);
    else
        number = fmt::format("{}", static_cast<std::uint64_t>((u128(val) + half) / unit));
    return fmt::format("{} {}", number, unitNames[k]);
}

} // namespace quillo
