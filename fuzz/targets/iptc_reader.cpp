// IPTC-IIM blocks: datasets are read and every named field is converted as
// the image readers would.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "base/metadata/IPTCReader.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    // Values are lazy, so calling get() is what makes the conversion run; a value that cannot be
    // converted is dropped and the rest go on.
    XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue& value) {
        try {
            (void)value.get();
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    try {
        // Datasets without a known field are passed over, and returning true after them keeps an
        // unknown one from being treated differently from a named one.
        parseIPTC(std::span<const std::uint8_t>(data, size), [&](const ExifTagInfo& tag) {
            if (const auto field = findMetadataField(tag.group, tag.id))
                handler.set(*field, tag.value, tag.endian);
            return true;
        });
    } catch (const std::runtime_error&) {
    }
    return 0;
}
