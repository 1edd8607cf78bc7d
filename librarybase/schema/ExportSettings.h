#pragma once
// How an export collection renders what it exports. In memory a plain
// record; serialised node graphs carry it as JSON text.
#include <cstdint>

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

} // namespace quillo
