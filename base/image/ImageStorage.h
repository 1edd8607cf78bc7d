#pragma once
// Where the pixels of an image tile live. A tile may hold its pixels in several
// storages at once, one representation each; the storage manager keeps track of
// them. Storages are shared between threads (atomic counts), and each one
// guards its own state with its own lock.
#include <cstdint>
#include <string_view>

#include <boost/describe/enum.hpp>

#include "base/containers/EnumSet.h"
#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"
#include "base/image/ImageBuffer3D.h"
#include "base/image/PixelFormat.h"
#include "base/math/Vector.h"

namespace quillo {

// Rendering hints that travel with a storage; storages never interpret them.
enum class ImageRenderFlag : std::uint32_t { mipmap = 0, nearest = 1 };
BOOST_DESCRIBE_ENUM(ImageRenderFlag, mipmap, nearest)
using ImageRenderFlags = EnumSet<ImageRenderFlag>;

// What every storage offers, whatever its dimension.
class BaseImageStorage {
public:
    using RefCountPolicy = ExternalSharedRefCounter;

    virtual ~BaseImageStorage() = default;

    // Names the storage class: equal for all storages of one class.
    virtual std::string_view typeID() const = 0;
    virtual ImageRenderFlags renderFlags() const = 0;
    virtual void renderFlags(ImageRenderFlags flags) = 0;
    virtual PixelFormat internalFormat() const = 0;
    // Only storages that can be read back may be primary or a conversion source.
    virtual bool canReadPixels() const = 0;
    virtual int dimension() const = 0;
    // (width, height, depth); a two-dimensional storage reports depth 1.
    virtual Vector3i size3D() const = 0;
    // Replaces the pixels with those of another storage of the same dimension.
    virtual void copyFrom(const CountedRef<const BaseImageStorage>& source) = 0;
};

// What a tile presents to the storage manager, which keys everything by the
// tile's identity.
class BaseImageTile {
public:
    virtual ~BaseImageTile() = default;
    virtual std::uint64_t dimension() const = 0;
    // A two-dimensional tile reports 0 as third component.
    virtual Vector3i size3D() const = 0;
};

template <std::size_t N>
struct ImageStorageBuffer;
template <>
struct ImageStorageBuffer<2> {
    using type = ImageBuffer;
};
template <>
struct ImageStorageBuffer<3> {
    using type = ImageBuffer3D;
};

inline constexpr const char* differingDimensionalityMessage =
    "Attempt to copy from image storage with differing dimensionality";

// A storage of two or three dimensions.
template <std::size_t N>
class ImageStorage : public BaseImageStorage {
    static_assert(N == 2 || N == 3);

public:
    using Size = GenVector<int, N>;
    using Buffer = typename ImageStorageBuffer<N>::type;

    int dimension() const final { return static_cast<int>(N); }
    Vector3i size3D() const final;

    virtual Size size() const = 0;

    // The default copy: through a temporary buffer of the source's format.
    void copyFrom(const CountedRef<const BaseImageStorage>& source) override;
    // Copies the rectangle of "size" pixels at sourceOffset of the source to
    // targetOffset of this storage, through a temporary buffer.
    virtual void copyFrom(const CountedRef<const BaseImageStorage>& source, Size sourceOffset, Size targetOffset,
                          Size size);

    // Copies this storage's pixels from "offset" on into dst, which has the
    // storage's format; pixels of dst beyond the storage keep their values.
    virtual void readPixels(const CountedRef<Buffer>& dst, Size offset) const = 0;
    // Copies src to "offset", clipped at the storage's far edges.
    virtual void writePixels(const CountedRef<const Buffer>& src, Size offset) = 0;
    // A new empty storage of the same class, format and flags.
    virtual CountedRef<ImageStorage> createCompatibleStorage(Size size) const = 0;
};

using ImageStorage2D = ImageStorage<2>;
using ImageStorage3D = ImageStorage<3>;

extern template class ImageStorage<2>;
extern template class ImageStorage<3>;

} // namespace quillo
