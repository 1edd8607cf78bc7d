#pragma once
// UTF-8 text helpers.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillo {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation).
std::string toValidUtf8(std::string_view text);

// The bytes as text: toValidUtf8, then a leading byte-order mark dropped.
std::string toUtf8Text(std::string_view bytes);

// The text when it has at most maxBytes bytes; else its first maxBytes bytes
// or fewer, cut before a UTF-8 continuation byte, and "\u2026". For quoting
// outside text in a message.
std::string utf8Excerpt(std::string_view text, std::size_t maxBytes);

// The whole content of a file as UTF-8 text, bytes unchanged.
// Throws std::runtime_error when the file cannot be read.
std::string readFileUTF8(const std::filesystem::path& file);

} // namespace quillo
