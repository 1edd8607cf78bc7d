#pragma once
// A short quote of a JSON value for error messages, written without
// recursion and without writing more of the value than it shows.
#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quillo {

// The compact JSON text of the value when it has at most maxBytes bytes;
// else its first maxBytes bytes (never splitting a UTF-8 sequence) and "…".
std::string jsonExcerpt(const nlohmann::json& value, std::size_t maxBytes = 80);
std::string jsonExcerpt(const nlohmann::ordered_json& value, std::size_t maxBytes = 80);

} // namespace quillo
