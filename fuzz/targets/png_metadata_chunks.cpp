// PNG chunk walks: the eXIf and XMP chunks found are delivered and every
// value is read, as the metadata readers would. However many XMP chunks a
// file holds, the walk inflates at most the limit and one buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/png/PNGMetadataChunks.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue& value) {
        try {
            (void)value.get();
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    MemoryInputStream stream(std::span<const std::uint8_t>(data, size));
    if (readPNGMetadataChunks(stream).inflatedBytes > maxPNGMetadataChunkBytes + 16384)
        std::abort();
    MetadataSink sink(handler);
    deliverPNGMetadataChunks(stream, sink, true);
    handler.finalize();
    return 0;
}
