#pragma once
// The storage that keeps pixels in an image buffer in main memory.
#include <functional>
#include <mutex>
#include <string_view>

#include "base/image/ImageStorage.h"

namespace quillo {

template <std::size_t N>
class BufferImageStorage final : public ImageStorage<N> {
public:
    using Size = typename ImageStorage<N>::Size;
    using Buffer = typename ImageStorage<N>::Buffer;

    // "BufferImageStorage!2LU" or "BufferImageStorage!3LU".
    static std::string_view staticTypeID();

    // Wraps the buffer (not copied); an empty buffer is an internal error.
    BufferImageStorage(CountedRef<Buffer> buffer, ImageRenderFlags flags);
    // A new buffer of the size and format.
    BufferImageStorage(Size size, ImageRenderFlags flags, PixelFormat format);
    // A copy of any storage of the same dimension that can be read back.
    // Throws when it cannot be read back or has another dimension.
    explicit BufferImageStorage(const CountedRef<const BaseImageStorage>& storage);

    std::string_view typeID() const override { return staticTypeID(); }
    ImageRenderFlags renderFlags() const override;
    void renderFlags(ImageRenderFlags flags) override;
    PixelFormat internalFormat() const override;
    bool canReadPixels() const override { return true; }
    Size size() const override;

    using ImageStorage<N>::copyFrom;
    void copyFrom(const CountedRef<const BaseImageStorage>& source) override;
    void readPixels(const CountedRef<Buffer>& dst, Size offset) const override;
    void writePixels(const CountedRef<const Buffer>& src, Size offset) override;
    CountedRef<ImageStorage<N>> createCompatibleStorage(Size size) const override;

    // The storage's own buffer; later use of it is not covered by the lock.
    CountedRef<Buffer> buffer();
    CountedRef<const Buffer> buffer() const;
    // Runs the callback under the storage's lock; the calling task may not
    // switch meanwhile. An exception of the callback reaches the caller.
    void modifyBuffer(const std::function<void(const CountedRef<Buffer>&)>& callback);
    void readBuffer(const std::function<void(const CountedRef<const Buffer>&)>& callback) const;

private:
    mutable std::mutex m_mutex;
    CountedRef<Buffer> m_buffer;
    ImageRenderFlags m_renderFlags;
};

using BufferImageStorage2D = BufferImageStorage<2>;
using BufferImageStorage3D = BufferImageStorage<3>;

extern template class BufferImageStorage<2>;
extern template class BufferImageStorage<3>;

} // namespace quillo
