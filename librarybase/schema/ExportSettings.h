#pragma once
// How an export collection renders what it exports. In memory a plain
// record; serialised node graphs carry it as JSON text, whose exact bytes
// also feed the export-settings checksum, so the text has its own writer.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "base/math/Vector.h"
#include "librarybase/node/Text.h"
#include "librarybase/schema/SchemaEnums.h"

namespace quillo {

struct ExportSettings {
    ExportImageFormat imageFormat = ExportImageFormat::jpeg;
    std::int32_t imageFormatQuality = 95;
    ExportMetadataMode metadataMode = ExportMetadataMode::all;
    bool excludeGPS = true;
    ExportSizeMode sizeMode = ExportSizeMode::original;
    GenVector<std::int32_t, 2> sizeDimensionLimit{0, 0};
    GenVector<std::int32_t, 2> sizeDimension{1, 1};
    std::uint32_t sizeMegapixelLimit = 12;
    Text filenamePattern;
    std::uint64_t filenameStartCount = 1;

    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};
// Declaration order is the JSON key order.
BOOST_DESCRIBE_STRUCT(ExportSettings, (),
                      (imageFormat, imageFormatQuality, metadataMode, excludeGPS, sizeMode, sizeDimensionLimit,
                       sizeDimension, sizeMegapixelLimit, filenamePattern, filenameStartCount))

// The compact JSON text: the ten fields in declaration order, enums by
// member name, no whitespace. Byte for byte stable; does not fail.
std::string exportSettingsToJson(const ExportSettings& settings);

// Reads the JSON object written by exportSettingsToJson, in any key order
// and with whitespace between tokens. Unknown keys are skipped, a repeated
// key takes its later value, and text after the object is not examined.
// Throws std::runtime_error for text that is no JSON object, a value of the
// wrong kind or out of range, an enum text that names no member, a vector
// of more than two elements and a missing key.
ExportSettings exportSettingsFromJson(std::string_view text);

// The target mode as the decimal text of its value ("1" for absolute).
std::string exportTargetModeToJson(ExportTargetMode mode);

} // namespace quillo
