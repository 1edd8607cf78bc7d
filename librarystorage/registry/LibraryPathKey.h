#pragma once
#include <filesystem>
#include <string>

namespace quillo::registry {

// The key of a library folder: the lexically normal path without a trailing slash.
std::string libraryPathKey(const std::filesystem::path& path);

} // namespace quillo::registry
