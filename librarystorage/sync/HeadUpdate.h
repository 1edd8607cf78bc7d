#pragma once
// The catalog update of a pull synchronisation: the target takes the source
// HEAD by applying it to an empty library, by nothing at all when it holds
// it already, by a fast-forward, or by a three-way merge that is tried again
// while other tasks change the library or its HEAD meanwhile.
#include "core/runtime/Time.h"
#include "librarystorage/sync/SyncRunTypes.h"
#include <functional>

namespace quillo {
class BramoLibraryStorageFolder;
class Library;
class LibraryRevStorage;
struct RevisionInfo;
} // namespace quillo

namespace quillo::sync {

// How often a merge is tried while the library keeps changing under it, and
// the pause before the second attempt; each later pause is one step longer.
struct MergeAttempts {
    int limit = 20;
    Duration pause = std::chrono::milliseconds(100);
};

// Fills the three maps with the state before the update (left empty for an
// empty target), updates the catalog, sets the sync marks on the source's
// instance node, records the moves the files owe (see PendingMoves.h),
// saves and moves HEAD, then calls onLibrarySynchronized (may be empty).
// Throws "Library kept changing while merging remote changes" once the
// attempts are used up, and "The library catalog could not be saved, ..."
// when a save did not write everything: HEAD stays where it was and a
// merged library is put back as it was before the merge. A later
// synchronisation starts afresh.
void updateHeadRevision(BramoLibraryStorageFolder& target, LibraryRevStorage& revisions, const NodeID& sourceInstance,
    const RevisionInfo& sourceHead, OldFiles& oldFiles, OldEvents& oldEvents, OldShoeBoxFolders& oldShoeBoxFolders,
    const std::function<void()>& onLibrarySynchronized, const MergeAttempts& attempts = {});

// One file's place and content as they are now.
OldFileInfo describeOldFile(Library& library, Node<FileNodeData> file);

// The library's files, live events and shoe-box folders as they are now.
void recordExistingFiles(
    Library& library, OldFiles& oldFiles, OldEvents& oldEvents, OldShoeBoxFolders& oldShoeBoxFolders);

} // namespace quillo::sync
