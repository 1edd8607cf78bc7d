#pragma once
// Content types of the bodies this system writes.
#include <string_view>

namespace quillo {

inline constexpr std::string_view jsonContentType = "application/json; charset=UTF-8";
inline constexpr std::string_view bsonContentType = "application/bson";

} // namespace quillo
