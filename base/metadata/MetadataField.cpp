/*
 * Finds named metadata fields by group and tag, and names by field. The table comes from the field
 * list and is sorted at compile time, with assertions guarding its size and the uniqueness of its
 * keys. Both public look-ups for fields use the same binary search over that sorted copy.
 */
#include "base/metadata/MetadataField.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quillo {
namespace {

struct NamedField {
    MetadataField field;
    std::string_view name;
};

// The header expands the same list into the constants, so names and values cannot drift apart.
constexpr NamedField namedFields[] = {
#define QUILLO_FIELD(name, group, format, runtime, count, tag) {metadata_fields::name, #name},
#include "base/metadata/MetadataFieldList.inc"
#undef QUILLO_FIELD
};
// Adding or removing a list entry requires changing this number too.
static_assert(std::size(namedFields) == 316);

constexpr std::uint32_t groupAndTag(MetadataField field)
{
    // GPS tag 2 becomes 0x30002. Format, type and count stay out of the key because a reported tag
    // is looked up by group and number alone.
    return static_cast<std::uint32_t>(metadataGroup(field)) << 16 | metadataTag(field);
}

// Sorted by group and tag for the look-up of reported tags.
constexpr auto byGroupAndTag = [] {
    std::array<NamedField, std::size(namedFields)> sorted{};
    std::copy(std::begin(namedFields), std::end(namedFields), sorted.begin());
    std::sort(sorted.begin(), sorted.end(),
              [](const NamedField& a, const NamedField& b) { return groupAndTag(a.field) < groupAndTag(b.field); });
    return sorted;
}();

constexpr bool groupAndTagUnique()
{
    // Sorting puts equal keys side by side, so comparing neighbours is enough.
    for (std::size_t i = 1; i < byGroupAndTag.size(); ++i)
        if (groupAndTag(byGroupAndTag[i - 1].field) == groupAndTag(byGroupAndTag[i].field))
            return false;
    return true;
}
static_assert(groupAndTagUnique(), "two named fields share a group and tag");

// Indexed by the enum's value, so the order must match MetadataGroup exactly; a value past the end
// reads as "unknown".
constexpr std::string_view groupNames[] = {
    "unknown",          "tiff",                 "exif",
    "gps",              "iptc",                 "interop",
    "xmp",              "makerNotesAsahi",      "makerNotesCanon",
    "makerNotesCasioType1", "makerNotesCasioType2", "makerNotesFuji",
    "makerNotesKyocera", "makerNotesMinolta",   "makerNotesNikonType1",
    "makerNotesNikonType2", "makerNotesNikonType3", "makerNotesOlympusType1",
    "makerNotesPanasonic", "makerNotesPentax",  "makerNotesSigmaFoveon",
    "makerNotesSigmaSD1", "makerNotesSony",      "ifd1",
};

const NamedField* findByKey(std::uint32_t key)
{
    // Yields the first entry whose key is not smaller, which may be the end or another field; the
    // caller must compare.
    return std::lower_bound(byGroupAndTag.begin(), byGroupAndTag.end(), key,
                            [](const NamedField& f, std::uint32_t k) { return groupAndTag(f.field) < k; });
}

} // namespace

std::string_view metadataGroupName(MetadataGroup group)
{
    const auto index = static_cast<std::size_t>(group);
    return index < std::size(groupNames) ? groupNames[index] : groupNames[0];
}

std::string_view metadataFieldName(MetadataField field)
{
    // The whole 64-bit value must agree: the right group and tag with a different format or count
    // gets no name.
    const auto found = findMetadataField(metadataGroup(field), metadataTag(field));
    if (!found || *found != field)
        return {};
    // Cannot miss, as the look-up above has already found this key.
    const auto it = findByKey(groupAndTag(field));
    return it->name;
}

std::optional<MetadataField> findMetadataField(MetadataGroup group, std::uint16_t tag)
{
    const std::uint32_t key = static_cast<std::uint32_t>(group) << 16 | tag;
    const auto it = findByKey(key);
    if (it == byGroupAndTag.end() || groupAndTag(it->field) != key)
        return std::nullopt;
    return it->field;
}

} // namespace quillo
