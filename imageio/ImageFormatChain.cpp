// The codec adapters in the order the loading and saving front ends ask
// them. Each adapter takes one line in its slot below.
#include <array>

#include "imageio/ImageFormat.h"
#include "imageio/freeimage/FreeImageImageFormat.h"
#include "imageio/jpeg/JPEGImageFormat.h"
#include "imageio/jxl/JXLImageFormat.h"
#include "imageio/psd/PSDImageFormat.h"
#include "imageio/raw/LibRAWImageFormat.h"

namespace quillo {

namespace {

const ImageFormatEntry chain[] = {
    // 1. JPEG
    imageFormatEntry<JPEGImageFormat>(),

    // 2. camera RAW
    imageFormatEntry<LibRAWImageFormat>(),

    // 3. Photoshop PSD and PSB
    imageFormatEntry<PSDImageFormat>(),

    // 4. JPEG XL
    imageFormatEntry<JXLImageFormat>(),

    // 5. every other format, through FreeImage
    imageFormatEntry<FreeImageImageFormat>(),

};

} // namespace

std::span<const ImageFormatEntry> imageFormatChain()
{
    return chain;
}

} // namespace quillo
