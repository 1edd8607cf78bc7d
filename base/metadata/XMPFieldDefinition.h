#pragma once
#include <algorithm>
#include <span>
#include <string_view>

#include "base/metadata/MetadataField.h"
#include "base/metadata/XMPValueTypes.h"

namespace quillo {

// One XMP property: its qualified key ("exif:FNumber"), the kind of its
// value and the native fields it stands for. Definitions are static data.
struct XMPFieldDefinition {
    std::string_view key;
    XMPValueTypes type;
    std::span<const MetadataField> mappedFields;

    friend constexpr bool operator==(const XMPFieldDefinition& a, const XMPFieldDefinition& b)
    {
        return a.key == b.key && a.type == b.type && std::ranges::equal(a.mappedFields, b.mappedFields);
    }
};

} // namespace quillo
