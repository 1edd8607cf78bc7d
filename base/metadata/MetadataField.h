#pragma once
// Identifiers of native metadata tags. One 64-bit value packs
// group << 58 | format << 52 | runtime type << 32 | count << 16 | tag.
#include <cstdint>

#include "core/Assert.h"

namespace quillo {

enum class MetadataGroup : std::uint8_t { unknown = 0, tiff = 1, exif = 2, gps = 3, iptc = 4, interop = 5, xmp = 6 };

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

// The native fields that the extended metadata record is tagged with.
namespace metadata_fields {
using G = MetadataGroup;
using F = ExifFormat;
using R = MetadataRuntimeType;
inline constexpr MetadataField make = makeField(G::tiff, F::ascii, 0, 0x010F, R::string);
inline constexpr MetadataField model = makeField(G::tiff, F::ascii, 0, 0x0110, R::string);
inline constexpr MetadataField exposureTime = makeField(G::exif, F::urational, 1, 0x829A, R::urational);
inline constexpr MetadataField fNumber = makeField(G::exif, F::urational, 1, 0x829D, R::urational);
inline constexpr MetadataField isoSpeedRatings = makeField(G::exif, F::uint16, 0, 0x8827, R::ushortArray);
inline constexpr MetadataField exposureBiasValue = makeField(G::exif, F::rational, 1, 0x9204, R::rational);
inline constexpr MetadataField focalLength = makeField(G::exif, F::urational, 1, 0x920A, R::urational);
inline constexpr MetadataField focalLengthIn35mmFilm = makeField(G::exif, F::uint16, 1, 0xA405, R::ushort_);
inline constexpr MetadataField lensModel = makeField(G::exif, F::ascii, 0, 0xA434, R::string);
inline constexpr MetadataField rating = makeField(G::exif, F::uint16, 1, 0x4746, R::ushort_);
inline constexpr MetadataField iptcUrgency = makeField(G::iptc, F::byte_, 1, 0x020A, R::ubyte_);
} // namespace metadata_fields

} // namespace quillo
