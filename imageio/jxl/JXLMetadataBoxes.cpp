/*
 * Metadata boxes pass through here in two steps. collectsJXLBox decides by type, before a box's
 * bytes are needed, and processJXLBox later takes the whole box and sends it to the Exif or the
 * XMP path. Both paths write into the caller's MetadataSink and keep no state between calls.
 * Errors are split by origin: an unreadable block ends in a diagnostic or in no metadata, while an
 * exception thrown by the sink during XMP delivery is carried out to the caller.
 */
#include "imageio/jxl/JXLMetadataBoxes.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/metadata/ExifReader.h"
#include "base/metadata/XMPParser.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"
#include "core/text/Utf8.h"
#include "imageio/MetadataDelivery.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.formats.jxl");
constexpr JXLBoxType exifBox{'E', 'x', 'i', 'f'};
constexpr JXLBoxType xmlBox{'x', 'm', 'l', ' '};

void processExif(MetadataSink& sink, std::span<const std::uint8_t> data)
{
    if (data.size() < 4)
        return;
    // The box starts with the big-endian offset of the TIFF header from the
    // end of this field.
    const std::uint32_t offset = std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16
                                 | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]);
    // The size check above keeps the subtraction from wrapping. Testing before adding also
    // matters: 4 + 0xFFFFFFFF would wrap to 3 in 32 bits. In a 20-byte box an offset of 6 starts
    // the TIFF data at byte 10, and 16 is the largest accepted, leaving an empty span.
    if (offset > data.size() - 4) {
        logger.diagnostic("Exif box ignored: TIFF header offset {} beyond its {} bytes", offset, data.size());
        return;
    }
    const auto tiff = data.subspan(4 + offset);
    if (tiff.size() > maxExifBlockSize) {
        logger.diagnostic("Exif box ignored: {} bytes of TIFF data, more than the {} an EXIF block may hold",
                          tiff.size(), maxExifBlockSize);
        return;
    }
    try {
        deliverExif(tiff, sink);
    } catch (const MetadataBlockError& e) {
        logger.failure(LogLevel::diagnostic, "Failed to read Exif box", e);
    }
}

void processXMP(MetadataSink& sink, std::span<const std::uint8_t> data)
{
    XMLDocument document;
    const std::string text = toValidUtf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parseXMLString(document, text, {}))
        return;
    // The outer catch cannot tell a sink's exception from a parser's by type, so the callback
    // records the sink's own exception before letting it unwind parseXMP.
    std::exception_ptr handlerFailure;
    try {
        parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) {
            try {
                return sink.set(key, value);
            } catch (...) {
                handlerFailure = std::current_exception();
                throw;
            }
        });
    } catch (const std::exception& e) {
        if (!handlerFailure)
            logger.failure(LogLevel::diagnostic, "Failed to read XMP box", e);
    }
    if (handlerFailure)
        std::rethrow_exception(handlerFailure);
}

} // namespace

// Exif depends on wantsMetadata alone; XMP also needs acceptsXMP.
bool collectsJXLBox(const MetadataSink& sink, const JXLBoxType& type)
{
    if (!sink.wantsMetadata())
        return false;
    return type == exifBox || (type == xmlBox && sink.acceptsXMP());
}

// A box of another type is ignored, so passing one does no harm. acceptsXMP is asked again here,
// but wantsMetadata is not.
void processJXLBox(MetadataSink& sink, const JXLBoxType& type, std::span<const std::uint8_t> data)
{
    if (type == exifBox)
        processExif(sink, data);
    else if (type == xmlBox && sink.acceptsXMP())
        processXMP(sink, data);
}

} // namespace quillo
