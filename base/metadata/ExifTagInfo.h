#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "base/metadata/MetadataField.h"

namespace quillo {

// One tag reported by the EXIF or IPTC reader. The value is a view into the
// reader's input and is valid only while the callback runs.
struct ExifTagInfo {
    MetadataGroup group = MetadataGroup::unknown;
    Endian endian = Endian::bigEndian;
    std::uint16_t id = 0; // for IPTC record * 256 + dataset
    ExifFormat format = ExifFormat::ubyte_;
    std::uint32_t count = 0;
    std::span<const std::uint8_t> value;
};

// The readers ignore the callback's answer.
using ExifTagCallback = std::function<bool(const ExifTagInfo&)>;

} // namespace quillo
