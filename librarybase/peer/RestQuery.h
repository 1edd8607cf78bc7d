#pragma once
// Query strings of the peer API's REST routes.
#include <map>
#include <string>
#include <string_view>

namespace quillo {

// Letters, digits and "-._~" stay; every other byte is "%" and two
// upper-case hex digits.
std::string percentEncode(std::string_view text);

// Name to value, both percent-decoded. Throws HttpStatusError 400
// "Duplicate query parameter '<name>'." for a repeated name, and 400 for a
// broken "%" escape.
std::map<std::string, std::string, std::less<>> parseQuery(std::string_view query);

} // namespace quillo
