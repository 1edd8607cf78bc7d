#pragma once
// Conversion of pixel rows between their stored format and float RGBA
// colours. The format is dispatched once per row; each format has its own
// loop specialised on component type and layout.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/image/PixelFormat.h"
#include "base/math/RGBColor.h"

namespace quillo {

// Convert "count" pixels of one fixed format.
using RowDecoder = void (*)(RGBColor* dst, const std::uint8_t* src, std::size_t count);
using RowEncoder = void (*)(std::uint8_t* dst, const RGBColor* src, std::size_t count);

// True when decode and encode accept the format.
bool hasPixelCodec(PixelFormat format);

// The row converters of one format, for loops that convert many rows of the
// same format. Formats without a codec are an internal error.
RowDecoder rowDecoder(PixelFormat format);
RowEncoder rowEncoder(PixelFormat format);

// Decodes dst.size() pixels; src holds exactly dst.size() * pixelSize bytes.
void decode(PixelFormat format, std::span<RGBColor> dst, std::span<const std::uint8_t> src);
// Encodes src.size() colours; dst holds exactly src.size() * pixelSize bytes.
void encode(PixelFormat format, std::span<std::uint8_t> dst, std::span<const RGBColor> src);

} // namespace quillo
