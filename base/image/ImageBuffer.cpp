/*
 * Holds a rectangle of pixels as a span of bytes plus a stride, optionally with a shared ByteArray
 * that keeps the bytes alive. Buffers either allocate their own array or look into existing
 * memory, which is how sub-images and cropping avoid copies. Row access goes through getScanline,
 * which leaves out the padding between rows; colour access adds the codec for the pixel format on
 * top. Because several buffers can look at the same bytes, a write through one shows in the
 * others.
 */
#include "base/image/ImageBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/image/PixelCodec.h"

namespace quillo {

std::int64_t defaultStride(int width, PixelFormat format)
{
    const std::int64_t pixel = pixelSize(format);
    if (pixel == 0)
        return 0;
    // Grows by whole pixels until the row is a multiple of 16 bytes, so the stride also stays a
    // multiple of the pixel size. Five pixels of 3 bytes start at 15 and end at 48. At most 15
    // steps are needed, as 16 pixels of any size fill a multiple of 16.
    std::int64_t bytes = std::int64_t(width) * pixel;
    while (bytes % 16 != 0)
        bytes += pixel;
    return bytes;
}

ImageBuffer::ImageBuffer(Vector2i size, PixelFormat format) : m_size(size), m_pixelFormat(format)
{
    allocate();
}

ImageBuffer::ImageBuffer(int width, int height, PixelFormat format) : m_size(width, height), m_pixelFormat(format)
{
    QUILLO_ASSERT(width >= 0 && height >= 0, "Negative image buffer size.");
    QUILLO_ASSERT(format != PixelFormat::invalid, "Image buffer without a pixel format.");
    allocate();
}

ImageBuffer::ImageBuffer(int width, int height, PixelFormat format, const RGBColor& clearColor)
    : ImageBuffer(width, height, format)
{
    clear(clearColor);
}

// Looks into the given bytes without copying them. With a null storage nothing here keeps them
// alive, so the caller must. A stride of 0 selects the default one.
ImageBuffer::ImageBuffer(Vector2i size, PixelFormat format, std::span<std::uint8_t> data, Vector1l stride,
                         CountedRef<ByteArray> storage)
    : m_size(size), m_pixelFormat(format), m_stride(stride), m_data(data), m_storage(std::move(storage))
{
    QUILLO_ASSERT(data.data() != nullptr || !data.empty(), "Image buffer over a null span.");
    if (m_stride.x() == 0)
        m_stride.x() = defaultStride(size.x(), format);
    const std::int64_t rowBytes = std::int64_t(size.x()) * pixelSize(format);
    QUILLO_ASSERT(m_stride.x() >= rowBytes, "Image buffer stride is shorter than a row.");
    const std::int64_t height = size.y();
    const auto length = static_cast<std::int64_t>(data.size());
    const std::int64_t full = m_stride.x() * height;
    // The last row may end right after its pixels, as it does in cropped buffers. With 10 pixels
    // of 4 bytes, a stride of 48 and 3 rows, lengths from 144 - 48 + 40 = 136 up to 144 are
    // accepted.
    const std::int64_t shortest = height > 0 ? full - m_stride.x() + rowBytes : 0;
    QUILLO_ASSERT(length >= shortest && length <= full, "Image buffer span does not match its rows.");
}

ImageBuffer::ImageBuffer(int width, int height, PixelFormat format, std::span<std::uint8_t> data,
                         std::uint64_t stride, CountedRef<ByteArray> storage)
    : ImageBuffer(Vector2i(width, height), format, data, Vector1l(static_cast<std::int64_t>(stride)), std::move(storage))
{
}

ImageBuffer::~ImageBuffer()
{
    m_storage.reset();
    m_size = Vector2i::zero;
    m_stride = Vector1l::zero;
}

// A size that is zero or less in one component gets no storage. Otherwise the pixels start
// uninitialised, since ByteArray does not clear its bytes.
void ImageBuffer::allocate()
{
    if (m_size.x() <= 0 || m_size.y() <= 0)
        return;
    m_stride.x() = defaultStride(m_size.x(), m_pixelFormat);
    const std::uint64_t bytes = static_cast<std::uint64_t>(m_stride.x()) * static_cast<std::uint64_t>(m_size.y());
    m_storage = CountedRef<ByteArray>::create(bytes);
    m_data = m_storage->data();
}

std::span<std::uint8_t> ImageBuffer::getScanline(int y)
{
    QUILLO_ASSERT(y >= 0 && y < height(), "Scanline outside the image buffer.");
    // Covers the pixels alone, not the padding, so the last row fits even where the span stops
    // short of a full stride.
    return m_data.subspan(static_cast<std::size_t>(y * m_stride.x()), std::size_t(width()) * pixelSize(m_pixelFormat));
}

std::span<const std::uint8_t> ImageBuffer::getScanline(int y) const
{
    return const_cast<ImageBuffer*>(this)->getScanline(y);
}

RGBColor ImageBuffer::getPixel(int x, int y) const
{
    QUILLO_ASSERT(x >= 0 && x < width() && y >= 0 && y < height(), "Pixel outside the image buffer.");
    const std::size_t pixel = pixelSize(m_pixelFormat);
    RGBColor color;
    decode(m_pixelFormat, {&color, 1}, getScanline(y).subspan(std::size_t(x) * pixel, pixel));
    return color;
}

void ImageBuffer::encodeScanline(Vector1i y, std::span<const RGBColor> colors)
{
    // A negative row is caught by the assertion in getScanline.
    QUILLO_ASSERT(y.x() < height(), "Scanline outside the image buffer.");
    QUILLO_ASSERT(colors.size() == std::size_t(width()), "Colour count does not match the row.");
    encode(m_pixelFormat, getScanline(y.x()), colors);
}

void ImageBuffer::encodeScanline(Vector1i y, int x0, int x1, std::span<const RGBColor> colors)
{
    encodeScanline(y.x(), x0, x1, colors);
}

// Writes columns x0 up to but not including x1; an equal pair with no colours is allowed. With
// 4-byte pixels, columns 2 to 5 cover bytes 8 to 19 of the row.
void ImageBuffer::encodeScanline(int y, int x0, int x1, std::span<const RGBColor> colors)
{
    QUILLO_ASSERT(y < height(), "Scanline outside the image buffer.");
    QUILLO_ASSERT(x0 >= 0 && x0 <= x1 && x1 <= width(), "Column range outside the row.");
    QUILLO_ASSERT(colors.size() == std::size_t(x1 - x0), "Colour count does not match the column range.");
    const std::size_t pixel = pixelSize(m_pixelFormat);
    encode(m_pixelFormat, getScanline(y).subspan(std::size_t(x0) * pixel, std::size_t(x1 - x0) * pixel), colors);
}

void ImageBuffer::clear(const RGBColor& color)
{
    if (width() <= 0)
        return;
    const std::vector<RGBColor> row(static_cast<std::size_t>(width()), color);
    for (int y = 0; y < height(); ++y)
        encodeScanline(Vector1i(y), row);
}

void ImageBuffer::iterateScanlines(Vector1i start, Vector1i count, const std::function<void(Vector1i)>& callback) const
{
    // Cuts the count at the last row: start 8 and count 5 in a buffer of 10 rows call back for 8
    // and 9. A start at or past the end calls nothing.
    const std::int64_t n = std::min<std::int64_t>(count.x(), std::int64_t(height()) - start.x());
    for (std::int64_t i = 0; i < n; ++i)
        callback(Vector1i(static_cast<int>(start.x() + i)));
}

CountedRef<ImageBuffer> ImageBuffer::convertTo(PixelFormat format) const
{
    auto result = CountedRef<ImageBuffer>::create(m_size, format);
    if (width() <= 0 || height() <= 0)
        return result;
    // Looked up once for the whole image. Pixels pass through RGBColor, one row at a time, so a
    // single row of colours is the extra memory needed.
    const RowDecoder decoder = rowDecoder(m_pixelFormat);
    const RowEncoder encoder = rowEncoder(format);
    std::vector<RGBColor> row(static_cast<std::size_t>(width()));
    for (int y = 0; y < height(); ++y) {
        decoder(row.data(), getScanline(y).data(), row.size());
        encoder(result->getScanline(y).data(), row.data(), row.size());
    }
    return result;
}

// The offset is a position in this buffer; source pixels beyond its right or bottom edge are left
// out. An 8 x 8 source at (6, 0) in a 10 x 10 buffer copies 4 x 8 pixels. The copied rows must not
// overlap in memory, as memcpy requires.
void ImageBuffer::copyPixels(const ImageBuffer& src, Vector2i offset)
{
    QUILLO_ASSERT(offset.x() >= 0 && offset.y() >= 0, "Negative offset for ImageBuffer.copyPixels");
    const Vector2i end = min_v(src.size() + offset, m_size);
    const Vector2i extent = end - offset;
    if (extent.x() < 1 || extent.y() < 1)
        return;
    // Checked after the early return, so buffers of different formats pass when nothing would be
    // copied.
    QUILLO_ASSERT(src.pixelFormat() == m_pixelFormat, "Mismatched pixel format for ImageBuffer.copyPixels");
    const std::size_t pixel = pixelSize(m_pixelFormat);
    const std::size_t rowBytes = std::size_t(extent.x()) * pixel;
    for (int y = offset.y(); y < offset.y() + extent.y(); ++y)
        std::memcpy(getScanline(y).data() + std::size_t(offset.x()) * pixel, src.getScanline(y - offset.y()).data(),
                    rowBytes);
}

void ImageBuffer::cropInPlace(const Recti& rect)
{
    QUILLO_ASSERT(0 <= rect.xmin() && rect.xmin() < rect.xmax() && rect.xmax() <= width() && 0 <= rect.ymin() &&
                      rect.ymin() < rect.ymax() && rect.ymax() <= height(),
                  "Crop rectangle outside the image buffer.");
    const std::int64_t pixel = pixelSize(m_pixelFormat);
    const Vector2i size(rect.width(), rect.height());
    // Moves the span instead of the pixels; stride and storage stay, so the whole allocation
    // remains in use. Cropping a stride of 400 and 4-byte pixels to columns 10 to 30 and rows 5 to
    // 15 starts at 5 * 400 + 40 = 2040 and spans 9 * 400 + 80 = 3680 bytes.
    const std::int64_t start = rect.ymin() * m_stride.x() + rect.xmin() * pixel;
    const std::int64_t length = (size.y() - 1) * m_stride.x() + size.x() * pixel;
    m_data = m_data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
    m_size = size;
}

// The corner of an empty result can lie outside the buffer: columns 12 to 15 of a buffer 10 wide
// become 12 to 12. Callers therefore test the size before they use the position.
Recti ImageBuffer::clipped(const Recti& rect) const
{
    Recti result{max_v(rect.mins, Vector2i::zero), min_v(rect.maxs, m_size)};
    // A rectangle beside the buffer gives an empty one.
    result.maxs = max_v(result.maxs, result.mins);
    return result;
}

CountedRef<ImageBuffer> ImageBuffer::copySubImage(const Recti& rect) const
{
    const Recti clip = clipped(rect);
    // The copy gets the default stride for its own width, not this buffer's.
    auto result = CountedRef<ImageBuffer>::create(Vector2i(clip.width(), clip.height()), m_pixelFormat);
    if (clip.width() <= 0 || clip.height() <= 0)
        return result;
    const std::size_t pixel = pixelSize(m_pixelFormat);
    const std::size_t rowBytes = std::size_t(clip.width()) * pixel;
    for (int i = 0; i < clip.height(); ++i)
        std::memcpy(result->getScanline(i).data(), getScanline(clip.ymin() + i).data() + std::size_t(clip.xmin()) * pixel,
                    rowBytes);
    return result;
}

// A view without a copy: it shares the storage and keeps the parent's stride, so later writes to
// the parent show in it. A rectangle beside the buffer gives an empty buffer of the same format.
CountedRef<const ImageBuffer> ImageBuffer::getSubImage(const Recti& rect) const
{
    const Recti clip = clipped(rect);
    if (clip.width() <= 0 || clip.height() <= 0)
        return CountedRef<ImageBuffer>::create(Vector2i::zero, m_pixelFormat);
    const std::int64_t pixel = pixelSize(m_pixelFormat);
    // In a buffer of 50 rows with stride 400 and 4-byte pixels, columns 10 to 30 of rows 40 to 50
    // start at 16040. Ten strides would be 4000 bytes, but 3960 are left, which the constructor
    // accepts.
    const std::int64_t start = clip.ymin() * m_stride.x() + clip.xmin() * pixel;
    // Stops at the end of the parent's span when the view reaches its last row.
    const std::int64_t length = std::min<std::int64_t>(clip.height() * m_stride.x(),
                                                       static_cast<std::int64_t>(m_data.size()) - start);
    return CountedRef<ImageBuffer>::create(Vector2i(clip.width(), clip.height()), m_pixelFormat,
                                           m_data.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length)),
                                           m_stride, m_storage);
}

CountedRef<ImageBuffer> ImageBuffer::dup() const
{
    // Goes through copySubImage so that the result has its own storage, also when this buffer is a
    // view of another's.
    return copySubImage({Vector2i::zero, m_size});
}

} // namespace quillo
