/*
 * Walks the tags FreeImage attached to a bitmap and passes them on in a fixed order: the tag
 * models of a table, then the XMP packet if the sink accepts it, then width and height. A tag's
 * number is looked up within its model's group; a known one is wrapped as an ExifTagInfo and
 * converted to a field, an unknown one is skipped. The iterator class closes FreeImage's search
 * handle even when the sink throws.
 */
#include "imageio/freeimage/FreeImageMetadata.h"

#include <exception>
#include <string>
#include <string_view>

#include <FreeImage.h>

#include "base/metadata/ExifTagField.h"
#include "base/metadata/XMPParser.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"
#include "core/text/Utf8.h"
#include "imageio/MetadataDelivery.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.formats.freeimage");

struct ModelGroup {
    FREE_IMAGE_MDMODEL model;
    std::string_view modelName;
    MetadataGroup group;
};

// The same tag number can mean different things in different groups, so each model is tied to the
// group its numbers are looked up in. The table's order is the order of delivery.
constexpr ModelGroup modelGroups[] = {
    {FIMD_EXIF_MAIN, "FIMD_EXIF_MAIN", MetadataGroup::tiff},
    {FIMD_EXIF_EXIF, "FIMD_EXIF_EXIF", MetadataGroup::exif},
    {FIMD_EXIF_GPS, "FIMD_EXIF_GPS", MetadataGroup::gps},
    {FIMD_EXIF_INTEROP, "FIMD_EXIF_INTEROP", MetadataGroup::interop},
    {FIMD_IPTC, "FIMD_IPTC", MetadataGroup::iptc},
};

std::string_view tagTypeName(FREE_IMAGE_MDTYPE type)
{
    // Each name stands at the index of its FIDT value; FIDT_UNKNOWN15 fills the gap before
    // FIDT_LONG8, which is 16.
    constexpr std::string_view names[] = {"FIDT_NOTYPE", "FIDT_BYTE",  "FIDT_ASCII",     "FIDT_SHORT",   "FIDT_LONG",
                                          "FIDT_RATIONAL", "FIDT_SBYTE", "FIDT_UNDEFINED", "FIDT_SSHORT", "FIDT_SLONG",
                                          "FIDT_SRATIONAL", "FIDT_FLOAT", "FIDT_DOUBLE", "FIDT_IFD",     "FIDT_PALETTE",
                                          "FIDT_UNKNOWN15", "FIDT_LONG8", "FIDT_SLONG8", "FIDT_IFD8"};
    // As an unsigned index a negative type becomes a huge one, so a single comparison rejects both
    // ends.
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(names) ? names[index] : "FIDT_UNKNOWN";
}

// Closes an iterator on every way out.
class MetadataIterator {
public:
    MetadataIterator(FREE_IMAGE_MDMODEL model, FIBITMAP* bitmap)
        : m_handle(FreeImage_FindFirstMetadata(model, bitmap, &m_tag))
    {
    }
    ~MetadataIterator()
    {
        if (m_handle)
            FreeImage_FindCloseMetadata(m_handle);
    }
    MetadataIterator(const MetadataIterator&) = delete;
    MetadataIterator& operator=(const MetadataIterator&) = delete;

    explicit operator bool() const { return m_handle != nullptr; }
    FITAG* tag() const { return m_tag; }
    bool next() { return FreeImage_FindNextMetadata(m_handle, &m_tag) != 0; }

private:
    // Must stay declared before m_handle: members are initialised in this order, and the other way
    // round this null would overwrite the tag that FreeImage_FindFirstMetadata stores through
    // &m_tag.
    FITAG* m_tag = nullptr;
    FIMETADATA* m_handle;
};

void deliverModel(FIBITMAP* bitmap, const ModelGroup& entry, MetadataSink& metadata)
{
    MetadataIterator tags(entry.model, bitmap);
    logger.verboseDebug("LOADING METADATA: {}", tags ? "true" : "false");
    if (!tags)
        return;
    // The first tag came with the iterator, so the body runs before the first next(). In a
    // do-while, continue jumps to the condition, so a skipped tag still moves on to the following
    // one.
    do {
        FITAG* tag = tags.tag();
        if (!tag) {
            logger.warn("FreeImage returned null tag when iterating metadata for {}", entry.modelName);
            continue;
        }
        const std::uint16_t id = FreeImage_GetTagID(tag);
        if (logEnabled(LogLevel::verboseDebug)) {
            const char* key = FreeImage_GetTagKey(tag);
            logger.verboseDebug("{} {:04x} {} type={}[{}]", metadataGroupName(entry.group), id, key ? key : "",
                                tagTypeName(FreeImage_GetTagType(tag)), FreeImage_GetTagCount(tag));
        }
        if (!findMetadataField(entry.group, id)) {
            logger.verboseDebug("Unknown tag {} for {}", id, metadataGroupName(entry.group));
            continue;
        }
        // FreeImage's tag types up to FIDT_DOUBLE are the TIFF formats, its
        // values in this machine's byte order.
        const unsigned type = FreeImage_GetTagType(tag);
        // Types above FIDT_DOUBLE (12), such as FIDT_IFD (13), are passed on as format 0.
        const ExifTagInfo info{entry.group,
                               Endian::littleEndian,
                               id,
                               static_cast<ExifFormat>(type <= FIDT_DOUBLE ? type : 0),
                               static_cast<std::uint32_t>(FreeImage_GetTagCount(tag)),
                               tagBytes(tag)};
        if (const auto field = fieldOfTag(info))
            metadata.set(*field, info.value, info.endian);
    } while (tags.next());
}

void deliverXMP(FIBITMAP* bitmap, MetadataSink& metadata)
{
    MetadataIterator tags(FIMD_XMP, bitmap);
    if (!tags || !tags.tag())
        return;
    const auto bytes = tagBytes(tags.tag());
    // The packet is taken by its length, not as a C string, and made valid UTF-8 before it is
    // parsed. One trailing NUL counted in that length is dropped below, as XML does not allow the
    // character.
    std::string text = toValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    XMLDocument document;
    // A malformed packet is logged and dropped; the fields delivered before it stay, and the image
    // size still follows.
    if (!parseXMLString(document, text, {})) {
        logger.diagnostic("Failed to parse XMP metadata XML block.");
        return;
    }
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) { return metadata.set(key, value); });
}

} // namespace

std::span<const std::uint8_t> tagBytes(FITAG* tag)
{
    const auto* value = static_cast<const std::uint8_t*>(FreeImage_GetTagValue(tag));
    // A tag without a value gives an empty span, so its stated length is never paired with a null
    // pointer.
    if (!value)
        return {};
    return {value, FreeImage_GetTagLength(tag)};
}

void loadFreeImageMetadata(FIBITMAP* bitmap, MetadataSink& metadata)
{
    for (const ModelGroup& entry : modelGroups)
        deliverModel(bitmap, entry, metadata);
    if (metadata.acceptsXMP())
        deliverXMP(bitmap, metadata);
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned height = FreeImage_GetHeight(bitmap);
    logger.debug("FreeImage set MD size: {} X {}", width, height);
    deliverImageSize(metadata, width, height);
}

} // namespace quillo
