#pragma once
// Numbered variants of taken names: "stem (n).ext" for files, "name (n)" for folders.
#include <string>
#include <string_view>

namespace quillo {

struct NameParts {
    std::string stem;
    // From the last dot on, dot included; empty when the only dot is the first character.
    std::string extension;
};
NameParts splitName(std::string_view name);

// n = 0 gives the name itself. Names are decoded (as on disk). Throws
// "The numbered name <name> is longer than a file name may be" past 255 bytes.
std::string numberedFileName(std::string_view name, int n);
std::string numberedFolderName(std::string_view name, int n);

inline constexpr std::size_t maxNameBytes = 255;

} // namespace quillo
