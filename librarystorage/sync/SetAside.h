#pragma once
// A version made here that a synchronisation would replace or drop is set
// aside first: moved into "remotely-deleted" below the library folder, at
// its place below the library folder, under a free name. Nothing set aside
// is ever replaced.
#include <initializer_list>
#include <string>

#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"

namespace quillo::sync {

inline constexpr const char* remotelyDeletedFolderName = "remotely-deleted";

// Where the file at `url` goes in "remotely-deleted" of the library folder
// `base`: its place below the library folder, or, for a file of a
// referenced folder, its place below the parent of its container's folder
// `ownerURL`. Throws for a file below neither.
URLNode setAsideTarget(URLNode base, URLNode url, URLNode ownerURL);

// A write lock over the file's folder and the folder it would be set aside into.
URLLock lockForSetAside(URLNode file, URLNode target);

// Moves the file at `from` to a free name at `target` (its folder made
// first) under a lock from lockForSetAside; where it went, or null when no
// file lies at `from`.
URLNode moveAside(URLLock& lock, URLNode from, URLNode target);

// Under a lock from lockForSetAside: a file at `place` whose bytes have none
// of the `replaceable` checksums is set aside to `target` with a warning
// that it was made here and on another device; where it went, or null.
URLNode setAsideUnlessReplaceable(URLLock& lock, URLNode place, std::initializer_list<StrongChecksum> replaceable,
                                  URLNode target);

// A place as a person reads it: the path of a local file, else the URL.
std::string plainPath(URLNode url);

} // namespace quillo::sync
