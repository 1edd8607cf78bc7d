/*
 * Turns a library name into one sanitized path segment below the libraries folder, and throws when
 * that is impossible.
 */
#include "app-web/web/CloneFolder.h"

#include <stdexcept>

#include "librarybase/rules/PathPatterns.h"

namespace quillo::web {

std::filesystem::path cloneFolderFor(const std::filesystem::path& librariesPath, const std::string& libraryName)
{
    if (librariesPath.empty())
        throw std::runtime_error("The libraries folder is not known");
    const std::string segment = sanitizeSegment(libraryName);
    // "." would give the libraries folder itself, ".." its parent, and a slash a nested path.
    if (segment.empty() || segment == "." || segment == ".." || segment.find('/') != std::string::npos)
        throw std::runtime_error("The library name '" + libraryName + "' gives no folder name");
    return librariesPath / segment;
}

} // namespace quillo::web
