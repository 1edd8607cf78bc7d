#pragma once
// Names and places that belong to the library's own bookkeeping and are
// never treated as media.
#include <array>
#include <string_view>

#include "filesystem/url/URLNode.h"

namespace quillo {

class Library;

// A catalog file, its temporaries and backups, the lock file and Finder's
// icon file, by the encoded last segment.
bool isAuxiliaryName(std::string_view encodedName);

// The name as above, or the place is lost-and-found, remotely-deleted,
// .cache or .revs of the library folder or lies below one, or a dot-named
// folder without a catalog node lies on the way up to the library folder.
bool isAuxiliary(const Library& library, URLNode basePath, URLNode url);

// The same with the library's bookkeeping folders looked up once.
class AuxiliaryPlaces {
public:
    AuxiliaryPlaces(const Library& library, URLNode basePath);
    bool contains(URLNode url) const;

private:
    const Library& m_library;
    URLNode m_basePath;
    std::array<URLNode, 4> m_folders;
};

} // namespace quillo
