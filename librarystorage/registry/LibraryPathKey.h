#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace quillo::registry {

// The key of a library folder: the lexically normal path without a trailing slash.
std::string libraryPathKey(const std::filesystem::path& path);

// Whether the text is a URL (it has a scheme) rather than a native path.
bool isURLText(std::string_view text);
// What a known library is recorded under: the volume-relative URL of its
// folder, so a folder on a removable drive keeps it when the drive is
// mounted elsewhere. A URL text is taken as it is.
std::string libraryURLOf(const std::filesystem::path& folderOrURL);
// The local folder of a recorded URL; empty when its volume is not mounted
// or the URL names no local folder.
std::filesystem::path folderOfURL(const std::string& url);

} // namespace quillo::registry
