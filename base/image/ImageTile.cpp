/*
 * Connects tiles to the storage manager: constructors register a first storage under the tile's
 * address, destructors remove the entry, and the pixel operations between fetch storages from the
 * manager and delegate to them.
 */
#include "base/image/ImageTile.h"

namespace quillo {

// The size is read in the initializer, before the body moves the storage away, so the storage must
// not be null.
ImageTile::ImageTile(CountedRef<ImageStorage2D> storage) : m_size(storage->size())
{
    registerTile(*this, std::move(storage));
}

ImageTile::ImageTile(CountedRef<ImageBuffer> buffer, ImageRenderFlags flags)
    : ImageTile(CountedRef<ImageStorage2D>(CountedRef<BufferImageStorage2D>::create(std::move(buffer), flags)))
{
}

// The manager keys its records by address, so the entry must go before another tile can reuse this
// one.
ImageTile::~ImageTile() { unregisterTile(*this); }

PixelFormat ImageTile::internalFormat() const { return getAnyStorage<2>(*this)->internalFormat(); }

CountedRef<ImageTile> ImageTile::createTile(Vector2i size) const
{
    return CountedRef<ImageTile>::create(getAnyStorageTarget()->createCompatibleStorage(size));
}

void ImageTile::copyFrom(const CountedRef<const ImageTile>& source, Vector2i sourceOffset, Vector2i targetOffset,
                         Vector2i size)
{
    CountedRef<ImageStorage2D> target = getAnyStorageTarget();
    CountedRef<const BaseImageStorage> from = getAnyStorage<2>(*source);
    target->copyFrom(from, sourceOffset, targetOffset, size);
}

CountedRef<ImageStorage2D> ImageTile::getAnyStorageTarget() const { return quillo::getAnyStorageTarget<2>(this); }

ImageTile3D::ImageTile3D(CountedRef<ImageBuffer3D> buffer, ImageRenderFlags flags)
{
    auto storage = CountedRef<BufferImageStorage3D>::create(std::move(buffer), flags);
    // Read before the next line moves the reference away.
    m_size = storage->size();
    registerTile(*this, std::move(storage));
}

ImageTile3D::~ImageTile3D() { unregisterTile(*this); }

} // namespace quillo
