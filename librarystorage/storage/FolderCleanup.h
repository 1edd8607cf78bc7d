#pragma once
// Removing folders left empty inside the library folder, and never outside
// it. A folder holding only hidden entries counts as empty; it goes to the
// user's trash with them.
#include "filesystem/url/URLNode.h"

namespace quillo {

// Removes the folder when empty, then each parent that becomes empty,
// stopping below the library folder. The folder must lie strictly below it.
void cleanupIntermediateFolders(URLNode libraryFolder, URLNode folder);
// Removes every tree of empty folders below and including the folder. Never throws.
void cleanupEmptyFolderHierarchy(URLNode libraryFolder, URLNode folder);

} // namespace quillo
