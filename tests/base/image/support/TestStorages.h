#pragma once
// Test doubles for the image model: a tile that is only an identity for the
// storage manager, and a storage class other than the buffer storage.
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "base/image/BufferImageStorage.h"
#include "base/image/ImageStorage.h"

namespace quillo::test {

class FakeTile final : public BaseImageTile {
public:
    explicit FakeTile(Vector2i size) : m_size(size) {}
    std::uint64_t dimension() const override { return 2; }
    // The third extent is 0, not 1, so the product of all three is 0 as well.
    Vector3i size3D() const override { return {m_size.x(), m_size.y(), 0}; }

private:
    Vector2i m_size;
};

// Pixels in a buffer of its own, under another class name; optionally without
// read-back, optionally with a hook in readPixels.
class OtherStorage final : public ImageStorage2D {
public:
    // Static, so that the name is known without an object; typeID returns the same string, and the
    // two must agree.
    static std::string_view staticTypeID() { return "OtherStorage"; }

    // readable only sets what canReadPixels reports. readPixels itself does not check it.
    OtherStorage(Vector2i size, PixelFormat format, bool readable = true)
        : m_buffer(CountedRef<ImageBuffer>::create(size, format)), m_readable(readable)
    {
    }
    // Makes a copy of another storage, which must not be null. Size and format come from the
    // source, the pixels by way of a temporary buffer storage, and the result is always readable.
    explicit OtherStorage(const CountedRef<const BaseImageStorage>& source)
        : OtherStorage(source->size3D().xy(), source->internalFormat())
    {
        auto buffer = BufferImageStorage2D(source).buffer();
        m_buffer->copyPixels(*buffer, Vector2i::zero);
    }

    std::string_view typeID() const override { return staticTypeID(); }
    ImageRenderFlags renderFlags() const override { return m_flags; }
    void renderFlags(ImageRenderFlags flags) override { m_flags = flags; }
    PixelFormat internalFormat() const override { return m_buffer->pixelFormat(); }
    bool canReadPixels() const override { return m_readable; }
    Vector2i size() const override { return m_buffer->size(); }
    void readPixels(const CountedRef<ImageBuffer>& dst, Vector2i offset) const override
    {
        // Runs before any pixel is copied, so a hook that throws leaves dst untouched.
        if (onRead)
            onRead();
        // The size of dst decides how much is read: a 2 x 2 dst at offset (1, 3) receives columns
        // 1 and 2 of rows 3 and 4.
        auto window = m_buffer->getSubImage(Recti{offset, offset + dst->size()});
        dst->copyPixels(*window, Vector2i::zero);
    }
    void writePixels(const CountedRef<const ImageBuffer>& src, Vector2i offset) override
    {
        m_buffer->copyPixels(*src, offset);
    }
    CountedRef<ImageStorage2D> createCompatibleStorage(Vector2i size) const override
    {
        // Takes over the format and readability, but neither the pixels nor the hook.
        return CountedRef<OtherStorage>::create(size, internalFormat(), m_readable);
    }

    // Direct access for tests, past readPixels and its hook.
    ImageBuffer& pixels() { return *m_buffer; }
    std::function<void()> onRead;

private:
    CountedRef<ImageBuffer> m_buffer;
    ImageRenderFlags m_flags;
    bool m_readable;
};

// A buffer whose byte i of row y is (y * 31 + i * 7 + seed) mod 256.
inline CountedRef<ImageBuffer> patternBuffer(Vector2i size, PixelFormat format, int seed = 0)
{
    auto buffer = CountedRef<ImageBuffer>::create(size, format);
    for (int y = 0; y < size.y(); ++y) {
        auto row = buffer->getScanline(y);
        // With seed 5, byte 3 of row 2 is 62 + 21 + 5 = 88. Byte 2 of row 8 with seed 0 is 262,
        // which the cast wraps to 6.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<std::uint8_t>(y * 31 + int(i) * 7 + seed);
    }
    return buffer;
}

inline bool samePixels(const ImageBuffer& a, const ImageBuffer& b)
{
    // Must come first, since the loop below takes its row count and row length from a alone.
    if (a.size() != b.size() || a.pixelFormat() != b.pixelFormat())
        return false;
    // Only bytes that belong to pixels count: five rgb24u pixels are 15 bytes, however long the
    // scanline is.
    const std::size_t rowBytes = std::size_t(a.width()) * pixelSize(a.pixelFormat());
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.getScanline(y).begin(), a.getScanline(y).begin() + rowBytes, b.getScanline(y).begin()))
            return false;
    return true;
}

} // namespace quillo::test
