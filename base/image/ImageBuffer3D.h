#pragma once
// A three-dimensional raster (width, height, depth) for colour lookup tables:
// slices of rows, each slice height x row stride bytes.
#include <cstdint>
#include <functional>
#include <span>

#include "base/handles/CountedRef.h"
#include "base/image/ByteArray.h"
#include "base/image/PixelFormat.h"
#include "base/math/RGBColor.h"
#include "base/math/Vector.h"

namespace quillo {

class ImageBuffer3D {
public:
    using RefCountPolicy = ExternalSharedRefCounter;

    // No storage when a dimension is 0 or below.
    ImageBuffer3D(Vector3i size, PixelFormat format);
    ImageBuffer3D(const ImageBuffer3D&) = delete;
    ImageBuffer3D& operator=(const ImageBuffer3D&) = delete;

    Vector3i size() const { return m_size; }
    int width() const { return m_size.x(); }
    int height() const { return m_size.y(); }
    int depth() const { return m_size.z(); }
    Vector2l stride() const { return m_stride; }
    PixelFormat pixelFormat() const { return m_pixelFormat; }
    std::span<std::uint8_t> data() { return m_data; }
    std::span<const std::uint8_t> data() const { return m_data; }

    std::span<std::uint8_t> getScanline(Vector2i yz);
    std::span<const std::uint8_t> getScanline(Vector2i yz) const;
    RGBColor getPixel(int x, int y, int z) const;

    // Rows (y, z) with y varying fastest.
    void iterateScanlines(Vector2i start, Vector2i count, const std::function<void(Vector2i)>& callback) const;
    void copyPixels(const ImageBuffer3D& src, Vector3i offset);

private:
    Vector3i m_size;
    PixelFormat m_pixelFormat;
    Vector2l m_stride = Vector2l::zero;
    std::span<std::uint8_t> m_data;
    CountedRef<ByteArray> m_storage;
};

} // namespace quillo
