#include "library/export/ExportRendering.h"

#include <stdexcept>

#include "base/image/Image2D.h"
#include "base/image/Reorientation.h"
#include "base/image/colour/WorkingColourSpace.h"
#include "cache/imagecache/ImageCache.h"
#include "imageio/ImageSaver.h"
#include "library/export/ExportContext.h"
#include "library/export/ExportOrientation.h"

namespace quillo {

CountedRef<const ImageBuffer> renderExportImage(const ExportedFileInformation& plan, ExportContext& context)
{
    Vector2i size(plan.outputSize.x(), plan.outputSize.y());
    if (swapsAxes(plan.reorientation))
        size = Vector2i(size.y(), size.x());
    const ImageData loaded = context.loadImage(plan.source, size);
    if (!loaded.image)
        throw std::runtime_error("Failed to load source image");
    CountedRef<const ImageBuffer> pixels = extractAsImageBuffer(createImage(imageNormalToSRGB(extractAsTile(loaded.image))));
    if (plan.reorientation != ReorientationMode::keep)
        pixels = reorientImage(pixels, plan.reorientation);
    return pixels;
}

void writeExportImage(const CountedRef<const ImageBuffer>& image, const ExportedFileInformation& plan,
                      FileStream& output)
{
    MetadataMap metadata;
    if (!plan.xmpPacket.empty())
        metadata[metadata_fields::xmlPacket] = std::vector<std::uint8_t>(plan.xmpPacket.begin(), plan.xmpPacket.end());
    FileOutputStream stream(output);
    if (!saveImage(image, stream, plan.formatExtension, plan.imageSettings, metadata))
        throw std::runtime_error("Failed to write image file");
}

} // namespace quillo
