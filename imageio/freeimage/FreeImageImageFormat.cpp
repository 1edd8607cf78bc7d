/*
 * Decodes images through FreeImage, from a seekable stream to a colour-converted tile. load()
 * settles the format, by content first and by extension second, and then compares the announced
 * sizes with a memory budget before the full decode. loadFreeImage() delivers metadata and copies
 * the pixels into an ImageBuffer, fitDecodedImage() crops and shrinks that, and the colour
 * conversion comes last. The checks and the decodes share one stream, so its position has to be
 * back at the image's start before a decode begins.
 */
#include "imageio/freeimage/FreeImageImageFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <FreeImage.h>

#include "base/image/PixelCodec.h"
#include "base/image/colour/ColorProfile.h"
#include "core/log/Log.h"
#include "imageio/ColorFormatConversion.h"
#include "imageio/bmp/BMPPlainHeader.h"
#include "imageio/png/PNGMetadataChunks.h"
#include "imageio/freeimage/DecodedImageFitting.h"
#include "imageio/freeimage/EXRHeaderCheck.h"
#include "imageio/freeimage/FreeImageLibrary.h"
#include "imageio/freeimage/GIFHeaderCheck.h"
#include "imageio/freeimage/FreeImageMetadata.h"
#include "imageio/freeimage/HeaderDecodeSize.h"
#include "imageio/freeimage/FreeImageStreamIO.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.formats.freeimage");

// Frees a bitmap (with its thumbnail) on every way out.
class Bitmap {
public:
    explicit Bitmap(FIBITMAP* bitmap = nullptr) : m_bitmap(bitmap) {}
    ~Bitmap()
    {
        if (m_bitmap)
            FreeImage_Unload(m_bitmap);
    }
    // A copy would unload the same bitmap twice.
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    FIBITMAP* get() const { return m_bitmap; }
    explicit operator bool() const { return m_bitmap != nullptr; }

private:
    FIBITMAP* m_bitmap;
};

// The callbacks receive the ImageInputStream pointer that load() passes as the handle. Loading
// does not write, so there is no write callback.
FreeImageIO inputIO()
{
    FreeImageIO io{};
    io.read_proc = freeimage_io::fiRead;
    io.write_proc = nullptr;
    io.seek_proc = freeimage_io::fiSeekInput;
    io.tell_proc = freeimage_io::fiTellInput;
    return io;
}

std::string_view imageTypeName(FREE_IMAGE_TYPE type)
{
    // Indexed by the enum's value, so the order must stay that of FREE_IMAGE_TYPE. A value outside
    // the table, negative ones included, gives FIT_UNKNOWN.
    constexpr std::string_view names[] = {"FIT_UNKNOWN", "FIT_BITMAP", "FIT_UINT16", "FIT_INT16", "FIT_UINT32",
                                          "FIT_INT32",   "FIT_FLOAT",  "FIT_DOUBLE", "FIT_COMPLEX", "FIT_RGB16",
                                          "FIT_RGBA16",  "FIT_RGBF",   "FIT_RGBAF"};
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(names) ? names[index] : "FIT_UNKNOWN";
}

int loadFlags(FREE_IMAGE_FORMAT format, const ImageLoadSettings& settings)
{
    // Comes before the JPEG case: without the full representation no pixels are decoded, even when
    // a size target is set.
    if (!settings.isAllowed(ImageRepresentation::full))
        return FIF_LOAD_NOPIXELS;
    if (format == FIF_JPEG) {
        // FreeImage's JPEG loader takes a wanted size in the upper 16 bits of the flags and may
        // then decode at a reduced scale; 800 x 600 passes 800 << 16. The limit of 0x7FFF keeps
        // the shifted value a positive int. fitDecodedImage() does the remaining shrinking.
        const int larger = std::max(settings.sizeTarget.x(), settings.sizeTarget.y());
        if (larger >= 1 && larger <= 0x7FFF)
            return larger << 16;
    }
    return 0;
}

// Whether the pixels the header announces fit the decoding budget, and
// could come out of the file's bytes at all.
bool decodeFitsBudget(FIBITMAP* header, std::uint64_t fileBytes)
{
    // The first factor is widened, so the product is worked out in 64 bits: 1000 x 1000 at 24 bits
    // is 3,000,000 bytes. A reported depth of 0 counts as one bit.
    const std::uint64_t bytes = std::uint64_t(FreeImage_GetWidth(header)) * FreeImage_GetHeight(header)
                                * std::max(1u, FreeImage_GetBPP(header)) / 8;
    // The allowance is a floor for small files, whose few bytes may well expand by more than the
    // ratio. The absolute limit applies as well.
    const std::uint64_t expandable = std::max(FreeImageImageFormat::minExpansionAllowance,
                                              fileBytes * FreeImageImageFormat::maxExpansionRatio);
    return bytes <= FreeImageImageFormat::maxDecodedBytes && bytes <= expandable;
}

// An embedded ICC profile comes first, then the EXIF interoperability mark, then the default from
// the settings. An ICC profile that cannot be read is logged and gives the default at once,
// without a look at the EXIF mark.
ColorProfile sourceProfile(FIBITMAP* bitmap, const ImageLoadSettings& settings, const ColorProfile& srgb,
                           std::string_view extension)
{
    ColorProfile profile = defaultSourceProfile(settings, srgb);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (icc && icc->size > 0 && icc->data) {
        try {
            return createProfileFromICC(std::span(static_cast<const std::uint8_t*>(icc->data), icc->size), false);
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to load embedded ICC profile for " + std::string(extension), e);
            return profile;
        }
    }
    FITAG* tag = nullptr;
    if (FreeImage_GetMetadata(FIMD_EXIF_INTEROP, bitmap, "InteroperabilityIndex", &tag) && tag) {
        const auto bytes = tagBytes(tag);
        // R03 is the EXIF interoperability index for Adobe RGB. The length is tested first because
        // the tag may hold fewer than three bytes.
        if (bytes.size() >= 3 && std::memcmp(bytes.data(), "R03", 3) == 0)
            return createAdobeRGBProfile();
    }
    return profile;
}

} // namespace

// "bitmap" supplies the metadata and "pixels" the image; they may be the same, "pixels" may be the
// thumbnail, or null when only the header was loaded. Metadata goes out before the pixel format is
// looked at, so it arrives even when the format is then refused. Returning ok with a null "image"
// means there were no pixels to deliver.
ImageIOStatus loadFreeImage(CountedRef<ImageBuffer>& image, FIBITMAP* bitmap, FIBITMAP* pixels, MetadataSink& metadata)
{
    image.reset();
    if (metadata.wantsMetadata())
        loadFreeImageMetadata(bitmap, metadata);
    if (!pixels || !FreeImage_HasPixels(pixels))
        return ImageIOStatus::ok;

    const int width = static_cast<int>(FreeImage_GetWidth(pixels));
    const int height = static_cast<int>(FreeImage_GetHeight(pixels));
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(pixels);
    const unsigned bpp = FreeImage_GetBPP(pixels);
    PixelFormat format = PixelFormat::invalid;
    switch (type) {
    case FIT_BITMAP:
        // These bytes are palette indices at first; the expansion below replaces the buffer with a
        // colour one. Depths of 1, 4 and 16 bits are refused.
        if (bpp == 8)
            format = PixelFormat::luminance8u;
        else if (bpp == 24)
            format = PixelFormat::bgr24u;
        else if (bpp == 32)
            format = PixelFormat::bgra32u;
        else {
            logger.warn("loadFreeImage: Unsupported pixel size: {}", bpp);
            return ImageIOStatus::unsupportedFormat;
        }
        break;
    case FIT_RGB16:
        format = PixelFormat::rgb48u;
        break;
    case FIT_RGBA16:
        format = PixelFormat::rgba64u;
        break;
    case FIT_RGBF:
        format = PixelFormat::rgb96f;
        break;
    case FIT_RGBAF:
        format = PixelFormat::rgba128f;
        break;
    default:
        logger.warn("loadFreeImage: Unsupported format: {}", imageTypeName(type));
        return ImageIOStatus::unsupportedFormat;
    }
    if (width <= 0 || height <= 0)
        return ImageIOStatus::ok;

    auto buffer = CountedRef<ImageBuffer>::create(Vector2i(width, height), format);
    const std::size_t rowBytes = std::size_t(width) * pixelSize(format);
    // FreeImage keeps the bottom row first, so with a height of 3 its row 0 goes to scanline 2.
    // Rows are copied one by one because FreeImage pads them to four bytes: 5 pixels of 24 bits
    // are 15 bytes in a row of 16.
    for (int y = 0; y < height; ++y)
        std::memcpy(buffer->getScanline(height - 1 - y).data(), FreeImage_GetScanLine(pixels, y), rowBytes);

    if (format == PixelFormat::luminance8u) {
        // Expand the indices through the palette; a transparency table gives alpha.
        const RGBQUAD* palette = FreeImage_GetPalette(pixels);
        const unsigned transparent = FreeImage_IsTransparent(pixels) ? FreeImage_GetTransparencyCount(pixels) : 0;
        const BYTE* alpha = transparent ? FreeImage_GetTransparencyTable(pixels) : nullptr;
        // Without a palette this is 0, so every index takes the grey branch below: 200 becomes
        // 200, 200, 200. Indices beyond a short palette do the same.
        const unsigned colours = palette ? FreeImage_GetColorsUsed(pixels) : 0;
        const PixelFormat expanded = alpha ? PixelFormat::bgra32u : PixelFormat::bgr24u;
        const unsigned step = pixelSize(expanded);
        auto colour = CountedRef<ImageBuffer>::create(Vector2i(width, height), expanded);
        for (int y = 0; y < height; ++y) {
            const auto in = buffer->getScanline(y);
            auto out = colour->getScanline(y);
            for (int x = 0; x < width; ++x) {
                const unsigned index = in[x];
                std::uint8_t* p = out.data() + std::size_t(x) * step;
                if (index < colours) {
                    p[0] = palette[index].rgbBlue;
                    p[1] = palette[index].rgbGreen;
                    p[2] = palette[index].rgbRed;
                } else {
                    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(index);
                }
                // The table may be shorter than the palette, and entries past its end are opaque:
                // with one entry of 0, index 0 is transparent and index 1 gets 255.
                if (alpha)
                    p[3] = index < transparent ? alpha[index] : 255;
            }
        }
        buffer = colour;
    }
    image = buffer;
    return ImageIOStatus::ok;
}

ImageIOStatus FreeImageImageFormat::load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                                         const ImageLoadSettings& settings, ImageLoadResult& result)
{
    ensureFreeImageReady();
    FreeImageIO io = inputIO();
    fi_handle handle = &stream;
    const std::uint64_t start = stream.tell();

    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, handle, 0);
    const bool formatFromExtension = format == FIF_UNKNOWN;
    if (formatFromExtension) {
        // The lookup wants a file name and goes by its extension, so any stem will do: "tga" is
        // asked as "foo.tga".
        const std::string name = "foo." + std::string(extension);
        format = FreeImage_GetFIFFromFilename(name.c_str());
        if (format == FIF_UNKNOWN)
            return ImageIOStatus::unsupportedFormat;
    }
    // When only the extension named the format, a failed load may just mean that the name was
    // wrong, so it is reported as unsupported rather than as a damaged file.
    const ImageIOStatus loadFailure =
        formatFromExtension ? ImageIOStatus::unsupportedFormat : ImageIOStatus::formatError;
    // FreeImage reads BMP info headers of 12 and 40 bytes only.
    if (format == FIF_BMP) {
        std::unique_ptr<ImageInputStream> plain;
        try {
            plain = bmpWithPlainHeader(stream);
        } catch (const std::exception& error) {
            logger.diagnostic("{}", error.what());
            return loadFailure;
        }
        // The whole load runs again on the replacement stream, which "plain" keeps alive until
        // that call returns.
        if (plain)
            return load(*plain, extension, metadata, settings, result);
    }
    const int flags = loadFlags(format, settings);
    // Formats whose sizes FreeImage cannot read without decoding are checked
    // by our own walk of their headers.
    const std::uint64_t fileBytes = stream.size() - std::min(stream.size(), start);
    // The same limits as in decodeFitsBudget(), for formats that are checked before FreeImage sees
    // them. The divisions below turn bytes into pixels: 4,000,000 bytes allow 2,000,000 EXR pixels
    // or 1,000,000 GIF pixels.
    const std::uint64_t maxPixelBytes =
        std::min(maxDecodedBytes, std::max(minExpansionAllowance, fileBytes * maxExpansionRatio));
    // At least one half-float channel per pixel.
    if (format == FIF_EXR && !exrHeaderFits(stream, maxPixelBytes / 2)) {
        logger.diagnostic("OpenEXR header attribute larger than the file");
        return loadFailure;
    }
    // Palette pixels become up to four bytes each.
    if (format == FIF_GIF && !gifFramesFit(stream, maxPixelBytes / 4)) {
        logger.error("GIF frame too large to be decoded");
        return ImageIOStatus::error;
    }
    // PICT allocates at the bounds of the first pixel map, found after a walk
    // of drawing opcodes, or hands an embedded JPEG on unchecked. FreeImage's
    // XBM reader loops for ever on bits that end early or hold stray
    // characters, and its one-bit pixels are refused below anyway.
    if (format == FIF_PICT || format == FIF_XBM) {
        logger.diagnostic("{} files are not decoded", freeImageFormatName(format));
        return ImageIOStatus::unsupportedFormat;
    }
    if (hasHeaderDecodeSize(format)) {
        const auto size = headerDecodeSize(format, stream);
        // No size means the header could not be used, which is a load failure; a size over the
        // budget is an error of its own and is logged with its dimensions.
        if (!size) {
            logger.diagnostic("{} header unreadable or beyond the file", freeImageFormatName(format));
            return loadFailure;
        }
        if (size->bytes > maxPixelBytes) {
            logger.error("Image too large to be decoded: {} x {}", size->width, size->height);
            return ImageIOStatus::error;
        }
    }

    // Check the announced size before FreeImage allocates (and clears) the pixels.
    if (flags != FIF_LOAD_NOPIXELS && FreeImage_FIFSupportsNoPixels(format)) {
        Bitmap header(FreeImage_LoadFromHandle(format, &io, handle, FIF_LOAD_NOPIXELS));
        if (!header)
            return loadFailure;
        if (!decodeFitsBudget(header.get(), stream.size() - std::min(stream.size(), start))) {
            logger.error("Image too large to be decoded: {} x {}", FreeImage_GetWidth(header.get()),
                         FreeImage_GetHeight(header.get()));
            return ImageIOStatus::error;
        }
        // The header load has moved the stream, and the decode below must begin at the image's
        // start again.
        stream.seek(start);
    }

    Bitmap bitmap(FreeImage_LoadFromHandle(format, &io, handle, flags));
    if (!bitmap)
        return loadFailure;
    // Serves as the whole size for the fit when no pixels are delivered; fitDecodedImage() then
    // sets the final value.
    result.uncroppedSize = Vector2i(int(FreeImage_GetWidth(bitmap.get())), int(FreeImage_GetHeight(bitmap.get())));

    FIBITMAP* pixels = flags == FIF_LOAD_NOPIXELS ? nullptr : bitmap.get();
    // An allowed thumbnail wins over the full pixels even when both are there. It belongs to
    // "bitmap", so it is not unloaded separately and is valid only as long as that lives.
    if (settings.isAllowed(ImageRepresentation::thumbnail))
        if (FIBITMAP* thumbnail = FreeImage_GetThumbnail(bitmap.get()))
            pixels = thumbnail;

    CountedRef<ImageBuffer> buffer;
    const ImageIOStatus status = loadFreeImage(buffer, bitmap.get(), pixels, metadata);
    // EXIF chunks, and XMP after the image data, that FreeImage does not hand over.
    if (format == FIF_PNG && metadata.wantsMetadata()) {
        // Runs before the status is tested, so metadata also comes from files whose pixels are
        // refused. The last argument asks for XMP only when FreeImage found none, which avoids
        // delivering it twice. A failure here costs only metadata, so it is logged and the image
        // is kept.
        try {
            stream.seek(start);
            deliverPNGMetadataChunks(stream, metadata, FreeImage_GetMetadataCount(FIMD_XMP, bitmap.get()) == 0);
        } catch (const std::exception& error) {
            logger.warn("Failed to read PNG metadata chunks: {}", error.what());
        }
    }
    if (status != ImageIOStatus::ok)
        return status;

    // A thumbnail is fitted by its own size, not by that of the full image.
    const Vector2i size = buffer ? buffer->size() : result.uncroppedSize;
    const FitOutcome fit = fitDecodedImage(buffer, size, settings, result, maxDeliveredDimension, logger);
    if (fit == FitOutcome::tooLarge)
        return ImageIOStatus::error;
    // Reached without pixels or with a crop that misses the image: the load succeeds, and the
    // result holds sizes but no image.
    if (!buffer)
        return ImageIOStatus::ok;

    result.image = CountedRef<ImageTile>::create(buffer, ImageRenderFlags{});
    const ColorProfile srgb = createSRGBProfile();
    // The profile is read from "bitmap" even when the pixels are the thumbnail's. Converting after
    // the fit spends time only on pixels that are delivered.
    convertColorFormat(result.image, sourceProfile(bitmap.get(), settings, srgb, extension), settings.colorFormat,
                       srgb);
    return ImageIOStatus::ok;
}

} // namespace quillo
