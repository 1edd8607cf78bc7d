#pragma once
// Reading an IPTC-IIM block: every dataset from the first 1C 02 marker on is
// reported as raw bytes of group iptc, the record version as int16 and all
// others as ascii; the keyword and supplemental-category datasets are joined
// with ";" and reported once each at the end.
//
// A malformed block throws std::runtime_error ("Found Adobe color management
// data instead of IPTC", "Could not find start of IPTC data", "Invalid IPTC
// tag marker", "IPTC tag value out of bounds"); datasets reported before
// stay reported.
#include <cstdint>
#include <span>

#include "base/metadata/ExifTagInfo.h"

namespace quillo {

void parseIPTC(std::span<const std::uint8_t> data, const ExifTagCallback& callback);

} // namespace quillo
