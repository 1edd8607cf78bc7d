/*
 * Converts stored samples in two independent steps: a whole row of any supported depth to 8-bit
 * values, then one pixel's colour channels to RGB according to the document's mode. The functions
 * keep no state and check no buffer sizes, so callers must supply rows of psdRowBytes bytes and as
 * many channel values as psdColourChannels reports.
 */
#include "imageio/psd/PsdPixelConversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace quillo {

namespace {

// Applies the sRGB curve to linear light: 0.5 becomes about 0.735 and is stored as 188. NaN must
// be kept out by the caller, since clamping does not remove it.
std::uint8_t encodeLinear(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    const double encoded = value <= 0.0031308 ? 12.92 * value : 1.055 * std::pow(value, 1.0 / 2.4) - 0.055;
    return std::uint8_t(std::lround(encoded * 255.0));
}

// a and b are stored with an offset of 128, so 128 is neutral, and l spreads 0 to 100 over 0 to
// 255.
std::array<std::uint8_t, 3> labToRGB(std::uint8_t l, std::uint8_t a, std::uint8_t b)
{
    const double lightness = l * 100.0 / 255.0;
    const double fy = (lightness + 16.0) / 116.0;
    const double fx = fy + (a - 128.0) / 500.0;
    const double fz = fy - (b - 128.0) / 200.0;
    const auto inverse = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
    const double x = 0.9642 * inverse(fx);
    const double y = inverse(fy);
    const double z = 0.8249 * inverse(fz);
    // XYZ (D50) to linear sRGB, white point adapted.
    const double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    const double g = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
    const double bl = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    return {encodeLinear(r), encodeLinear(g), encodeLinear(bl)};
}

} // namespace

std::uint64_t psdRowBytes(int width, int depth)
{
    // Bitmap rows are padded to whole bytes: 10 pixels take 17 / 8 = 2 bytes.
    if (depth == 1)
        return (std::uint64_t(width) + 7) / 8;
    return std::uint64_t(width) * unsigned(depth / 8);
}

void psdRowTo8Bit(std::span<const std::uint8_t> row, int width, int depth, std::uint8_t* out)
{
    const std::uint8_t* in = row.data();
    switch (depth) {
    case 1:
        for (int x = 0; x < width; ++x)
            out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
        break;
    case 8:
        std::memcpy(out, in, std::size_t(width));
        break;
    case 16:
        for (int x = 0; x < width; ++x) {
            const unsigned value = unsigned(in[2 * x]) << 8 | in[2 * x + 1];
            // Since 65535 / 255 = 257, this rounds to the nearest value: 128 gives 0, 129 gives 1
            // and 65535 gives 255.
            out[x] = std::uint8_t((value + 128) / 257);
        }
        break;
    case 32:
        for (int x = 0; x < width; ++x) {
            const std::uint32_t bits = std::uint32_t(in[4 * x]) << 24 | std::uint32_t(in[4 * x + 1]) << 16
                                       | std::uint32_t(in[4 * x + 2]) << 8 | in[4 * x + 3];
            const float value = std::bit_cast<float>(bits);
            out[x] = std::isnan(value) ? 0 : encodeLinear(value);
        }
        break;
    default:
        std::memset(out, 0, std::size_t(width));
        break;
    }
}

int psdColourChannels(PsdColorMode mode)
{
    switch (mode) {
    case PsdColorMode::rgb:
    case PsdColorMode::lab:
        return 3;
    case PsdColorMode::cmyk:
        return 4;
    // The remaining modes, multichannel and duotone among them, are shown from their first channel
    // alone.
    default:
        return 1;
    }
}

std::array<std::uint8_t, 3> psdPixelToRGB(PsdColorMode mode, const std::uint8_t* c, std::span<const std::uint8_t> palette)
{
    switch (mode) {
    case PsdColorMode::rgb:
        return {c[0], c[1], c[2]};
    case PsdColorMode::cmyk: {
        // Stored inverted: 255 is no ink.
        const auto channel = [&](std::uint8_t v) { return std::uint8_t((unsigned(v) * c[3] + 127) / 255); };
        return {channel(c[0]), channel(c[1]), channel(c[2])};
    }
    case PsdColorMode::lab:
        return labToRGB(c[0], c[1], c[2]);
    case PsdColorMode::indexed:
        // The palette holds 256 reds, then 256 greens, then 256 blues. Without a full table the
        // index itself serves as a gray value.
        if (palette.size() >= 768)
            return {palette[c[0]], palette[256 + c[0]], palette[512 + c[0]]};
        return {c[0], c[0], c[0]};
    default:
        return {c[0], c[0], c[0]};
    }
}

} // namespace quillo
