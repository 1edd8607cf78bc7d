#pragma once
// Where the moves that follow another device's catalog changes may take
// files from and put them: below the library folder or below a referenced
// event or shoe-box folder of this device. Locations come from catalog data
// that a peer shaped, so each one is checked before the disk is touched.
#include <unordered_set>

#include "filesystem/url/URLNode.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

class StructurePlaces {
public:
    // The library folder and the folders of the library's referenced
    // containers, as the catalog holds them now.
    explicit StructurePlaces(BramoLibraryStorageFolder& storage);

    // Strictly below one of the places.
    bool contains(URLNode url) const;

private:
    std::unordered_set<URLNode> m_roots;
};

} // namespace quillo::sync
