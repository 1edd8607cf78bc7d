#pragma once
// A fast-forward takes in a history that holds this device's HEAD: another
// device merged it, and where a file changed on both sides that merge may
// have kept the other device's version. The version made here was then
// never seen elsewhere. Such a file gets the checksum that merge's base
// knew as its base, so that the version here is set aside as after a merge
// made here.
#include <unordered_map>

#include "filesystem/checksum/Checksum.h"
#include "librarybase/revision/LibraryRevision.h"

namespace quillo {
class LibraryRevStorage;
}

namespace quillo::sync {

// For a fast-forward from `target` (HEAD here) to `source`, whose history
// holds `target`: the files whose checksum at `target` a merge on the way
// down replaced with a checksum its other parent made since the merge's
// base, each with the base's checksum. The way is the source's first-parent
// line where it passes through `target`, otherwise the first found through
// any parent (another device's merge may hold `target` as its other
// parent). A file an edit on the way changed after `target` (made knowing
// its version) is left out. Empty when the way holds no merge. Only the 8
// merges nearest `target` are read, and only when a way reaches `target`
// within 100,000 revisions; a merge whose revisions cannot be read ends the
// search with a warning (what was found so far is returned). Throws only
// InterruptedException. The revisions are compared on a worker.
std::unordered_map<NodeID, StrongChecksum> overriddenVersionBases(
    LibraryRevStorage& revisions, const LibraryRevision& target, const LibraryRevision& source);

} // namespace quillo::sync
