// Camera RAW files read by LibRaw in the RAW worker, through the stream
// bridge: metadata only, then the embedded preview. The adapter answers a
// status or the handler's own failure, whatever the worker does; nothing
// else may leave it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/raw/LibRAWImageFormat.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const std::span<const std::uint8_t> input(data, size);
    {
        XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue& value) {
            try {
                (void)value.get();
            } catch (const std::runtime_error&) {
            }
            return true;
        });
        MemoryInputStream stream(input);
        MetadataSink sink(handler);
        ImageLoadResult result;
        LibRAWImageFormat::load(stream, "dng", sink, ImageLoadSettings::noImage(), result);
        if (result.image)
            std::abort();
        handler.finalize();
    }
    {
        ImageLoadSettings settings;
        settings.minRepresentation = ImageRepresentation::thumbnail;
        settings.maxRepresentation = ImageRepresentation::preview;
        settings.sizeTarget = {160, 120};
        MemoryInputStream stream(input);
        MetadataSink sink(NullMetadataHandler::inst);
        ImageLoadResult result;
        LibRAWImageFormat::load(stream, "nef", sink, settings, result);
        if (result.image && (result.image->width() > 16384 || result.image->height() > 16384))
            std::abort();
    }
    return 0;
}
