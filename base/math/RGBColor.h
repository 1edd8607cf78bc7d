/*
 * Holds a colour as four floats with component-wise arithmetic, comparison, hashing and text
 * output. The operators treat alpha like the other components, and nothing clamps values to 0 to
 * 1, so sums may leave that range. Equality and hash() depend on each other: colours that compare
 * equal must hash equally. The specialisations at the end forward to hash() and toString().
 */
#pragma once
// Floating-point RGBA colours.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "base/math/Vector.h"

namespace quillo {

struct RGBColor {
    // Zero by default, alpha included, so RGBColor() equals zero and not black.
    std::array<float, 4> s{}; // r, g, b, a

    // The constants are only declared here because the type is still incomplete; their constexpr
    // definitions follow the class.
    static const RGBColor zero;
    static const RGBColor one;
    static const RGBColor black;
    static const RGBColor white;
    static const RGBColor red;
    static const RGBColor green;
    static const RGBColor blue;
    static const RGBColor yellow;
    static const RGBColor cyan;
    static const RGBColor magenta;

    constexpr RGBColor() = default;
    // Three values give an opaque colour, as alpha defaults to 1.
    constexpr RGBColor(float r, float g, float b, float a = 1.0f) : s{r, g, b, a} {}
    constexpr explicit RGBColor(const Vector4f& rgba) : s(rgba.s) {}

    constexpr float r() const { return s[0]; }
    constexpr float g() const { return s[1]; }
    constexpr float b() const { return s[2]; }
    constexpr float a() const { return s[3]; }
    constexpr float& r() { return s[0]; }
    constexpr float& g() { return s[1]; }
    constexpr float& b() { return s[2]; }
    constexpr float& a() { return s[3]; }
    constexpr Vector3f rgb() const { return {s[0], s[1], s[2]}; }
    constexpr Vector4f rgba() const { return {s[0], s[1], s[2], s[3]}; }

    // Relative luminance of linear components (Rec. 709 weights).
    constexpr float luminance() const { return 0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]; }
    // Luma of gamma-encoded sRGB components (Rec. 601 weights).
    constexpr float srgbLuminance() const { return 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2]; }

    // Alpha is negated as well: -white is (-1, -1, -1, -1).
    constexpr RGBColor operator-() const { return {-s[0], -s[1], -s[2], -s[3]}; }

// Each use defines the compound and the binary operator, with a colour or a float on the right.
// Alpha takes part: white * 0.5f gives (0.5, 0.5, 0.5, 0.5), a half-transparent grey. The float is
// passed by value, so c /= c.r() divides all four components by the old red, even after red itself
// has become 1.
#define QUILLO_COLOR_OP(op)                                                              \
    constexpr RGBColor& operator op##=(const RGBColor & o)                               \
    {                                                                                    \
        for (std::size_t i = 0; i < 4; ++i)                                              \
            s[i] op##= o.s[i];                                                           \
        return *this;                                                                    \
    }                                                                                    \
    constexpr RGBColor& operator op##=(float f)                                          \
    {                                                                                    \
        for (std::size_t i = 0; i < 4; ++i)                                              \
            s[i] op##= f;                                                                \
        return *this;                                                                    \
    }                                                                                    \
    friend constexpr RGBColor operator op(RGBColor a, const RGBColor & b) { return a op##= b; } \
    friend constexpr RGBColor operator op(RGBColor a, float f) { return a op##= f; }

    QUILLO_COLOR_OP(+)
    QUILLO_COLOR_OP(-)
    QUILLO_COLOR_OP(*)
    QUILLO_COLOR_OP(/)
#undef QUILLO_COLOR_OP

    friend constexpr RGBColor operator*(float f, RGBColor c) { return c *= f; }

    // IEEE comparison: a NaN component makes colours unequal, -0 equals +0.
    friend constexpr bool operator==(const RGBColor& a, const RGBColor& b)
    {
        // A colour holding a NaN is not even equal to itself, so a hash container can't find it
        // again by lookup.
        return a.s[0] == b.s[0] && a.s[1] == b.s[1] && a.s[2] == b.s[2] && a.s[3] == b.s[3];
    }

    // Works like FNV-1a but takes a whole 32-bit component per step instead of a byte, so the
    // values differ from a bytewise FNV-1a. The order of components matters.
    std::size_t hash() const
    {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (float c : s) {
            const float normalised = c == 0.0f ? 0.0f : c; // -0 hashes like +0
            std::uint32_t bits;
            // Copying the bytes reads the float's bit pattern without breaking the aliasing rules.
            std::memcpy(&bits, &normalised, sizeof bits);
            h = (h ^ bits) * 0x100000001b3ull;
        }
        return static_cast<std::size_t>(h);
    }
};

// Apart from zero, these constants are opaque; black and zero differ only in alpha.
inline constexpr RGBColor RGBColor::zero{0, 0, 0, 0};
inline constexpr RGBColor RGBColor::one{1, 1, 1, 1};
inline constexpr RGBColor RGBColor::black{0, 0, 0, 1};
inline constexpr RGBColor RGBColor::white{1, 1, 1, 1};
inline constexpr RGBColor RGBColor::red{1, 0, 0, 1};
inline constexpr RGBColor RGBColor::green{0, 1, 0, 1};
inline constexpr RGBColor RGBColor::blue{0, 0, 1, 1};
inline constexpr RGBColor RGBColor::yellow{1, 1, 0, 1};
inline constexpr RGBColor RGBColor::cyan{0, 1, 1, 1};
inline constexpr RGBColor RGBColor::magenta{1, 0, 1, 1};

// "rgba(r g b a)".
inline std::string toString(const RGBColor& c)
{
    return fmt::format("rgba({} {} {} {})", c.s[0], c.s[1], c.s[2], c.s[3]);
}

} // namespace quillo

template <>
struct std::hash<quillo::RGBColor> {
    std::size_t operator()(const quillo::RGBColor& c) const noexcept { return c.hash(); }
};

template <>
struct fmt::formatter<quillo::RGBColor> : fmt::formatter<std::string_view> {
    // The inherited parse handles the format spec, so a width or alignment applies to the whole
    // text, not to each number.
    template <class Context>
    auto format(const quillo::RGBColor& c, Context& ctx) const
    {
        return fmt::formatter<std::string_view>::format(quillo::toString(c), ctx);
    }
};
