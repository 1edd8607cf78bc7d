/*
 * Unpacks the preview embedded in a RAW file and decides from its width whether it becomes the
 * load's result. A bitmap preview is converted here to the caller's colour format, or dropped when
 * it does not serve. A compressed one goes through the JPEG adapter even when its picture is not
 * wanted, because the adapter also delivers metadata. The caller's result is written only once a
 * picture is ready to be taken.
 */
#include "imageio/raw/RawPreview.h"

#include <memory>

#include <libraw/libraw.h>

#include "imageio/ColorFormatConversion.h"
#include "imageio/jpeg/JPEGImageFormat.h"
#include "imageio/raw/RawLog.h"
#include "imageio/raw/RawPixels.h"

namespace quillo {
namespace {

struct ClearMem {
    void operator()(libraw_processed_image_t* image) const { libraw_dcraw_clear_mem(image); }
};

constexpr int thumbnailWidthLimit = 1024;

// The product is formed in 64 bits. This one rounds down and scaleUp rounds up, for values that
// are not negative: from width 6000 to 1600, a crop from 100 to 310 becomes 26 to 83, so no
// requested pixel is lost.
int scaleDown(int value, int to, int from) { return static_cast<int>(std::int64_t(value) * to / from); }
int scaleUp(int value, int to, int from) { return static_cast<int>((std::int64_t(value) * to + from - 1) / from); }

} // namespace

bool rawPreviewServes(const ImageLoadSettings& settings, int previewWidth)
{
    if (settings.maxRepresentation < ImageRepresentation::thumbnail)
        return false;
    const bool callerTakesThumbnail = settings.minRepresentation <= ImageRepresentation::thumbnail;
    const bool thumbnailSized = previewWidth < thumbnailWidthLimit;
    // Both must agree: a width of 160 serves a caller whose minimum is at most a thumbnail, a
    // width of 1620 only one whose minimum lies above it.
    return callerTakesThumbnail == thumbnailSized;
}

Recti scaleCropToPreview(const Recti& crop, Vector2i fullSize, Vector2i previewSize)
{
    // Also keeps the divisions below from dividing by zero.
    if (crop.isEmpty() || fullSize.x() <= 0 || fullSize.y() <= 0)
        return {};
    Recti scaled{{scaleDown(crop.mins.x(), previewSize.x(), fullSize.x()),
                  scaleDown(crop.mins.y(), previewSize.y(), fullSize.y())},
                 {scaleUp(crop.maxs.x(), previewSize.x(), fullSize.x()),
                  scaleUp(crop.maxs.y(), previewSize.y(), fullSize.y())}};
    return scaled.isEmpty() ? Recti{} : scaled;
}

void loadRawPreview(libraw_data_t& data, Vector2i fullSize, const ImageLoadSettings& settings,
                    ImageLoadResult& result, MetadataSink& metadata)
{
    if (const int error = libraw_unpack_thumb(&data)) {
        rawLog.debug("Error unpacking RAW thumb: {}", error);
        return;
    }
    int error = 0;
    // Owns LibRaw's copy and frees it on every way out; the JPEG stream below only views these
    // bytes, so this must outlive the load.
    std::unique_ptr<libraw_processed_image_t, ClearMem> preview(libraw_dcraw_make_mem_thumb(&data, &error));
    if (!preview)
        return;
    const bool take = rawPreviewServes(settings, data.thumbnail.twidth);

    if (preview->type == LIBRAW_IMAGE_BITMAP) {
        if (!take)
            return;
        auto tile = extractRawImage(*preview, RawSampleForm::asDecoded);
        const ColorProfile srgb = createSRGBProfile();
        convertColorFormat(tile, defaultSourceProfile(settings, srgb), settings.colorFormat, srgb);
        // Read before the move below empties the tile handle.
        const Vector2i size = tile->size();
        result.image = std::move(tile);
        result.uncroppedSize = size;
        result.cropRect = {{0, 0}, size};
        return;
    }

    // Compressed data is handed to the JPEG adapter, which also reads its
    // metadata; the crop is moved into the preview's coordinates.
    MemoryInputStream stream(std::span<const std::uint8_t>(preview->data, preview->data_size));
    ImageLoadSettings previewSettings = settings;
    if (take) {
        // The preview is the picture the caller takes: the JPEG's own main image.
        previewSettings.minRepresentation = ImageRepresentation::full;
        previewSettings.maxRepresentation = ImageRepresentation::full;
    } else {
        // Only the value preview is replaced here; other limits pass unchanged, so a caller's
        // narrower range still holds for the adapter.
        if (previewSettings.minRepresentation == ImageRepresentation::preview)
            previewSettings.minRepresentation = ImageRepresentation::full;
        if (previewSettings.maxRepresentation == ImageRepresentation::preview)
            previewSettings.maxRepresentation = ImageRepresentation::full;
    }
    if (settings.hasCropRect()) {
        const Vector2i previewSize{data.thumbnail.twidth, data.thumbnail.theight};
        const Recti crop = scaleCropToPreview(settings.cropRect, fullSize, previewSize);
        if (crop.isEmpty())
            return;
        previewSettings.cropRect = crop;
    }
    // Filled separately, so that a failed load or one run just for its metadata leaves the
    // caller's result as it was.
    ImageLoadResult previewResult;
    const ImageIOStatus status = JPEGImageFormat::load(stream, "jpg", metadata, previewSettings, previewResult);
    if (status == ImageIOStatus::ok && take)
        result = std::move(previewResult);
}

} // namespace quillo
