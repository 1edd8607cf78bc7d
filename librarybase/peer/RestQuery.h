#pragma once
// Query strings of the peer API's REST routes.
#include <map>
#include <string>
#include <string_view>

namespace quillo {

// Percent-encodes a query parameter name or value: letters, digits and
// "-._~" stay, every other byte becomes "%" and two upper-case hexadecimal
// digits (a blank "%20").
std::string encodeQueryComponent(std::string_view text);

// Appends "name=value", both encoded, joined to what is there by "&".
void appendQueryParameter(std::string& query, std::string_view name, std::string_view value);

// Name to value, both percent-decoded. Throws HttpStatusError 400
// "Duplicate query parameter '<name>'." for a repeated name, and 400 for a
// broken "%" escape.
std::map<std::string, std::string, std::less<>> parseQuery(std::string_view query);

} // namespace quillo
