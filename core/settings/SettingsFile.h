#pragma once
// Reading the settings file: refused unread when it is no regular file or
// too large, and turned into the JSON text the parser reads.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillo {

// A settings file is a few lines typed by hand.
constexpr std::size_t maxSettingsFileBytes = std::size_t(1) << 20;

// A file that is not read at all: what it is, as the end of a sentence
// beginning with its name ("is not a regular file but a folder").
class SettingsFileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the file; nullopt when there is none (also a dangling link).
// Throws SettingsFileRefused for anything but a regular file (a link is
// followed) and for one of more than maxSettingsFileBytes, before reading
// it; std::runtime_error when it cannot be read.
std::optional<std::string> readSettingsFile(const std::filesystem::path& file);

// The text the JSON parser reads: a leading UTF-8 byte-order mark dropped
// and every comment line (first non-blank characters "//") emptied, its
// line end kept, so that the parser's line numbers are those of the file.
std::string settingsJsonText(std::string_view fileText);

} // namespace quillo
