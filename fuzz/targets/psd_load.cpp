// Photoshop documents: the reader in every scope, the layer blending, and
// the adapter with metadata, a crop and a size target, never crash and
// report every fault as a status.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/ImageStreams.h"
#include "imageio/psd/PSDImageFormat.h"
#include "imageio/psd/PsdReader.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const std::span<const std::uint8_t> input(data, size);
    for (const auto scope : {PsdReadScope::metadata, PsdReadScope::composite, PsdReadScope::document}) {
        PsdMemorySource source(input);
        PsdDocument document;
        if (readPsd(source, scope, document) == PsdStatus::done && scope == PsdReadScope::document)
            (void)blendPsdLayers(document, {0, 0, 64, 64});
    }

    XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue& value) {
        try {
            (void)value.get();
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    MetadataSink sink(handler);
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    settings.sizeTarget = {16, 16};
    settings.cropRect = Recti{{1, 1}, {40, 30}};
    MemoryInputStream stream(input);
    ImageLoadResult result;
    try {
        (void)PSDImageFormat::load(stream, "psd", sink, settings, result);
    } catch (const std::runtime_error&) {
        // Metadata parsing and colour conversion may throw; the reader never does.
    }
    if (result.image && result.image->size() != result.cropRect.extents())
        std::abort();
    return 0;
}
