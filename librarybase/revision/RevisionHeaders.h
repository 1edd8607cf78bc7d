#pragma once
// The standard headers every revision made on this device carries, and the
// RFC 5322 date text of the "Date" header (English names, whatever the locale).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "librarybase/node/LocalDateTime.h"
#include "librarybase/node/NodeID.h"

namespace quillo {

struct RevisionInfo;

// Appends ("Date", now in local time), ("Host", host name),
// ("Library-Instance", the instance's id text) and ("User", full name).
// Headers already present are left as they are.
void addStandardHeaders(RevisionInfo& info, const NodeID& instanceID);

// "Tue, 15 Dec 2026 15:18:59 +0100": the instant given in seconds since
// 1970 shown at a UTC offset in seconds (whole minutes); "GMT" for offset 0.
std::string formatRfc5322Date(std::int64_t unixSeconds, std::int32_t offsetSeconds);
// The current time in the local zone, to the second.
std::string currentRfc5322Date();

// Reads an RFC 5322 date-time, obsolete forms included (named zones, two-
// and three-digit years). The result carries the zone of the text. None
// when the text does not parse or a four-digit year is below 1900.
std::optional<LocalDateTime> parseRfc5322Date(std::string_view text);

} // namespace quillo
