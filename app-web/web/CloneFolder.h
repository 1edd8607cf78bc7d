#pragma once
// Where a library cloned after an invitation goes: a folder named after the
// library, directly in the libraries folder.
#include <filesystem>
#include <string>

namespace quillo::web {

// Throws when the libraries folder is not known or the name gives no folder name.
std::filesystem::path cloneFolderFor(const std::filesystem::path& librariesPath, const std::string& libraryName);

} // namespace quillo::web
