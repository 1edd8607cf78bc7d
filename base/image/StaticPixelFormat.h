#pragma once
// Dispatch of an operation specialised on the stored component type and the
// channel count of a pixel format. Layouts with the same channel count share
// one instantiation (rgb and bgr, rgba and bgra).
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "base/image/PixelFormat.h"
#include "base/math/Float16.h"
#include "core/Assert.h"

namespace quillo {

// Calls Operation<T, channels>::run(args...) once; formats of the r layout,
// packed, compressed and invalid formats are an internal error.
template <template <class, unsigned> class Operation, class... Args>
decltype(auto) performForStaticPixelformat(PixelFormat format, Args&&... args)
{
    switch (format) {
    case PixelFormat::luminance8u:
    case PixelFormat::alpha8u:
        return Operation<std::uint8_t, 1>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgb24u:
    case PixelFormat::bgr24u:
        return Operation<std::uint8_t, 3>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgba32u:
    case PixelFormat::bgra32u:
        return Operation<std::uint8_t, 4>::run(static_cast<Args&&>(args)...);
    case PixelFormat::luminance16u:
    case PixelFormat::alpha16u:
        return Operation<std::uint16_t, 1>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgb48u:
    case PixelFormat::bgr48u:
        return Operation<std::uint16_t, 3>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgba64u:
    case PixelFormat::bgra64u:
        return Operation<std::uint16_t, 4>::run(static_cast<Args&&>(args)...);
    case PixelFormat::luminance32i:
        return Operation<std::int32_t, 1>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgba128i:
        return Operation<std::int32_t, 4>::run(static_cast<Args&&>(args)...);
    case PixelFormat::luminance32u:
        return Operation<std::uint32_t, 1>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgba128u:
        return Operation<std::uint32_t, 4>::run(static_cast<Args&&>(args)...);
    case PixelFormat::luminance16f:
    case PixelFormat::alpha16f:
        return Operation<float16, 1>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgb48f:
    case PixelFormat::bgr48f:
        return Operation<float16, 3>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgba64f:
    case PixelFormat::bgra64f:
        return Operation<float16, 4>::run(static_cast<Args&&>(args)...);
    case PixelFormat::luminance32f:
    case PixelFormat::alpha32f:
        return Operation<float, 1>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgb96f:
    case PixelFormat::bgr96f:
        return Operation<float, 3>::run(static_cast<Args&&>(args)...);
    case PixelFormat::rgba128f:
    case PixelFormat::bgra128f:
        return Operation<float, 4>::run(static_cast<Args&&>(args)...);
    default:
        break;
    }
    ::quillo::internalError(fmt::format("unsupported pixel format: {}", pixelFormatName(format)), __FILE__, __LINE__);
}

} // namespace quillo
