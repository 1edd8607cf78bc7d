/*
 * Keeps pixels in a main-memory buffer and guards the buffer reference and the render flags with
 * one mutex, which the accessors hold while they work. Copies in and out run under that lock too.
 * A caller that needs several steps on the pixels without interference passes a callback to
 * modifyBuffer or readBuffer.
 */
#include "base/image/BufferImageStorage.h"

#include <stdexcept>

#include "core/runtime/Task.h"

namespace quillo {

template <std::size_t N>
std::string_view BufferImageStorage<N>::staticTypeID()
{
    if constexpr (N == 2)
        return "BufferImageStorage!2LU";
    else
        return "BufferImageStorage!3LU";
}

template <std::size_t N>
BufferImageStorage<N>::BufferImageStorage(CountedRef<Buffer> buffer, ImageRenderFlags flags)
{
    QUILLO_ASSERT(buffer, "Trying to create BufferImageStorage from null image buffer!");
    std::lock_guard lock(m_mutex);
    m_buffer = std::move(buffer);
    m_renderFlags = flags;
}

template <std::size_t N>
BufferImageStorage<N>::BufferImageStorage(Size size, ImageRenderFlags flags, PixelFormat format)
    : BufferImageStorage(CountedRef<Buffer>::create(size, format), flags)
{
}

namespace {

// Runs while the converting constructor prepares its arguments, so an unsuitable source is refused
// before a buffer is created from its size. The reference itself must not be null.
template <std::size_t N>
const ImageStorage<N>& convertibleSource(const CountedRef<const BaseImageStorage>& storage)
{
    if (!storage->canReadPixels())
        throw std::runtime_error("Attempt to create buffer image storage from image storage with no read-back support");
    auto* source = dynamic_cast<const ImageStorage<N>*>(storage.get());
    if (!source)
        throw std::runtime_error("Attempt to create buffer image storage from storage with wrong dimensionality.");
    return *source;
}

} // namespace

template <std::size_t N>
BufferImageStorage<N>::BufferImageStorage(const CountedRef<const BaseImageStorage>& storage)
    : BufferImageStorage(CountedRef<Buffer>::create(convertibleSource<N>(storage).size(), storage->internalFormat()),
                         storage->renderFlags())
{
    // The delegated constructor has released its lock by now, so this does not lock twice. The
    // static_cast below relies on the dynamic_cast in convertibleSource having succeeded.
    std::lock_guard lock(m_mutex);
    static_cast<const ImageStorage<N>&>(*storage).readPixels(m_buffer, Size::zero);
}

template <std::size_t N>
ImageRenderFlags BufferImageStorage<N>::renderFlags() const
{
    std::lock_guard lock(m_mutex);
    return m_renderFlags;
}

template <std::size_t N>
void BufferImageStorage<N>::renderFlags(ImageRenderFlags flags)
{
    std::lock_guard lock(m_mutex);
    m_renderFlags = flags;
}

template <std::size_t N>
PixelFormat BufferImageStorage<N>::internalFormat() const
{
    std::lock_guard lock(m_mutex);
    return m_buffer->pixelFormat();
}

template <std::size_t N>
typename BufferImageStorage<N>::Size BufferImageStorage<N>::size() const
{
    std::lock_guard lock(m_mutex);
    return m_buffer->size();
}

template <std::size_t N>
void BufferImageStorage<N>::copyFrom(const CountedRef<const BaseImageStorage>& source)
{
    // The cast gives null for a null source as well as for another dimension, so the assertion
    // catches both.
    auto* storage = dynamic_cast<const ImageStorage<N>*>(source.get());
    QUILLO_ASSERT(storage, "Attempt to copy from image storage with different dimensionality");
    std::lock_guard lock(m_mutex);
    storage->readPixels(m_buffer, Size::zero);
}

template <std::size_t N>
void BufferImageStorage<N>::readPixels(const CountedRef<Buffer>& dst, Size offset) const
{
    std::lock_guard lock(m_mutex);
    if (offset == Size::zero) {
        dst->copyPixels(*m_buffer, Size::zero);
        return;
    }
    if constexpr (N == 2) {
        // copyPixels takes an offset into its target, not into its source, hence the view. With a
        // storage 12 wide, offset (10, 0) and a target 4 wide, the view is 2 wide and target
        // columns 2 and 3 stay as they were.
        auto window = m_buffer->getSubImage(Recti{offset, offset + dst->size()});
        dst->copyPixels(*window, Size::zero);
    } else {
        QUILLO_UNREACHABLE("Reading parts of BufferImageStorage3D is not supported");
    }
}

template <std::size_t N>
void BufferImageStorage<N>::writePixels(const CountedRef<const Buffer>& src, Size offset)
{
    std::lock_guard lock(m_mutex);
    m_buffer->copyPixels(*src, offset);
}

template <std::size_t N>
CountedRef<ImageStorage<N>> BufferImageStorage<N>::createCompatibleStorage(Size size) const
{
    // Takes no lock here: renderFlags() and internalFormat() each lock the mutex, which is not
    // recursive.
    return CountedRef<BufferImageStorage>::create(size, renderFlags(), internalFormat());
}

template <std::size_t N>
CountedRef<typename BufferImageStorage<N>::Buffer> BufferImageStorage<N>::buffer()
{
    std::lock_guard lock(m_mutex);
    return m_buffer;
}

template <std::size_t N>
CountedRef<const typename BufferImageStorage<N>::Buffer> BufferImageStorage<N>::buffer() const
{
    std::lock_guard lock(m_mutex);
    return m_buffer;
}

template <std::size_t N>
void BufferImageStorage<N>::modifyBuffer(const std::function<void(const CountedRef<Buffer>&)>& callback)
{
    // Held during the callback, which therefore must not call members of this storage that lock
    // it, such as size().
    std::lock_guard lock(m_mutex);
    YieldLock noSwitch;
    callback(m_buffer);
}

template <std::size_t N>
void BufferImageStorage<N>::readBuffer(const std::function<void(const CountedRef<const Buffer>&)>& callback) const
{
    std::lock_guard lock(m_mutex);
    YieldLock noSwitch;
    // A second, read-only reference: the callback can copy it to keep the buffer alive, but cannot
    // write pixels through it.
    const CountedRef<const Buffer> view = m_buffer;
    callback(view);
}

// The member definitions are visible in this source file alone, so a further dimension needs its
// own line here.
template class BufferImageStorage<2>;
template class BufferImageStorage<3>;

} // namespace quillo
