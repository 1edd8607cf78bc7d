#pragma once
// The shared image object: an image of fixed size whose pixels live in
// storages that the storage manager keeps under the tile's identity. Tiles are
// shared between threads (atomic counts); a tile has no lock of its own since
// its size never changes.
#include "base/image/BufferImageStorage.h"
#include "base/image/ImageStorageManager.h"

namespace quillo {

class ImageTile final : public BaseImageTile {
public:
    using RefCountPolicy = ExternalSharedRefCounter;

    // The storage becomes the tile's primary storage.
    explicit ImageTile(CountedRef<ImageStorage2D> storage);
    // Wraps the buffer (not copied) in a buffer storage.
    ImageTile(CountedRef<ImageBuffer> buffer, ImageRenderFlags flags);
    ~ImageTile() override;
    ImageTile(const ImageTile&) = delete;
    ImageTile& operator=(const ImageTile&) = delete;

    Vector2i size() const { return m_size; }
    int width() const { return m_size.x(); }
    int height() const { return m_size.y(); }
    std::uint64_t dimension() const override { return 2; }
    Vector3i size3D() const override { return {m_size.x(), m_size.y(), 0}; }

    PixelFormat internalFormat() const;
    // A new tile of the same storage class and format; this tile keeps only
    // the storage asked for it.
    CountedRef<ImageTile> createTile(Vector2i size) const;
    // Copies a rectangle of the source tile into this one, which afterwards
    // holds only the storage written into.
    void copyFrom(const CountedRef<const ImageTile>& source, Vector2i sourceOffset, Vector2i targetOffset,
                  Vector2i size);
    CountedRef<ImageStorage2D> getAnyStorageTarget() const;

    template <class S>
    CountedRef<const S> getStorage(bool touch) const
    {
        return quillo::getStorage<S>(*this, touch);
    }
    template <class S>
    CountedRef<S> getStorageTarget() const
    {
        return quillo::getStorageTarget<S>(*this);
    }

private:
    Vector2i m_size;
};

// A three-dimensional tile: the colour lookup tables of colour transforms.
class ImageTile3D final : public BaseImageTile {
public:
    using RefCountPolicy = ExternalSharedRefCounter;

    ImageTile3D(CountedRef<ImageBuffer3D> buffer, ImageRenderFlags flags);
    ~ImageTile3D() override;
    ImageTile3D(const ImageTile3D&) = delete;
    ImageTile3D& operator=(const ImageTile3D&) = delete;

    Vector3i size() const { return m_size; }
    std::uint64_t dimension() const override { return 3; }
    Vector3i size3D() const override { return m_size; }

    CountedRef<const BufferImageStorage3D> getStorage(bool touch) const
    {
        return quillo::getStorage<BufferImageStorage3D>(*this, touch);
    }

private:
    Vector3i m_size;
};

} // namespace quillo
