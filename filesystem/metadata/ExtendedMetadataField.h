#pragma once
// One field of ExtendedMetadataFields with its kind: the unit in which a
// single extended field is loaded or changed.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/metadata/XMPFieldDefinition.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/MetadataWire.h"

namespace quillo {

struct ExtendedMetadataField {
    // Kind numbers are the field positions in ExtendedMetadataFields.
    enum class Kind : std::uint8_t {
        isoRating,
        exposureTime,
        aperture,
        exposureBias,
        focalLength,
        focalLength35,
        rating,
        duration,
        keywords,
        label,
        urgency,
        make,
        model,
        lensModel,
        keyColors,
        documentID,
        originalDocumentID,
        instanceID,
        derivedFrom,
        ingredients,
        renditionClass,
        weakChecksum,
        weakImageID,
        userFields,
    };

    // Alternative i holds the value of kind i.
    using Value = std::variant<float, float, float, float, float, float, float, VideoDuration, std::string, std::string,
                               std::int32_t, std::string, std::string, std::string, MetadataKeyColors, MetadataBytes16,
                               MetadataBytes16, MetadataBytes16, MetadataBytes16, std::vector<MetadataBytes16>,
                               std::string, MetadataBytes16, std::uint32_t, std::string>;

    template <Kind K>
    using Type = std::variant_alternative_t<static_cast<std::size_t>(K), Value>;

    Value value;

    Kind kind() const { return static_cast<Kind>(value.index()); }

    template <Kind K>
    const Type<K>& get() const
    {
        return std::get<static_cast<std::size_t>(K)>(value);
    }

    friend bool operator==(const ExtendedMetadataField&, const ExtendedMetadataField&) = default;
};

static_assert(std::variant_size_v<ExtendedMetadataField::Value> == wire::fieldCount<ExtendedMetadataFields>);

namespace detail {
template <class Descriptor>
using ExtendedFieldType =
    std::remove_cvref_t<decltype(std::declval<const ExtendedMetadataFields&>().*Descriptor::pointer)>;
}

// The value types follow the record's fields, position by position.
static_assert(std::is_same_v<
              boost::mp11::mp_rename<boost::mp11::mp_transform<detail::ExtendedFieldType,
                                                               boost::describe::describe_members<
                                                                   ExtendedMetadataFields, boost::describe::mod_public>>,
                                     std::tuple>,
              boost::mp11::mp_rename<ExtendedMetadataField::Value, std::tuple>>);

// A field of kind K holding value; moves, never copies.
template <ExtendedMetadataField::Kind K>
ExtendedMetadataField toExtendedMetadataField(ExtendedMetadataField::Type<K> value)
{
    return {ExtendedMetadataField::Value(std::in_place_index<static_cast<std::size_t>(K)>, std::move(value))};
}

// The XMP property a kind is tagged with, or null for the untagged kinds
// (keywords, keyColors, the document identities, ingredients,
// renditionClass, weakChecksum and weakImageID).
const XMPFieldDefinition* xmpFieldOf(ExtendedMetadataField::Kind kind);

} // namespace quillo
