/*
 * Turns image tiles into compressed thumbnail bytes and back, and checks the bytes a peer sends.
 * Encoding converts 8-bit sRGB buffers by a shared table where it can and other tiles by a general
 * colour transform; both routes end in Adobe RGB. Decoding and the peer check use the same test of
 * the leading bytes against the named format. Encoding and decoding log an exception and give an
 * empty result, while the peer check throws to its caller.
 */
#include "cache/imagecache/ThumbnailCodec.h"

#include <algorithm>
#include <string_view>

#include "base/image/BufferImageStorage.h"
#include "base/image/FitAspect.h"
#include "base/image/PixelFormat.h"
#include "base/image/colour/ColorProfile.h"
#include "base/image/colour/ColorTransform.h"
#include "cache/imagecache/ImageCacheLog.h"
#include "cache/imagecache/ThumbnailColours.h"
#include "core/log/Log.h"
#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "imageio/jpeg/JPEGEncoder.h"

namespace quillo {
namespace {

bool looksLikeJPEG(std::string_view data)
{
    // The length is tested first so that the three indexes are in range. The casts matter where
    // char is signed: there a 0xFF byte would compare as -1.
    return data.size() >= 3 && static_cast<std::uint8_t>(data[0]) == 0xFF &&
           static_cast<std::uint8_t>(data[1]) == 0xD8 && static_cast<std::uint8_t>(data[2]) == 0xFF;
}

bool looksLikeWebP(std::string_view data)
{
    // Bytes 4 to 7 hold the RIFF chunk's length and are not compared. The length test also keeps
    // substr(8, 4) from throwing on short data.
    return data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WEBP";
}

// Whether the bytes are of the kind the format names, so that only the
// JPEG and WebP decoders ever see stored thumbnails.
bool payloadMatches(ThumbnailFormat format, std::string_view payload)
{
    switch (format) {
    case ThumbnailFormat::jpegSRGB:
    case ThumbnailFormat::jpegAdobeRGB:
        return looksLikeJPEG(payload);
    case ThumbnailFormat::webpAdobeRGB:
        return looksLikeWebP(payload);
    // Other formats pass here, so callers must deal with them separately: decodeThumbnail returns
    // before this test, and validatePeerThumbnailBlob first asks whether the format is known.
    default:
        return true;
    }
}

bool payloadMatches(const ThumbnailData& thumbnail) { return payloadMatches(thumbnail.format, thumbnail.data); }

} // namespace

Vector2i getThumbnailSize(Vector2i imageSize, int index)
{
    const int t = storedThumbnailSizes[index];
    if (imageSize.x() <= 0 || imageSize.y() <= 0)
        return {1, 1};
    // For index 0, a 6000 x 4000 image becomes 384 x 256. A 100 x 50 image would grow to 512 x
    // 256, and the next line brings it back to 100 x 50.
    Vector2i a = fitAspectRounded(imageSize, FitMode::outside, Vector2i(t, t));
    a = min_v(a, imageSize);
    // Limits long, narrow pictures: at index 1, 20000 x 500 is already below the target height and
    // stays so above, then shrinks to 8192 x about 205 here.
    Vector2i b = min_v(fitAspectRounded(a, FitMode::inside, Vector2i(8192, 8192)), a);
    // Scaling an extreme strip down to 8192 can round its short side to 0, which would leave no
    // pixels to encode.
    return max_v(b, Vector2i(1, 1));
}

namespace {

ThumbnailData encodeJPEGThumbnail(const ImageBuffer& pixels)
{
    JPEGEncodeOptions options;
    options.quality = 90;
    options.optimize = true;
    options.subsampling = ImageSaveSubsampling::sample420;
    auto bytes = encodeJPEG(pixels, options);
    return {std::string(bytes.begin(), bytes.end()), ThumbnailFormat::jpegAdobeRGB};
}

// The 8-bit sRGB pixels of the tile, when it holds them in a buffer.
CountedRef<const ImageBuffer> srgbPixels(const CountedRef<ImageTile>& tile, bool inSRGB)
{
    // The table takes bgr24u sRGB pixels and nothing else; a null result sends the tile through
    // the general transform instead.
    if (!inSRGB || tile->internalFormat() != PixelFormat::bgr24u)
        return {};
    auto storage = tile->getStorage<BufferImageStorage2D>(true);
    return storage ? storage->buffer() : CountedRef<const ImageBuffer>{};
}

} // namespace

ThumbnailData createThumbnail(const CountedRef<ImageTile>& tile, bool inSRGB)
{
    try {
        // Decoded 8-bit sRGB pixels, as the load workers scale them, by table.
        if (auto pixels = srgbPixels(tile, inSRGB))
            if (const ThumbnailColours* colours = ThumbnailColours::shared())
                return encodeJPEGThumbnail(*colours->convert(*pixels));
        // Pictures with alpha keep it in a WebP thumbnail.
        const bool alpha = hasAlpha(tile->internalFormat());
        // The source profile must match what the caller says about the tile, as the tile's pixel
        // format alone does not tell the two colour spaces apart.
        auto source = inSRGB ? createSRGBProfile() : createRazezozRGBPremultipliedProfile();
        auto transform = createColorTransform(source, tile->internalFormat(), createAdobeRGBProfile(),
                                              alpha ? PixelFormat::bgra32u : PixelFormat::bgr24u,
                                              ColorTransformIntent::perceptual);
        if (!transform)
            throw std::runtime_error("no colour transform to Adobe RGB");
        auto converted = transform->transform(tile);
        auto storage = converted->getStorage<BufferImageStorage2D>(false);
        if (!storage)
            throw std::runtime_error("converted tile has no pixel buffer");
        // JPEG has no alpha channel, so the choice of container follows the pixel format picked
        // for the transform above.
        if (alpha) {
            ImageSaveSettings settings;
            settings.quality = 90;
            MemoryOutputStream stream;
            if (!saveImage(storage->buffer(), stream, "webp", settings, {}))
                throw std::runtime_error("the WebP encoder refused the image");
            auto bytes = stream.take();
            return {std::string(bytes.begin(), bytes.end()), ThumbnailFormat::webpAdobeRGB};
        }
        return encodeJPEGThumbnail(*storage->buffer());
    } catch (const std::exception& error) {
        imageCacheLog.warn("Failed to encode image for disk cache. {}", error.what());
        // Callers see a failure as an empty thumbnail, not as an exception, so one picture that
        // cannot be encoded does not stop their work.
        return {};
    }
}

CountedRef<ImageTile> decodeThumbnail(const ThumbnailData& thumbnail, Vector2i size)
{
    ColorProfile profile;
    std::string_view extension = "jpg";
    switch (thumbnail.format) {
    case ThumbnailFormat::jpegSRGB:
        profile = createSRGBProfile();
        break;
    case ThumbnailFormat::jpegAdobeRGB:
        profile = createAdobeRGBProfile();
        break;
    case ThumbnailFormat::webpAdobeRGB:
        profile = createAdobeRGBProfile();
        extension = "webp";
        break;
    default:
        return {};
    }
    // Tested before the loader sees the data: bytes that contradict their format give null without
    // a decoding attempt.
    if (!payloadMatches(thumbnail))
        return {};
    try {
        MemoryInputStream stream(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(thumbnail.data.data()), thumbnail.data.size()));
        ImageLoadSettings settings;
        settings.colorFormat = ColorFormat::normal;
        // The profile is captured by value, so the callback does not depend on this function's
        // local variable.
        settings.defaultColorProfile = [profile] { return profile; };
        settings.sizeTarget = size;
        NullMetadataHandler none;
        return loadImage(stream, extension, none, settings).image;
    } catch (const std::exception& error) {
        imageCacheLog.diagnostic("Failed to decode thumbnail: {}", error.what());
        return {};
    }
}

void validatePeerThumbnailBlob(const std::string& blob)
{
    if (blob.size() > maxThumbnailBlobSize)
        throw std::runtime_error("Thumbnail data is too large (" + std::to_string(blob.size()) + " bytes)");
    // An empty blob is accepted, and there is no header or payload to check.
    if (blob.empty())
        return;
    // The header is read in place, as decodeThumbnailBlob splits it.
    std::string_view payload = blob;
    // A blob without the magic keeps this format and its full length, so its first bytes must be
    // those of a JPEG.
    ThumbnailFormat format = ThumbnailFormat::jpegSRGB;
    if (payload.size() >= thumbnailHeaderSize && payload.substr(0, 4) == thumbnailBlobMagic) {
        // The inner cast keeps a byte of 0x80 or more from turning negative where char is signed.
        format = static_cast<ThumbnailFormat>(static_cast<std::uint8_t>(payload[4]));
        payload.remove_prefix(thumbnailHeaderSize);
    }
    if (!isKnownThumbnailFormat(static_cast<std::uint8_t>(format)))
        throw std::runtime_error("Thumbnail data has an unknown format " + std::to_string(static_cast<int>(format)));
    // Only the JPEG and WebP formats can fail this test, so two messages cover the failures.
    if (!payloadMatches(format, payload))
        throw std::runtime_error(format == ThumbnailFormat::webpAdobeRGB ? "Thumbnail data is not a WebP image"
                                                                         : "Thumbnail data is not a JPEG image");
}

} // namespace quillo
