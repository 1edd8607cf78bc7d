/*
 * Lays out and copies three-dimensional pixel data held in one byte block. The constructor fixes
 * the row and slice distances, getScanline turns a (y, z) pair into a byte range from them, and
 * getPixel and copyPixels go through getScanline, so its range check covers them too.
 */
#include "base/image/ImageBuffer3D.h"

#include <algorithm>
#include <cstring>

#include "base/image/ImageBuffer.h"
#include "base/image/PixelCodec.h"

namespace quillo {

ImageBuffer3D::ImageBuffer3D(Vector3i size, PixelFormat format) : m_size(size), m_pixelFormat(format)
{
    // An empty buffer still reports the requested size, but has zero strides and an empty span.
    if (size.x() <= 0 || size.y() <= 0 || size.z() <= 0)
        return;
    const std::int64_t row = defaultStride(size.x(), format);
    m_stride = Vector2l(row, row * size.y());
    const std::uint64_t bytes = static_cast<std::uint64_t>(m_stride.y()) * static_cast<std::uint64_t>(size.z());
    m_storage = CountedRef<ByteArray>::create(bytes);
    m_data = m_storage->data();
}

std::span<std::uint8_t> ImageBuffer3D::getScanline(Vector2i yz)
{
    QUILLO_ASSERT(yz.x() >= 0 && yz.x() < height() && yz.y() >= 0 && yz.y() < depth(),
                  "Scanline outside the image buffer.");
    // The strides are 64-bit, so the products do not overflow int. With strides (64, 256), row 2
    // of slice 1 starts at 2 * 64 + 1 * 256 = 384. The range leaves out row padding.
    const std::int64_t start = yz.x() * m_stride.x() + yz.y() * m_stride.y();
    return m_data.subspan(static_cast<std::size_t>(start), std::size_t(width()) * pixelSize(m_pixelFormat));
}

std::span<const std::uint8_t> ImageBuffer3D::getScanline(Vector2i yz) const
{
    return const_cast<ImageBuffer3D*>(this)->getScanline(yz);
}

RGBColor ImageBuffer3D::getPixel(int x, int y, int z) const
{
    QUILLO_ASSERT(x >= 0 && x < width(), "Pixel outside the image buffer.");
    const std::size_t pixel = pixelSize(m_pixelFormat);
    RGBColor color;
    decode(m_pixelFormat, {&color, 1}, getScanline(Vector2i(y, z)).subspan(std::size_t(x) * pixel, pixel));
    return color;
}

void ImageBuffer3D::iterateScanlines(Vector2i start, Vector2i count,
                                     const std::function<void(Vector2i)>& callback) const
{
    const Vector2i n = min_v(count, Vector2i(height(), depth()) - start);
    if (n.x() < 1 || n.y() < 1)
        return;
    for (int z = 0; z < n.y(); ++z)
        for (int y = 0; y < n.x(); ++y)
            callback(Vector2i(start.x() + y, start.y() + z));
}

void ImageBuffer3D::copyPixels(const ImageBuffer3D& src, Vector3i offset)
{
    QUILLO_ASSERT(offset.x() >= 0 && offset.y() >= 0 && offset.z() >= 0, "Negative offset for ImageBuffer.copyPixels");
    // Clips at the far edges only: a source 16 wide at offset 12 in a buffer 20 wide gives min(28,
    // 20) - 12 = 8 columns.
    const Vector3i extent = min_v(src.size() + offset, m_size) - offset;
    if (extent.x() < 1 || extent.y() < 1 || extent.z() < 1)
        return;
    // Checked after the early return, so an empty copy passes with differing formats.
    QUILLO_ASSERT(src.pixelFormat() == m_pixelFormat, "Mismatched pixel format for ImageBuffer.copyPixels");
    const std::size_t pixel = pixelSize(m_pixelFormat);
    const std::size_t rowBytes = std::size_t(extent.x()) * pixel;
    // Row by row, because the two buffers can have different strides.
    for (int z = offset.z(); z < offset.z() + extent.z(); ++z)
        for (int y = offset.y(); y < offset.y() + extent.y(); ++y)
            std::memcpy(getScanline(Vector2i(y, z)).data() + std::size_t(offset.x()) * pixel,
                        src.getScanline(Vector2i(y - offset.y(), z - offset.z())).data(), rowBytes);
}

} // namespace quillo
