#pragma once
// The native fields that have an XMP property of their own, and how their
// decoded values become XMP values.
#include <cstdint>
#include <span>

#include "base/metadata/MetadataField.h"
#include "base/metadata/XMPFieldDefinition.h"
#include "base/metadata/XMPValue.h"

namespace quillo {

struct NativeToXMPConversion {
    MetadataField field;
    const XMPFieldDefinition* property;
    // Decodes the bytes and converts them; throws on bytes that do not fit.
    XMPValue (*convert)(std::span<const std::uint8_t> bytes, Endian endian);
};

// The conversion of a field, or null for fields without one.
const NativeToXMPConversion* findNativeToXMPConversion(MetadataField field);
std::span<const NativeToXMPConversion> nativeToXMPConversions();

// Native text: cut at the first zero byte, invalid UTF-8 replaced by U+FFFD.
std::string nativeText(std::string_view bytes);

} // namespace quillo
