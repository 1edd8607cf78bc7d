/*
 * Maps kinds of extended fields to the XMP properties they are tagged with. Three layers of
 * compile-time constants build on one another: one-element lists of metadata fields, property
 * definitions made from those lists, and a table of pointers to the definitions indexed by kind
 * number. A lookup only reads that table, so the pointer a caller gets refers to a static
 * constant: it stays valid for the whole run and must not be freed.
 */
#include "filesystem/metadata/ExtendedMetadataField.h"

#include <array>

namespace quillo {

namespace {

namespace mf = metadata_fields;
using enum XMPValueTypes;

constexpr MetadataField isoSpeedRatings[] = {mf::isoSpeedRatings};
constexpr MetadataField exposureTime[] = {mf::exposureTime};
constexpr MetadataField fNumber[] = {mf::fNumber};
constexpr MetadataField exposureBias[] = {mf::exposureBiasValue};
constexpr MetadataField focalLength[] = {mf::focalLength};
constexpr MetadataField focalLength35[] = {mf::focalLengthIn35mmFilm};
constexpr MetadataField rating[] = {mf::rating};
constexpr MetadataField urgency[] = {mf::iptcUrgency};
constexpr MetadataField make[] = {mf::make};
constexpr MetadataField model[] = {mf::model};
constexpr MetadataField lensModel[] = {mf::lensModel};

constexpr XMPFieldDefinition isoRatingTag{"exif:ISOSpeedRatings", integers, isoSpeedRatings};
constexpr XMPFieldDefinition exposureTimeTag{"exif:ExposureTime", XMPValueTypes::rational, exposureTime};
constexpr XMPFieldDefinition apertureTag{"exif:FNumber", XMPValueTypes::rational, fNumber};
constexpr XMPFieldDefinition exposureBiasTag{"exif:ExposureBiasValue", XMPValueTypes::rational, exposureBias};
constexpr XMPFieldDefinition focalLengthTag{"exif:FocalLength", XMPValueTypes::rational, focalLength};
// The XMP side is an integer although ExtendedMetadataFields keeps this value as a float, so the
// definition's type must not be taken for the record's type.
constexpr XMPFieldDefinition focalLength35Tag{"exif:FocalLengthIn35mmFilm", integer, focalLength35};
constexpr XMPFieldDefinition ratingTag{"xmp:Rating", real_, rating};
// The empty list gives the definition no MetadataField to go with the property; the label and user
// fields tags are built the same way.
constexpr XMPFieldDefinition durationTag{"xmpDM:duration", XMPValueTypes::time, {}};
constexpr XMPFieldDefinition labelTag{"xmp:Label", text, {}};
constexpr XMPFieldDefinition urgencyTag{"photoshop:Urgency", integer, urgency};
constexpr XMPFieldDefinition makeTag{"tiff:Make", properName, make};
constexpr XMPFieldDefinition modelTag{"tiff:Model", properName, model};
constexpr XMPFieldDefinition lensModelTag{"aux:Lens", text, lensModel};
constexpr XMPFieldDefinition userFieldsTag{"mediapro:UserFields", texts, {}};

using Kind = ExtendedMetadataField::Kind;

// The slots start as null and 14 of the 24 are filled. Label, kind 9, gets its tag, while
// keywords, kind 8, stays null. A new kind left out here compiles and silently counts as untagged,
// but an index of 24 or more fails to compile, because the table is built in a constant
// expression.
constexpr auto tags = [] {
    std::array<const XMPFieldDefinition*, 24> table{};
    table[static_cast<std::size_t>(Kind::isoRating)] = &isoRatingTag;
    table[static_cast<std::size_t>(Kind::exposureTime)] = &exposureTimeTag;
    table[static_cast<std::size_t>(Kind::aperture)] = &apertureTag;
    table[static_cast<std::size_t>(Kind::exposureBias)] = &exposureBiasTag;
    table[static_cast<std::size_t>(Kind::focalLength)] = &focalLengthTag;
    table[static_cast<std::size_t>(Kind::focalLength35)] = &focalLength35Tag;
    table[static_cast<std::size_t>(Kind::rating)] = &ratingTag;
    table[static_cast<std::size_t>(Kind::duration)] = &durationTag;
    table[static_cast<std::size_t>(Kind::label)] = &labelTag;
    table[static_cast<std::size_t>(Kind::urgency)] = &urgencyTag;
    table[static_cast<std::size_t>(Kind::make)] = &makeTag;
    table[static_cast<std::size_t>(Kind::model)] = &modelTag;
    table[static_cast<std::size_t>(Kind::lensModel)] = &lensModelTag;
    table[static_cast<std::size_t>(Kind::userFields)] = &userFieldsTag;
    return table;
}();

} // namespace

const XMPFieldDefinition* xmpFieldOf(ExtendedMetadataField::Kind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    // A number outside the enum, possible through a cast, gives null just like an untagged kind,
    // so callers can't tell the two apart.
    return index < tags.size() ? tags[index] : nullptr;
}

} // namespace quillo
