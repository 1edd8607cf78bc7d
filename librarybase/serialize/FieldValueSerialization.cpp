/*
 * Turns single field values into SerializedValues through one serializeValue overload per type.
 * The header's templates end here for byte arrays and for enum values without a member name.
 */
#include "librarybase/serialize/FieldValueSerialization.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/ExportSettings.h"
#include "librarybase/schema/JsonString.h"

namespace quillo {

SerializedValue serializeValue(bool value) { return SerializedValue(value); }

// Values from 2^63 upwards come out negative: 18446744073709551615 is written as -1, so a reader
// has to cast back to unsigned.
SerializedValue serializeValue(std::uint64_t value) { return SerializedValue(static_cast<std::int64_t>(value)); }

SerializedValue serializeValue(float value) { return SerializedValue(static_cast<double>(value)); }

SerializedValue serializeValue(const Text& value) { return SerializedValue(value); }

SerializedValue serializeValue(const LocalDateTime& value) { return SerializedValue(value); }

SerializedValue serializeValue(const DateTime& value) { return SerializedValue(value); }

SerializedValue serializeValue(const URLNode& value)
{
    if (!value)
        return SerializedValue::null_();
    return SerializedValue(value.toString());
}

SerializedValue serializeValue(const JsonString& value)
{
    // Gives the text null, not null_. A stored JSON null dumps to the same text, and equalsInitial
    // relies on the two comparing equal.
    if (value.isUndefined())
        return SerializedValue("null");
    // Text that is not UTF-8 is replaced rather than refused: writing never fails.
    return SerializedValue(value.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

SerializedValue serializeValue(const ExportSettings& value) { return SerializedValue(exportSettingsToJson(value)); }

SerializedValue serializeBytes(std::span<const std::uint8_t> bytes)
{
    // Also an empty span gives a bytes value, never null_.
    return SerializedValue(SerializedValue::Bytes(bytes));
}

namespace detail {
// A value 7 that matches no member becomes the text 7.
Text unnamedEnumText(long long value) { return Text(std::to_string(value)); }
} // namespace detail

} // namespace quillo
