#pragma once
// Identifiers of native metadata tags. One 64-bit value packs
// group << 58 | format << 52 | runtime type << 32 | count << 16 | tag,
// so a field's raw bytes can be decoded without any other table.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Assert.h"

namespace quillo {

enum class MetadataGroup : std::uint8_t {
    unknown = 0,
    tiff = 1,
    exif = 2,
    gps = 3,
    iptc = 4,
    interop = 5,
    xmp = 6,
    makerNotesAsahi = 7,
    makerNotesCanon = 8,
    makerNotesCasioType1 = 9,
    makerNotesCasioType2 = 10,
    makerNotesFuji = 11,
    makerNotesKyocera = 12,
    makerNotesMinolta = 13,
    makerNotesNikonType1 = 14,
    makerNotesNikonType2 = 15,
    makerNotesNikonType3 = 16,
    makerNotesOlympusType1 = 17,
    makerNotesPanasonic = 18,
    makerNotesPentax = 19,
    makerNotesSigmaFoveon = 20,
    makerNotesSigmaSD1 = 21,
    makerNotesSony = 22,
    // The directories after the first of a TIFF chain: EXIF's thumbnail
    // (IFD1), a TIFF file's further pages. No named field lies here.
    ifd1 = 23,
};

// The member's name ("exif", "makerNotesCanon"); "unknown" for other values.
std::string_view metadataGroupName(MetadataGroup group);

// TIFF data format of a field's raw bytes.
enum class ExifFormat : std::uint8_t {
    ubyte_ = 1,
    ascii = 2,
    uint16 = 3,
    uint32 = 4,
    urational = 5,
    byte_ = 6,
    undefined = 7,
    int16 = 8,
    int32 = 9,
    rational = 10,
    float_ = 11,
    double_ = 12,
    oecf = 13,
};

// Whether a format code read from a block is one of the formats above.
constexpr bool isKnownExifFormat(unsigned code) { return code >= 1 && code <= 13; }

// Bytes of one element of a format; 0 for oecf.
constexpr unsigned metadataFormatSize(ExifFormat format)
{
    constexpr unsigned sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0};
    const auto code = static_cast<unsigned>(format);
    QUILLO_ASSERT(isKnownExifFormat(code), "metadataFormatSize: not a TIFF format");
    return sizes[code];
}

// The value type a field has once decoded.
enum class MetadataRuntimeType : std::uint8_t {
    bool_ = 0,
    ubyte_ = 1,
    short_ = 2,
    ushort_ = 3,
    int_ = 4,
    uint_ = 5,
    float_ = 6,
    double_ = 7,
    string = 8,
    wstring = 9,
    rational = 10,
    urational = 11,
    byteArray = 12,
    ushortArray = 13,
    uintArray = 14,
    rationalArray = 15,
    urationalArray = 16,
    rawBytes = 17,
};

// Byte order of raw field bytes.
enum class Endian : std::uint8_t { bigEndian = 0, littleEndian = 1 };

enum class MetadataField : std::uint64_t {};

// count: 1 a single value, n > 1 exactly n elements, 0 any number.
// For IPTC the tag is record number * 256 + dataset number.
constexpr MetadataField makeField(MetadataGroup group, ExifFormat format, std::uint16_t count, std::uint16_t tag,
                                  MetadataRuntimeType runtimeType)
{
    QUILLO_ASSERT(static_cast<unsigned>(group) < 64 && static_cast<unsigned>(format) < 64,
                  "makeField: group or format out of range");
    return static_cast<MetadataField>(static_cast<std::uint64_t>(group) << 58 | static_cast<std::uint64_t>(format) << 52
                                      | static_cast<std::uint64_t>(runtimeType) << 32
                                      | static_cast<std::uint64_t>(count) << 16 | tag);
}

constexpr MetadataGroup metadataGroup(MetadataField f) { return static_cast<MetadataGroup>(static_cast<std::uint64_t>(f) >> 58); }
constexpr ExifFormat metadataFormat(MetadataField f) { return static_cast<ExifFormat>((static_cast<std::uint64_t>(f) >> 52) & 0x3F); }
constexpr MetadataRuntimeType metadataRuntimeType(MetadataField f)
{
    return static_cast<MetadataRuntimeType>((static_cast<std::uint64_t>(f) >> 32) & 0xFF);
}
constexpr std::uint16_t metadataArrayLength(MetadataField f) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(f) >> 16); }
constexpr std::uint16_t metadataTag(MetadataField f) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(f)); }

// The named native fields (316), as listed in MetadataFieldList.inc.
namespace metadata_fields {
#define QUILLO_FIELD(name, group, format, runtime, count, tag)                                                          \
    inline constexpr MetadataField name =                                                                              \
        makeField(MetadataGroup::group, ExifFormat::format, count, tag, MetadataRuntimeType::runtime);
#include "base/metadata/MetadataFieldList.inc"
#undef QUILLO_FIELD
} // namespace metadata_fields

// The name of a named field ("imageWidth"); empty for any other value.
std::string_view metadataFieldName(MetadataField field);

// The named field reported under a group and tag number, if there is one.
std::optional<MetadataField> findMetadataField(MetadataGroup group, std::uint16_t tag);

} // namespace quillo
