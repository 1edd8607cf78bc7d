#pragma once
// The per-user folders of the process's real user. The home folder comes
// from the password database, never from the environment.
#include <filesystem>
#include <string_view>

namespace quillo {

enum class StandardPath {
    userConfig = 0,
    userData = 1,
    userCacheData = 2,
    tempData = 3,
    home = 4,
    documents = 5,
    pictures = 6,
    desktop = 7,
    programs = 8,
};

// Throws std::runtime_error when the home folder or the user folder list
// (documents, pictures, desktop) cannot be read.
std::filesystem::path getStandardPath(StandardPath path);

// The same for a given home folder.
std::filesystem::path getStandardPathFor(StandardPath path, const std::filesystem::path& home);

// The user folder "name" (such as "PICTURES") from home/.config/user-dirs.dirs,
// or home/defaultName when the list does not name it. Throws
// std::runtime_error when the list cannot be read.
std::filesystem::path lookupUserDirectory(const std::filesystem::path& home, std::string_view name,
                                          std::string_view defaultName);

// The home folder of the password database entry of getuid().
std::filesystem::path userHomeDirectory();

} // namespace quillo
