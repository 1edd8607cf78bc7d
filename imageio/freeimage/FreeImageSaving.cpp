// Saving through FreeImage: the buffer becomes a bitmap in a layout the
// format's writer takes, with the XMP packet and the colour profile, and
// FreeImage writes it through the stream callbacks.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <FreeImage.h>

#include "base/image/PixelCodec.h"
#include "core/log/Log.h"
#include "imageio/freeimage/FreeImageImageFormat.h"
#include "imageio/freeimage/FreeImageLibrary.h"
#include "imageio/freeimage/FreeImageStreamIO.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.formats.freeimage");

// Describes a pixel format whose rows can be copied into a FreeImage bitmap unchanged; type, depth
// and masks are the arguments of FreeImage_AllocateT. Only the FIT_BITMAP colour rows carry masks,
// as the other types have a fixed channel layout.
struct BitmapLayout {
    PixelFormat format;
    FREE_IMAGE_TYPE type;
    int bpp;
    unsigned redMask, greenMask, blueMask;
};

constexpr BitmapLayout layouts[] = {
    {PixelFormat::luminance8u, FIT_BITMAP, 8, 0, 0, 0},
    {PixelFormat::bgr24u, FIT_BITMAP, 24, 0xFF0000, 0xFF00, 0xFF},
    {PixelFormat::rgb24u, FIT_BITMAP, 24, 0xFF, 0xFF00, 0xFF0000},
    {PixelFormat::bgra32u, FIT_BITMAP, 32, 0xFF0000, 0xFF00, 0xFF},
    {PixelFormat::rgba32u, FIT_BITMAP, 32, 0xFF, 0xFF00, 0xFF0000},
    {PixelFormat::rgb48u, FIT_RGB16, 48, 0, 0, 0},
    {PixelFormat::rgba64u, FIT_RGBA16, 64, 0, 0, 0},
    {PixelFormat::rgb96f, FIT_RGBF, 96, 0, 0, 0},
    {PixelFormat::rgba128f, FIT_RGBAF, 128, 0, 0, 0},
};

// Null for a format without a row, which is how targetFormat learns that the source cannot stay as
// it is.
const BitmapLayout* layoutOf(PixelFormat format)
{
    for (const BitmapLayout& layout : layouts)
        if (layout.format == format)
            return &layout;
    return nullptr;
}

int clampedQuality(int quality) { return std::clamp(quality, 0, 100); }

// Packs the settings into the single int whose meaning depends on the format. Flags a format has
// no use for are ignored, and formats without a case get 0, FreeImage's default.
int saveFlags(FREE_IMAGE_FORMAT format, const ImageSaveSettings& settings)
{
    const ImageSaveFlags& flags = settings.flags;
    switch (format) {
    case FIF_JPEG: {
        // FreeImage takes the JPEG quality in the low bits of the same int as the options, so it
        // is clamped before anything is OR-ed in: 130 becomes 100 (0x64), and with
        // JPEG_PROGRESSIVE (0x2000) the result is 0x2064.
        int result = clampedQuality(settings.quality);
        if (flags.contains(ImageSaveFlag::optimize))
            result |= JPEG_OPTIMIZE;
        if (flags.contains(ImageSaveFlag::progressive))
            result |= JPEG_PROGRESSIVE;
        // There is no default case: a value not listed leaves the switch without a subsampling
        // bit, and the choice stays with FreeImage.
        switch (settings.subSampling) {
        case ImageSaveSubsampling::sample444:
            return result | JPEG_SUBSAMPLING_444;
        case ImageSaveSubsampling::sample422:
            return result | JPEG_SUBSAMPLING_422;
        case ImageSaveSubsampling::sample420:
            return result | JPEG_SUBSAMPLING_420;
        case ImageSaveSubsampling::sample411:
            return result | JPEG_SUBSAMPLING_411;
        }
        return result;
    }
    case FIF_PNG:
        // When several compression flags are set, the first test that matches wins: none, then
        // best, then fast.
        if (flags.contains(ImageSaveFlag::compressUncompressed))
            return PNG_Z_NO_COMPRESSION;
        if (flags.contains(ImageSaveFlag::compressBest))
            return PNG_Z_BEST_COMPRESSION;
        if (flags.contains(ImageSaveFlag::compressFast))
            return PNG_Z_BEST_SPEED;
        return PNG_Z_DEFAULT_COMPRESSION;
    case FIF_TIFF:
        // The order decides here too: none, deflate, LZW, JPEG.
        if (flags.contains(ImageSaveFlag::compressUncompressed))
            return TIFF_NONE;
        if (flags.contains(ImageSaveFlag::compressDeflate))
            return TIFF_DEFLATE;
        if (flags.contains(ImageSaveFlag::compressLZW))
            return TIFF_LZW;
        if (flags.contains(ImageSaveFlag::compressJPEG))
            return TIFF_JPEG;
        return TIFF_DEFAULT;
    case FIF_WEBP:
        return flags.contains(ImageSaveFlag::lossless) ? 100 : clampedQuality(settings.quality);
    default:
        return 0;
    }
}

// Picks the pixel format of the bitmap. Each value returned has a row in layouts, and save relies
// on that when it dereferences the layout; a new return value needs a row as well.
PixelFormat targetFormat(FREE_IMAGE_FORMAT format, PixelFormat source)
{
    // Tested before the table because JPEG is always handed over as 24-bit colour: even
    // luminance8u, which has a row of its own, is expanded, and alpha is lost.
    if (format == FIF_JPEG)
        return PixelFormat::bgr24u;
    // FreeImage's writers take 8-bit pixels in blue-first order whatever
    // the masks say, so red-first rows are swapped for every format.
    if (source == PixelFormat::rgb24u)
        return PixelFormat::bgr24u;
    if (source == PixelFormat::rgba32u)
        return PixelFormat::bgra32u;
    // Comes after the two swaps, since the red-first formats have rows too and would otherwise be
    // returned as they are.
    if (layoutOf(source))
        return source;
    // Formats without a bitmap layout go to the nearest one that keeps
    // their precision and alpha.
    const bool alpha = hasAlpha(source);
    const ComponentType type = componentType(source);
    if (format == FIF_EXR || format == FIF_HDR || format == FIF_PFM)
        return alpha ? PixelFormat::rgba128f : PixelFormat::rgb96f;
    if (type == ComponentType::uint8)
        return alpha ? PixelFormat::bgra32u : PixelFormat::bgr24u;
    return alpha ? PixelFormat::rgba64u : PixelFormat::rgb48u;
}

// Owns one FIBITMAP, so that every return from save frees it. Null is allowed and stands for a
// failed allocation.
class Bitmap {
public:
    explicit Bitmap(FIBITMAP* bitmap) : m_bitmap(bitmap) {}
    ~Bitmap()
    {
        if (m_bitmap)
            FreeImage_Unload(m_bitmap);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    FIBITMAP* get() const { return m_bitmap; }

private:
    FIBITMAP* m_bitmap;
};

class Tag {
public:
    Tag() : m_tag(FreeImage_CreateTag()) {}
    ~Tag()
    {
        if (m_tag)
            FreeImage_DeleteTag(m_tag);
    }
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;
    FITAG* get() const { return m_tag; }

private:
    FITAG* m_tag;
};

// Keeps only the XMP packet; other fields are logged and dropped. The one tag can be deleted at
// the end because FreeImage_SetMetadata stores a clone of it.
void storeMetadata(FIBITMAP* bitmap, const MetadataMap& metadata)
{
    Tag tag;
    for (const auto& [field, bytes] : metadata) {
        if (field != metadata_fields::xmlPacket) {
            logger.warn("Not storing unsupported field {}", metadataFieldName(field));
            continue;
        }
        // Goes on instead of returning, so that unsupported fields further along are still logged.
        if (!tag.get())
            continue;
        // Type, length and count go in before the value, because FreeImage_SetTagValue copies as
        // many bytes as the length says. Length and count are equal since a FIDT_BYTE item is one
        // byte.
        FreeImage_SetTagType(tag.get(), FIDT_BYTE);
        FreeImage_SetTagKey(tag.get(), "XMLPacket");
        FreeImage_SetTagLength(tag.get(), static_cast<DWORD>(bytes.size()));
        FreeImage_SetTagCount(tag.get(), static_cast<DWORD>(bytes.size()));
        FreeImage_SetTagValue(tag.get(), bytes.data());
        FreeImage_SetMetadata(FIMD_XMP, bitmap, "XMLPacket", tag.get());
    }
}

} // namespace

// Settles the file format and the pixel layout before allocating anything. An extension that
// cannot be used or has no writer gives unsupportedFormat; failures after that give error.
ImageIOStatus FreeImageImageFormat::save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
                                         std::string_view extension, const ImageSaveSettings& settings,
                                         const MetadataMap& metadata)
{
    // An extension is one name: FreeImage would take the text after a further dot.
    if (extension.empty() || extension.find_first_of("./\\") != std::string_view::npos)
        return ImageIOStatus::unsupportedFormat;
    ensureFreeImageReady();
    // FreeImage looks at the text after the last dot, so a made-up name does: "png" becomes
    // "foo.png" and yields FIF_PNG.
    const std::string name = "foo." + std::string(extension);
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(name.c_str());
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format))
        return ImageIOStatus::unsupportedFormat;

    const int flags = saveFlags(format, settings);
    const PixelFormat target = targetFormat(format, image->pixelFormat());
    const BitmapLayout* layout = layoutOf(target);
    // A codec is needed only to convert; when source and target are equal the rows are copied as
    // bytes.
    if (!hasPixelCodec(image->pixelFormat()) && target != image->pixelFormat()) {
        logger.error("FreeImage cannot save pixel format {}", pixelFormatName(image->pixelFormat()));
        return ImageIOStatus::error;
    }
    const int width = image->width();
    const int height = image->height();
    // A width or height that is not positive skips the allocation and shares the null path with a
    // failed one.
    Bitmap bitmap(width > 0 && height > 0 ? FreeImage_AllocateT(layout->type, width, height, layout->bpp,
                                                                layout->redMask, layout->greenMask, layout->blueMask)
                                          : nullptr);
    if (!bitmap.get()) {
        logger.error("Failed to create FIBITMAP.");
        return ImageIOStatus::error;
    }
    if (target == PixelFormat::luminance8u) {
        // An 8-bit bitmap is palette-indexed: make the palette a grey ramp.
        if (RGBQUAD* palette = FreeImage_GetPalette(bitmap.get()))
            for (int i = 0; i < 256; ++i)
                palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    }

    // Bytes of pixels in a row without padding. FreeImage pads its rows to 4 bytes, so 5 pixels of
    // bgr24u fill 15 of 16 bytes.
    const std::size_t targetRow = std::size_t(width) * pixelSize(target);
    std::vector<RGBColor> row;
    for (int i = 0; i < height; ++i) {
        // FreeImage stores the bottom row first: at height 3, bitmap row 0 takes image row 2.
        const auto source = image->getScanline(height - 1 - i);
        std::uint8_t* scanline = FreeImage_GetScanLine(bitmap.get(), i);
        if (target == image->pixelFormat()) {
            std::memcpy(scanline, source.data(), targetRow);
        } else {
            row.resize(std::size_t(width));
            // Converting by way of RGBColor lets any source codec meet any target codec without a
            // routine for each pair; row keeps its storage from line to line.
            decode(image->pixelFormat(), row, source);
            encode(target, std::span(scanline, targetRow), row);
        }
    }

    FreeImageIO io{};
    io.write_proc = freeimage_io::fiWrite;
    io.seek_proc = freeimage_io::fiSeekOutput;
    io.tell_proc = freeimage_io::fiTellOutput;
    // Metadata and profile must be attached before FreeImage_SaveToHandle, because the writers
    // take them from the bitmap.
    storeMetadata(bitmap.get(), metadata);
    if (settings.colorProfile) {
        std::vector<std::uint8_t> icc = settings.colorProfile->iccData();
        // FreeImage copies the profile into the bitmap, so icc may die at the end of this block.
        FreeImage_CreateICCProfile(bitmap.get(), icc.data(), static_cast<long>(icc.size()));
    }
    logger.verboseDebug("{} {}", freeImageFormatName(format), static_cast<const void*>(bitmap.get()));
    return FreeImage_SaveToHandle(format, bitmap.get(), &io, &stream, flags) ? ImageIOStatus::ok
                                                                           : ImageIOStatus::error;
}

} // namespace quillo
