#pragma once
// A version this device set aside in "remotely-deleted" that a later merge
// lists again: the library's own copy of those bytes, when no device still
// offers them at a file's place.
#include <string_view>

#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLNode.h"

namespace quillo::sync {

// Entries looked at in one search of "remotely-deleted".
inline constexpr std::size_t setAsideSearchLimit = 20'000;

// A file below "remotely-deleted" of the library folder `libraryFolder`
// named `fileName` or a numbered form of it ("stem (n).ext"), whose bytes
// have `checksum`; null when there is none among the first
// setAsideSearchLimit entries, for a folder that is not local, or when the
// folder cannot be read. Reads on a worker.
URLNode findSetAsideVersion(URLNode libraryFolder, std::string_view fileName, const StrongChecksum& checksum);

} // namespace quillo::sync
