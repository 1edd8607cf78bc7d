/*
 * Loads a Photoshop document in separate passes over one stream: first the resources, then the
 * stored composite, or the layers when no usable composite exists. The header size and the
 * requested crop decide the region, the size target decides one whole reduction factor, and both
 * are settled before layers are blended, so that only the needed area is composed. Metadata is
 * delivered before any pixel work, so it reaches the sink even when the crop turns out empty or
 * blending fails. The pixel words belong to the parsed document, which must live until the result
 * buffer has been filled from them.
 */
#include "imageio/psd/PSDImageFormat.h"

#include <algorithm>
#include <climits>
#include <exception>

#include "base/image/BoxScaling.h"
#include "base/metadata/ExifReader.h"
#include "base/metadata/XMPParser.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"
#include "core/text/Utf8.h"
#include "imageio/ColorFormatConversion.h"
#include "imageio/MetadataDelivery.h"
#include "imageio/psd/PsdReader.h"

namespace quillo {

namespace {

const LogChannel logger("nurvel.imaging.formats.libpsd");

// The adapter's stream as the reader's source; read failures deliver
// nothing, which the reader reports as fread_error.
class StreamSource final : public PsdSource {
public:
    explicit StreamSource(ImageInputStream& stream) : m_stream(stream) {}

    std::size_t read(std::span<std::uint8_t> buffer) override
    {
        try {
            return m_stream.read(buffer);
        } catch (const std::exception&) {
            return 0;
        }
    }
    bool seek(std::uint64_t position) override
    {
        try {
            m_stream.seek(position);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // A size that cannot be had becomes 0, which readPsd answers with fread_error before it parses
    // anything.
    std::uint64_t size() override
    {
        try {
            return m_stream.size();
        } catch (const std::exception&) {
            return 0;
        }
    }

private:
    // Borrowed, so the stream must outlive this object. The passes share its position, and each
    // one starts by seeking back to 0.
    ImageInputStream& m_stream;
};

bool isPsdExtension(std::string_view extension)
{
    std::string lower(extension);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "psd" || lower == "psb";
}

// The span borrows the string's storage, so the string must stay alive and unchanged while the
// span is in use.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An empty block means the resource was absent. A std::runtime_error from parsing is logged and
// dropped, so one damaged block stops neither the other blocks nor the load. The size limit
// applies to EXIF blocks only.
void deliverBlock(const std::string& block, MetadataSink& metadata, bool iptc, std::string_view failure)
{
    if (block.empty())
        return;
    if (!iptc && block.size() > maxExifBlockSize) {
        logger.diagnostic("{}: {} bytes, more than the {} an EXIF block may hold", failure, block.size(),
                          maxExifBlockSize);
        return;
    }
    try {
        iptc ? deliverIPTC(bytesOf(block), metadata) : deliverExif(bytesOf(block), metadata);
    } catch (const std::runtime_error& error) {
        logger.failure(LogLevel::diagnostic, failure, error);
    }
}

void deliverXMP(const std::string& packet, MetadataSink& metadata)
{
    if (packet.empty() || !metadata.acceptsXMP())
        return;
    auto text = toValidUtf8(packet);
    // Drops one terminating NUL, so that the XML parser sees only the packet's text.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    XMLDocument document;
    if (!parseXMLString(document, text, {})) {
        logger.warn("Failed to parse XMP metadata XML block.");
        return;
    }
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) { return metadata.set(key, value); });
}

// Rounds up for values that are not negative: 1001 by 4 gives 1004 / 4 = 251. The sum is made in
// 64 bits so that a value near INT_MAX cannot overflow.
int ceilDiv(int value, int divisor) { return int((std::int64_t(value) + divisor - 1) / divisor); }

} // namespace

// The smaller quotient wins, so neither constrained axis falls below its target: 4000 x 3000 for
// 1000 x 500 gives min(4, 6) = 4 and an image of 1000 x 750. An axis whose target is 0 or less
// puts no limit on the factor.
int psdScaleFactor(Vector2i size, Vector2i target)
{
    if (target == Vector2i{} || target == size)
        return 1;
    int factor = INT_MAX;
    if (target.x() > 0)
        factor = std::min(factor, size.x() / target.x());
    if (target.y() > 0)
        factor = std::min(factor, size.y() / target.y());
    // INT_MAX is left when no axis was constrained, and 0 results when the target exceeds the
    // size; both mean no reduction.
    return factor == INT_MAX || factor < 2 ? 1 : factor;
}

ImageIOStatus PSDImageFormat::load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                                   const ImageLoadSettings& settings, ImageLoadResult& result)
{
    if (!isPsdExtension(extension))
        return ImageIOStatus::unsupportedFormat;

    StreamSource source(stream);
    PsdDocument info;
    if (const auto status = readPsd(source, PsdReadScope::metadata, info); status != PsdStatus::done) {
        logger.debug("Failed to load PSD metadata: {}", psdStatusName(status));
        return ImageIOStatus::formatError;
    }

    const bool wantPixels = settings.isAllowed(ImageRepresentation::full);
    PsdDocument pixels;
    bool useComposite = false;
    if (wantPixels) {
        // Only a composite the document calls real is worth reading.
        const auto status = info.resources.hasRealMergedData ? readPsd(source, PsdReadScope::composite, pixels)
                                                             : PsdStatus::done;
        // The flag is tested again because status is also done when the composite was never read.
        if (info.resources.hasRealMergedData && status == PsdStatus::done && pixels.merged) {
            useComposite = true;
        } else {
            logger.debug("Falling back to blend layers for non-compatibility PSD");
            pixels = PsdDocument{};
            if (const auto full = readPsd(source, PsdReadScope::document, pixels); full != PsdStatus::done) {
                logger.debug("Failed to load PSD: {}", psdStatusName(full));
                return ImageIOStatus::formatError;
            }
            // A full read takes the composite only when it found no layers; otherwise the layers
            // are blended below.
            useComposite = pixels.layers.empty() && pixels.merged;
        }
    }

    const auto& header = wantPixels ? pixels.header : info.header;
    const Vector2i fullSize{header.width, header.height};
    Recti crop{{0, 0}, fullSize};
    if (!settings.cropRect.isEmpty()) {
        const auto& wanted = settings.cropRect;
        // Clamping to the canvas can leave nothing of a crop that lies outside it; the load then
        // ends with ok and no image.
        crop.mins = {std::max(wanted.mins.x(), 0), std::max(wanted.mins.y(), 0)};
        crop.maxs = {std::min(wanted.maxs.x(), fullSize.x()), std::min(wanted.maxs.y(), fullSize.y())};
    }
    result.uncroppedSize = fullSize;
    result.cropRect = crop;

    if (metadata.wantsMetadata()) {
        deliverBlock(info.resources.exif1, metadata, false, "Failed to parse PSD EXIF1 data");
        deliverBlock(info.resources.exif3, metadata, false, "Failed to parse PSD EXIF3 data");
        deliverBlock(info.resources.iptc, metadata, true, "Failed to parse PSD IPTC data");
        deliverXMP(info.resources.xmp, metadata);
    }
    deliverImageSize(metadata, std::uint32_t(fullSize.x()), std::uint32_t(fullSize.y()));
    // Frees the resource blocks before the pixel work. header may refer to info, so code below
    // uses fullSize, and the ICC profile comes from pixels.
    info = PsdDocument{};

    if (crop.isEmpty() || !wantPixels)
        return ImageIOStatus::ok;

    // Reduce by one factor for both axes, from the crop widened to whole
    // factor blocks, so that the delivered region lies on the reduced grid.
    const int factor = psdScaleFactor(fullSize, settings.sizeTarget);
    // With factor 4 and width 1001, a crop from x 10 to 21 widens to 8 to 24. One that ends at
    // 1001 rounds up to 1004 and is cut back to 1001, so the last block may be narrower.
    const Recti region{{crop.mins.x() / factor * factor, crop.mins.y() / factor * factor},
                       {std::min(ceilDiv(crop.maxs.x(), factor) * factor, fullSize.x()),
                        std::min(ceilDiv(crop.maxs.y(), factor) * factor, fullSize.y())}};

    // The words to read: the whole composite, or the layers composed over the region.
    PsdPixels* words = &pixels.merged;
    Recti wordsRect{{0, 0}, fullSize};
    if (!useComposite) {
        // region is not empty and lies inside the canvas, so blendPsdLayers does not shrink it,
        // and the blended words match wordsRect exactly.
        const PsdRect area{region.mins.x(), region.mins.y(), region.maxs.x(), region.maxs.y()};
        if (blendPsdLayers(pixels, area) != PsdStatus::done) {
            logger.warn("Failed to blend PSD image");
            return ImageIOStatus::formatError;
        }
        words = &pixels.blended;
        wordsRect = region;
    }

    CountedRef<ImageBuffer> buffer;
    {
        const Vector2i wordsSize = wordsRect.extents();
        auto view = CountedRef<ImageBuffer>::create(
            wordsSize, PixelFormat::bgra32u,
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(words->words.get()),
                                    std::size_t(wordsSize.x()) * std::size_t(wordsSize.y()) * 4),
            Vector1l{std::int64_t(wordsSize.x()) * 4}, CountedRef<ByteArray>{});
        // Only the whole composite needs this cut; blended words already start at the region's
        // corner.
        if (region != wordsRect)
            view->cropInPlace(Recti{region.mins - wordsRect.mins, region.maxs - wordsRect.mins});
        if (factor > 1) {
            const Vector2i scaledSize{ceilDiv(region.width(), factor), ceilDiv(region.height(), factor)};
            const Vector2i scaledFull{ceilDiv(fullSize.x(), factor), ceilDiv(fullSize.y(), factor)};
            logger.debug("Scaling PSD from {} to {} (factor {})", fullSize, scaledFull, factor);
            buffer = CountedRef<ImageBuffer>::create(scaledSize, PixelFormat::bgra32u);
            boxScale(buffer, CountedRef<const ImageBuffer>(view));
            result.uncroppedSize = scaledFull;
            // The division is exact because region.mins are multiples of factor: a region from 8
            // to 24 at factor 4 is reported as 2 to 6.
            result.cropRect = Recti{region.mins / factor, region.mins / factor + scaledSize};
        } else {
            buffer = view->dup();
        }
    }

    ColorProfile srgb = createSRGBProfile();
    // sRGB stands in when the document has no ICC profile or the profile is rejected, so a bad
    // profile does not fail the load.
    ColorProfile profile = srgb;
    if (!pixels.resources.icc.empty()) {
        try {
            profile = createProfileFromICC(bytesOf(pixels.resources.icc), false);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Invalid PSD ICC color profile", error);
        }
    }
    // Releases the words that view was laid over. This must stay after buffer is filled, and
    // nothing below may use pixels.
    pixels = PsdDocument{};
    result.image = CountedRef<ImageTile>::create(buffer, ImageRenderFlags{});
    convertColorFormat(result.image, profile, settings.colorFormat, srgb);
    return ImageIOStatus::ok;
}

} // namespace quillo
