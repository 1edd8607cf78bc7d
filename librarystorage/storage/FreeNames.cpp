/*
 * Builds numbered names by splitting off the extension for files, or by plain appending for
 * folders, and checks the length of each numbered result.
 */
#include "librarystorage/storage/FreeNames.h"

#include <stdexcept>

namespace quillo {
namespace {

std::string checked(std::string name)
{
    // Counts bytes, not characters, so a name with accents reaches the limit sooner.
    if (name.size() > maxNameBytes)
        throw std::runtime_error("The numbered name " + name + " is longer than a file name may be");
    return name;
}

} // namespace

NameParts splitName(std::string_view name)
{
    // "a.tar.gz" splits into "a.tar" and ".gz", so number 2 gives "a.tar (2).gz"; ".profile" stays
    // whole.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numberedFileName(std::string_view name, int n)
{
    if (n == 0)
        return std::string(name);
    const NameParts parts = splitName(name);
    return checked(parts.stem + " (" + std::to_string(n) + ")" + parts.extension);
}

std::string numberedFolderName(std::string_view name, int n)
{
    if (n == 0)
        return std::string(name);
    // A dot has no meaning in a folder name: "v1.2" becomes "v1.2 (1)".
    return checked(std::string(name) + " (" + std::to_string(n) + ")");
}

} // namespace quillo
