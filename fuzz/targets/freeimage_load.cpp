// General-format loading through FreeImage over an in-memory stream:
// metadata, thumbnails, scaled and cropped decodes. No input may crash,
// hang or allocate without bound, and a delivered image always matches the
// region the result names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/freeimage/FreeImageImageFormat.h"
#include "support/FuzzSupport.h"

namespace {

using namespace quillo;

void load(std::span<const std::uint8_t> input, MetadataSink& metadata, const ImageLoadSettings& settings)
{
    MemoryInputStream stream(input);
    ImageLoadResult result;
    try {
        FreeImageImageFormat::load(stream, "png", metadata, settings, result);
    } catch (const std::runtime_error&) {
        // Failures of the metadata parsers and colour profiles reach the caller.
    }
    if (result.image && result.image->size() != result.cropRect.extents())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    const std::span<const std::uint8_t> input(data, size);

    XMPMetadataHandler xmp([](bool, std::string_view, const XMPLazyValue& value) {
        try {
            (void)value.get();
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    MetadataSink xmpSink(xmp);
    load(input, xmpSink, ImageLoadSettings::noImage());
    xmp.finalize();

    MetadataSink null(NullMetadataHandler::inst);
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    settings.minRepresentation = ImageRepresentation::thumbnail;
    settings.sizeTarget = {4, 4};
    load(input, null, settings);

    settings.minRepresentation = ImageRepresentation::full;
    settings.sizeTarget = {};
    settings.cropRect = {{2, 1}, {9, 5}};
    load(input, null, settings);
    return 0;
}
