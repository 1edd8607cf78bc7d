/*
 * Decides whether a tag's raw bytes can be read as the named field registered for its group and
 * number. fieldOfTag looks the field up and asks tagFitsField, which compares formats by family
 * and then the length in bytes. A mismatch is logged and gives no field, so a caller can go on to
 * the next tag.
 */
#include "base/metadata/ExifTagField.h"

#include <string>

#include <fmt/format.h>

#include "base/metadata/GPSCoordinateText.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.imaging.metadata.fields");

bool knownFormat(ExifFormat format) { return isKnownExifFormat(static_cast<unsigned>(format)); }

// Formats whose elements read the same way: 0 for those that stand alone.
int formatFamily(ExifFormat format)
{
    switch (format) {
    case ExifFormat::ubyte_:
    case ExifFormat::ascii:
    case ExifFormat::byte_:
    case ExifFormat::undefined: return 1;
    case ExifFormat::uint16:
    case ExifFormat::int16: return 2;
    case ExifFormat::uint32:
    case ExifFormat::int32: return 3;
    case ExifFormat::urational:
    case ExifFormat::rational: return 4;
    default: return 0;
    }
}

std::string_view formatName(ExifFormat format)
{
    // Indexed by the format's numeric code, so the order must follow the codes 0 to 13;
    // knownFormat guards the lookup.
    constexpr std::string_view names[] = {"",          "ubyte", "ascii", "uint16", "uint32",
                                          "urational", "byte",  "undefined", "int16", "int32",
                                          "rational",  "float", "double", "oecf"};
    return knownFormat(format) ? names[static_cast<unsigned>(format)] : "unknown";
}

// A coordinate given as text is taken only when it reads as one.
bool isTextCoordinate(const ExifTagInfo& tag, MetadataField field)
{
    return tag.format == ExifFormat::ascii
        && (field == metadata_fields::gpsLatitude || field == metadata_fields::gpsLongitude)
        && isReadableCoordinateText(tag.value);
}

// Texts and raw byte strings are read whatever their length; a field of a
// fixed number of numbers (or of bytes standing for numbers) needs just that many.
bool anyLength(MetadataField field)
{
    if (metadataArrayLength(field) == 0 || metadataFormat(field) == ExifFormat::ascii)
        return true;
    const MetadataRuntimeType type = metadataRuntimeType(field);
    return type == MetadataRuntimeType::string || type == MetadataRuntimeType::rawBytes;
}

std::string expectedOf(MetadataField field)
{
    const ExifFormat format = metadataFormat(field);
    const std::uint16_t count = metadataArrayLength(field);
    if (anyLength(field))
        return std::string(formatName(format));
    // Gives texts such as "3 urational" for the diagnostic line; fields of free length show the
    // format alone.
    return fmt::format("{} {}", count, formatName(format));
}

} // namespace

bool tagFitsField(const ExifTagInfo& tag, MetadataField field)
{
    if (!knownFormat(tag.format))
        return false;
    // Must come before the format test, which would turn down text for a field stored as numbers.
    if (isTextCoordinate(tag, field))
        return true;
    const ExifFormat format = metadataFormat(field);
    // Equal formats pass before families are looked at, so a float still fits a float field
    // although its family is 0. A uint32 tag for a uint16 field fails: families 3 and 2.
    if (tag.format != format && (formatFamily(tag.format) == 0 || formatFamily(tag.format) != formatFamily(format)))
        return false;
    if (anyLength(field))
        return true;
    // Measured in bytes with the field's own element size: three urationals need exactly 24.
    // Within a family the element sizes agree, so a signed tag is measured correctly too.
    return tag.value.size() == std::size_t{metadataArrayLength(field)} * metadataFormatSize(format);
}

std::optional<MetadataField> fieldOfTag(const ExifTagInfo& tag)
{
    const std::optional<MetadataField> field = findMetadataField(tag.group, tag.id);
    // A tag without a named field returns here as an empty optional, without a log line.
    if (!field || tagFitsField(tag, *field))
        return field;
    logger.diagnostic("Skipping {} tag 0x{:04X} ({}): {} {} where {} is expected", metadataGroupName(tag.group),
                      tag.id, metadataFieldName(*field), tag.count, formatName(tag.format), expectedOf(*field));
    return std::nullopt;
}

} // namespace quillo
