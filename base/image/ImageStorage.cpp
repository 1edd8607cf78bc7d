/*
 * Copies pixels between storages of one dimension, whatever their classes, by way of a buffer:
 * readPixels fills it from the source and writePixels stores it here.
 */
#include "base/image/ImageStorage.h"

#include "base/image/BufferImageStorage.h"

namespace quillo {

template <std::size_t N>
Vector3i ImageStorage<N>::size3D() const
{
    const Size s = size();
    if constexpr (N == 2)
        return {s.x(), s.y(), 1};
    else
        return s;
}

template <std::size_t N>
void ImageStorage<N>::copyFrom(const CountedRef<const BaseImageStorage>& source)
{
    // A buffer storage lends its own buffer, which saves the temporary one and the extra copy.
    if (auto buffered = dynamicCast<const BufferImageStorage<N>>(source)) {
        // The source's lock stays held while this storage is written.
        buffered->readBuffer([this](const CountedRef<const Buffer>& buffer) { writePixels(buffer, Size::zero); });
        return;
    }
    auto storage = dynamicCast<const ImageStorage<N>>(source);
    QUILLO_ASSERT(storage, differingDimensionalityMessage);
    // readPixels expects the storage's own format, so writePixels receives the source's format,
    // not this storage's.
    auto buffer = CountedRef<Buffer>::create(storage->size(), storage->internalFormat());
    storage->readPixels(buffer, Size::zero);
    writePixels(buffer, Size::zero);
}

template <std::size_t N>
void ImageStorage<N>::copyFrom(const CountedRef<const BaseImageStorage>& source, Size sourceOffset, Size targetOffset,
                               Size size)
{
    auto storage = dynamicCast<const ImageStorage<N>>(source);
    QUILLO_ASSERT(storage, differingDimensionalityMessage);
    auto buffer = CountedRef<Buffer>::create(size, storage->internalFormat());
    storage->readPixels(buffer, sourceOffset);
    writePixels(buffer, targetOffset);
}

// The members are defined in this file, so both dimensions the header declares extern are
// instantiated here.
template class ImageStorage<2>;
template class ImageStorage<3>;

} // namespace quillo
