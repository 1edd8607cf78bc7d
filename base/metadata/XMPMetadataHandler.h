#pragma once
// Turns the native metadata fields of one picture (and the properties of
// its embedded XMP) into XMP properties for a callback. Values are produced
// only when the callback reads them. Dates and GPS positions that EXIF
// spreads over several fields are held back and combined by finalize().
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/metadata/XMPLazyValue.h"
#include "base/metadata/MetadataField.h"

namespace quillo {

class XMPMetadataHandler {
public:
    // is_converted is true for values made from native fields, false for
    // properties that arrived as XMP.
    using Callback = std::function<bool(bool isConverted, std::string_view key, const XMPLazyValue& value)>;

    explicit XMPMetadataHandler(Callback callback);
    XMPMetadataHandler(const XMPMetadataHandler&) = delete;
    XMPMetadataHandler& operator=(const XMPMetadataHandler&) = delete;
    // Finalizes; an error of the callback is logged, never thrown.
    ~XMPMetadataHandler();

    // One native field. A field with an XMP counterpart goes to the callback
    // at once; a failure while its value is produced is logged at debug level
    // and only loses that field. Returns the callback's answer, true for
    // fields that are held back or not mapped.
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian);
    // One property found as XMP: the combined values it stands for will not
    // be produced from native fields.
    bool set(std::string_view key, const XMPLazyValue& value);

    // Emits the dates and GPS coordinates, then starts afresh. An offset
    // text that cannot be read loses only its own date; a date or position
    // that fails while the callback reads it is logged as a diagnostic
    // naming its field and loses only itself.
    void finalize();

private:
    struct FieldValue {
        std::vector<std::uint8_t> data;
        Endian endian;
    };
    struct TimeZone {
        enum class Kind { unset, local, fixed } kind = Kind::unset;
        std::int32_t offsetMinutes = 0;
    };

    bool handleDateTime(MetadataField date, MetadataField subSecond, MetadataField offset, std::string_view key);
    bool handleGPSCoord(MetadataField coordinate, MetadataField reference, std::string_view key);
    const FieldValue* held(MetadataField field) const;

    Callback m_handler;
    std::map<MetadataField, FieldValue> m_multiFields;
    TimeZone m_timeZone;
    std::set<MetadataField> m_encounteredMultifields;
};

// The parts of the handler's text rules, for tests and other readers.
namespace metadata_text {
// "2021:05:06 07:08:09": year, month, day, hour, minute, second; all zero
// gives an all-zero result.
struct TimeValue {
    std::int64_t parts[6] = {};
    bool allZero() const;
};
TimeValue parseTimeValue(std::string_view text);
// "+05:30", "-03:00", "+9" in minutes.
std::int32_t parseTimeOffset(std::string_view text);
} // namespace metadata_text

} // namespace quillo
