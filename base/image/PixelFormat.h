#pragma once
// Pixel format codes: component type << 16 | component layout, the layout
// listing the components in memory order as 4-bit codes, lowest nibble first.
// Every query is computed from the bits of the code.
#include <cstdint>
#include <string_view>

#include "core/Assert.h"

namespace quillo {

enum class ComponentType : std::int32_t {
    invalid = 0,
    void_ = 0,
    uint8 = 1,
    uint10_2 = 2,
    uint16 = 3,
    uint32 = 4,
    int32 = 5,
    float16 = 6,
    float32 = 7,
    dxt1 = 8,
    special = 8,
    dxt3 = 9,
    dxt5 = 10,
};

enum class Component : std::int32_t { invalid = 0, red = 1, green = 2, blue = 3, alpha = 4, luminance = 5 };

enum class ComponentLayout : std::uint32_t {
    invalid = 0x0,
    r = 0x1,
    alpha = 0x4,
    luminance = 0x5,
    bgr = 0x123,
    rgb = 0x321,
    bgra = 0x4123,
    rgba = 0x4321,
};

// X(name, value) for every distinct format code.
#define QUILLO_PIXEL_FORMATS(X)     \
    X(invalid, 0x00000)             \
    X(luminance8u, 0x10005)         \
    X(luminance16u, 0x30005)        \
    X(luminance16f, 0x60005)        \
    X(luminance32i, 0x50005)        \
    X(luminance32u, 0x40005)        \
    X(luminance32f, 0x70005)        \
    X(alpha8u, 0x10004)             \
    X(alpha16u, 0x30004)            \
    X(alpha16f, 0x60004)            \
    X(alpha32f, 0x70004)            \
    X(r16f, 0x60001)                \
    X(r32f, 0x70001)                \
    X(rgb24u, 0x10321)              \
    X(rgb48u, 0x30321)              \
    X(rgb48f, 0x60321)              \
    X(rgb96f, 0x70321)              \
    X(rgba32u, 0x14321)             \
    X(rgb30u_a2u, 0x24321)          \
    X(rgba64u, 0x34321)             \
    X(rgba64f, 0x64321)             \
    X(rgba128i, 0x54321)            \
    X(rgba128u, 0x44321)            \
    X(rgba128f, 0x74321)            \
    X(bgr24u, 0x10123)              \
    X(bgr48u, 0x30123)              \
    X(bgr48f, 0x60123)              \
    X(bgr96f, 0x70123)              \
    X(bgra32u, 0x14123)             \
    X(bgra64u, 0x34123)             \
    X(bgra64f, 0x64123)             \
    X(bgra128f, 0x74123)            \
    X(rgbDXT1, 0x80321)             \
    X(rgbaDXT3, 0x94321)            \
    X(rgbaDXT5, 0xA4321)

enum class PixelFormat : std::uint32_t {
#define QUILLO_PIXEL_FORMAT_MEMBER(name, value) name = value,
    QUILLO_PIXEL_FORMATS(QUILLO_PIXEL_FORMAT_MEMBER)
#undef QUILLO_PIXEL_FORMAT_MEMBER
    rgbaDXT1 = 0x80321, // the same format as rgbDXT1
};

constexpr PixelFormat makePixelFormat(ComponentType type, ComponentLayout layout)
{
    return static_cast<PixelFormat>(static_cast<std::uint32_t>(type) << 16 | static_cast<std::uint32_t>(layout));
}

constexpr ComponentLayout componentLayout(PixelFormat format)
{
    return static_cast<ComponentLayout>(static_cast<std::uint32_t>(format) & 0xFFFFu);
}

constexpr ComponentType componentType(PixelFormat format)
{
    return static_cast<ComponentType>((static_cast<std::uint32_t>(format) >> 16) & 0xFFu);
}

unsigned componentCount(ComponentLayout layout);
unsigned componentCount(PixelFormat format);
unsigned pixelSize(PixelFormat format);
bool hasAlpha(PixelFormat format);

// The member name ("rgba32u"); "rgbDXT1" for the shared DXT1 code.
std::string_view pixelFormatName(PixelFormat format);

// Calls Operation<format>::run(args...) with the format as a compile-time
// constant; a value that is no member is a fatal error.
template <template <PixelFormat> class Operation, class... Args>
decltype(auto) performForStaticPixelformatN(PixelFormat format, Args&&... args)
{
    switch (format) {
#define QUILLO_PIXEL_FORMAT_CASE(name, value) \
    case PixelFormat::name:                   \
        return Operation<PixelFormat::name>::run(static_cast<Args&&>(args)...);
        QUILLO_PIXEL_FORMATS(QUILLO_PIXEL_FORMAT_CASE)
#undef QUILLO_PIXEL_FORMAT_CASE
    }
    QUILLO_UNREACHABLE("Unknown pixel format.");
}

} // namespace quillo
