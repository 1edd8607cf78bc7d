#include "imageio/freeimage/FormatFixtures.h"

#include "base/image/BufferImageStorage.h"

namespace quillo::test::formats {

CountedRef<const ImageBuffer> pixelsOf(const CountedRef<ImageTile>& tile)
{
    CountedRef<const ImageBuffer> buffer;
    if (auto storage = tile->getStorage<BufferImageStorage2D>(false))
        storage->readBuffer([&](const CountedRef<const ImageBuffer>& b) { buffer = b; });
    return buffer;
}

} // namespace quillo::test::formats
