#pragma once
// Limits on how deeply arrays and objects nest in JSON from outside, checked
// without recursion so that hostile input cannot exhaust a task's stack.
#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quillo {

// Every format we read nests far less; a top-level array or object is level 1.
constexpr std::size_t maxJsonNesting = 64;

// Throws std::runtime_error when the arrays and objects of the JSON text nest
// deeper than the limit. Scans up to the end of the first top-level array or
// object; what follows is left to the parser. Does not validate the text.
void checkJsonTextNesting(std::string_view text, std::size_t limit = maxJsonNesting);
// The same as a question, for readers that take what they cannot read as text.
bool jsonTextNestsWithin(std::string_view text, std::size_t limit = maxJsonNesting);

// The same for a value already parsed.
void checkJsonValueNesting(const nlohmann::json& value, std::size_t limit = maxJsonNesting);
void checkJsonValueNesting(const nlohmann::ordered_json& value, std::size_t limit = maxJsonNesting);

} // namespace quillo
