#pragma once
// Constants of the revision file format shared by its writer and reader.
#include <cstdint>
#include <string_view>

#include <bson/bson.h>

#include "base/math/CivilDate.h"

namespace quillo::revisionfile {

inline constexpr std::string_view fullMagic = "BS02";
inline constexpr std::string_view diffMagic = "BD02";
// Binary subtypes: a NodeID (16 bytes) and a revision id (64 bytes).
inline constexpr bson_subtype_t nodeSubtype = static_cast<bson_subtype_t>(0x80);
inline constexpr bson_subtype_t hashSubtype = static_cast<bson_subtype_t>(0x81);
inline constexpr std::int64_t millisecondsPerDay = 86'400'000;
inline constexpr std::int64_t unixEpochDays = daysFromCivil(1970, 1, 1);

} // namespace quillo::revisionfile
