#pragma once
// An in-memory raster of one pixel format, stored row by row with a fixed
// byte distance between rows. Crops and sub-images share memory; copies and
// conversions allocate.
#include <cstdint>
#include <functional>
#include <span>

#include "base/handles/CountedRef.h"
#include "base/image/ByteArray.h"
#include "base/image/PixelFormat.h"
#include "base/math/RGBColor.h"
#include "base/math/Rect.h"
#include "base/math/Vector.h"

namespace quillo {

// Bytes per row of a new buffer: the row widened by whole pixels to a
// multiple of 16 bytes.
std::int64_t defaultStride(int width, PixelFormat format);

class ImageBuffer {
public:
    using RefCountPolicy = ExternalSharedRefCounter;

    // Allocating; no storage when a dimension is 0 or below.
    ImageBuffer(Vector2i size, PixelFormat format);
    ImageBuffer(int width, int height, PixelFormat format);
    ImageBuffer(int width, int height, PixelFormat format, const RGBColor& clearColor);
    // Wrapping bytes owned by "storage", or by the caller when it is empty.
    // A stride of 0 means the default stride. The span runs from pixel (0, 0)
    // over height rows; the last row may end right after its last pixel.
    ImageBuffer(Vector2i size, PixelFormat format, std::span<std::uint8_t> data, Vector1l stride,
                CountedRef<ByteArray> storage);
    ImageBuffer(int width, int height, PixelFormat format, std::span<std::uint8_t> data, std::uint64_t stride,
                CountedRef<ByteArray> storage);
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;
    ~ImageBuffer();

    int width() const { return m_size.x(); }
    int height() const { return m_size.y(); }
    Vector2i size() const { return m_size; }
    Vector1l stride() const { return m_stride; }
    PixelFormat pixelFormat() const { return m_pixelFormat; }
    std::span<std::uint8_t> data() { return m_data; }
    std::span<const std::uint8_t> data() const { return m_data; }
    const CountedRef<ByteArray>& storage() const { return m_storage; }

    std::span<std::uint8_t> getScanline(int y);
    std::span<const std::uint8_t> getScanline(int y) const;
    RGBColor getPixel(int x, int y) const;

    void encodeScanline(Vector1i y, std::span<const RGBColor> colors);
    void encodeScanline(Vector1i y, int x0, int x1, std::span<const RGBColor> colors);
    void encodeScanline(int y, int x0, int x1, std::span<const RGBColor> colors);
    void clear(const RGBColor& color);

    // Calls back for rows start .. min(start + count, height) - 1, in order.
    void iterateScanlines(Vector1i start, Vector1i count, const std::function<void(Vector1i)>& callback) const;

    CountedRef<ImageBuffer> convertTo(PixelFormat format) const;
    // Copies src's pixels to "offset", clipped at this buffer's right and
    // bottom edges. Both buffers must have the same format.
    void copyPixels(const ImageBuffer& src, Vector2i offset);
    void cropInPlace(const Recti& rect);
    CountedRef<ImageBuffer> copySubImage(const Recti& rect) const;
    CountedRef<const ImageBuffer> getSubImage(const Recti& rect) const;
    CountedRef<ImageBuffer> dup() const;

private:
    Recti clipped(const Recti& rect) const;
    void allocate();

    Vector2i m_size;
    PixelFormat m_pixelFormat;
    Vector1l m_stride{std::int64_t(0)};
    std::span<std::uint8_t> m_data;
    CountedRef<ByteArray> m_storage;
};

} // namespace quillo
