#pragma once
// Where the file stages of a synchronisation may put files: below the
// library folder, or below the folder of an event or shoe-box folder that
// this device references outside it. Catalog paths from other devices
// decide where a file goes; these checks keep such a target on our ground.
#include "base/url/URLPath.h"
#include "filesystem/url/URLNode.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

bool isLibraryPlace(BramoLibraryStorageFolder& storage, URLNode url);
// Throws "<url> lies outside the library folder and the folders it references".
void requireLibraryPlace(BramoLibraryStorageFolder& storage, URLNode url);

// The encoded segments leading from a strict ancestor down to the node.
URLPath pathBelow(URLNode ancestor, URLNode node);

} // namespace quillo::sync
