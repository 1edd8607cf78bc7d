#pragma once
// Unicode normal forms of native paths and names. On this platform both are
// NFC. Text that is not valid UTF-8 is returned unchanged.
#include <filesystem>
#include <string>
#include <string_view>

namespace quillo {

std::string normalizeOS(std::string_view text);
inline std::string normalizeOS(const std::string& text) { return normalizeOS(std::string_view(text)); }
inline std::string normalizeOS(const char* text) { return normalizeOS(std::string_view(text)); }
std::filesystem::path normalizeOS(const std::filesystem::path& path);

std::string normalizeInternal(std::string_view text);
inline std::string normalizeInternal(const std::string& text) { return normalizeInternal(std::string_view(text)); }
inline std::string normalizeInternal(const char* text) { return normalizeInternal(std::string_view(text)); }
std::filesystem::path normalizeInternal(const std::filesystem::path& path);

} // namespace quillo
