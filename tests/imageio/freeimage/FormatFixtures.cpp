/*
 * Moves between library objects and plain data for the tests: pixels out of a loaded tile, and
 * file bytes out of a FreeImage bitmap.
 */
#include "imageio/freeimage/FormatFixtures.h"

#include <FreeImage.h>

#include "base/image/BufferImageStorage.h"

namespace quillo::test::formats {

CountedRef<const ImageBuffer> pixelsOf(const CountedRef<ImageTile>& tile)
{
    CountedRef<const ImageBuffer> buffer;
    // Without buffer storage the result stays null.
    if (auto storage = tile->getStorage<BufferImageStorage2D>(false))
        storage->readBuffer([&](const CountedRef<const ImageBuffer>& b) { buffer = b; });
    return buffer;
}

Bytes saveBitmap(FIBITMAP* bitmap, int format, int flags)
{
    FIMEMORY* memory = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(FREE_IMAGE_FORMAT(format), bitmap, memory, flags));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The data belongs to the memory stream, so it is copied before that closes.
    Bytes bytes(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

} // namespace quillo::test::formats
