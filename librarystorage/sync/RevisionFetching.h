#pragma once
// The revisions stage: copies the source HEAD's missing history into the
// target's revision store, oldest first, each as a diff against its first
// parent where that is held, else in full.
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class LibraryRevStorage;
}

namespace quillo::sync {

// False only when the progress report asked to cancel. Every revision is
// checked before it is stored: a diff must name the base and the id that
// were asked for, a full revision the id, and the store refuses content that
// does not hash to that id. Revisions stored before a failure stay.
bool fetchRevision(LibraryRevStorage& target, const registry::PeerAPIGetter& source, const NodeID& sourceInstance,
    const RevisionID& revision, const StageProgress& onProgress);

} // namespace quillo::sync
