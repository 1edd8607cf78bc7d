#pragma once
// One image adapter fed an input over a memory stream: metadata only, a
// thumbnail at a small target, then a cropped full decode. No input may
// crash, hang or allocate without bound, and a delivered image always
// matches the region the result names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string_view>

#include "base/math/Rect.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/ImageIOTypes.h"
#include "imageio/ImageStreams.h"
#include "imageio/MetadataHandlers.h"
#include "support/FuzzSupport.h"

namespace quillo::fuzz {

struct ImageLoadFuzzCase {
    std::string_view extension;
    Vector2i thumbnailTarget;
    Recti crop;
    // Failures of metadata parsers and colour profiles may reach the caller;
    // otherwise any exception out of the adapter is a finding.
    bool errorsReachCaller = false;
};

template <class Format>
void loadOnce(std::span<const std::uint8_t> input, const ImageLoadFuzzCase& fuzzCase, MetadataSink& metadata,
              const ImageLoadSettings& settings)
{
    MemoryInputStream stream(input);
    ImageLoadResult result;
    try {
        Format::load(stream, fuzzCase.extension, metadata, settings, result);
    } catch (const std::runtime_error&) {
        if (!fuzzCase.errorsReachCaller)
            throw;
    }
    if (result.image && result.image->size() != result.cropRect.extents())
        std::abort();
}

template <class Format>
int fuzzImageLoad(const std::uint8_t* data, std::size_t size, const ImageLoadFuzzCase& fuzzCase)
{
    quietLogs();
    const std::span<const std::uint8_t> input(data, size);

    XMPMetadataHandler xmp([](bool, std::string_view, const XMPLazyValue& value) {
        try {
            (void)value.get();
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    MetadataSink xmpSink(xmp);
    loadOnce<Format>(input, fuzzCase, xmpSink, ImageLoadSettings::noImage());
    xmp.finalize();

    MetadataSink null(NullMetadataHandler::inst);
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    settings.minRepresentation = ImageRepresentation::thumbnail;
    settings.sizeTarget = fuzzCase.thumbnailTarget;
    loadOnce<Format>(input, fuzzCase, null, settings);

    settings.minRepresentation = ImageRepresentation::full;
    settings.sizeTarget = {};
    settings.cropRect = fuzzCase.crop;
    loadOnce<Format>(input, fuzzCase, null, settings);
    return 0;
}

} // namespace quillo::fuzz
