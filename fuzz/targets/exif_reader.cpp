// EXIF/TIFF blocks: every reported value lies inside the input, the tags
// and value bytes handed out stay within the work bound of the input's
// size, and every named field is decoded and converted as the image readers
// would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "base/metadata/ExifReader.h"
#include "base/metadata/ExifTagField.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const std::span<const std::uint8_t> input(data, size);
    XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue& value) {
        try {
            (void)value.get();
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    std::uint64_t work = 0;
    try {
        parseExif(input, [&](const ExifTagInfo& tag) {
            if (!tag.value.empty() && (tag.value.data() < data || tag.value.data() + tag.value.size() > data + size))
                std::abort();
            work += 1 + tag.value.size();
            if (work > exifWorkBudget(size))
                std::abort();
            if (const auto field = fieldOfTag(tag))
                handler.set(*field, tag.value, tag.endian);
            return true;
        });
    } catch (const std::runtime_error&) {
    }
    handler.finalize();
    return 0;
}
