#pragma once
// One pull synchronisation: brings a local instance of a library up to the
// state of another device's instance of it. Stages, in the order they are
// reported: revisions, library structure (the catalog update), metadata,
// library structure again (moves on disk), previews, files. Moves an
// earlier run cut short still owes are made before the catalog update.
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/sync/SyncRunTypes.h"
#include <functional>

namespace quillo {
class BramoLibraryStorageFolder;
class LibraryRevStorage;
} // namespace quillo

namespace quillo::sync {

// Returns the source HEAD taken in, or all zero when the run ended before
// the catalog was updated. A false progress answer ends the run at once
// without an error. onFileError and onLibrarySynchronized may be empty; the
// latter is called once the catalog and HEAD are updated. Throws "Synchronizing
// instance to itself!?" and "Source library has no HEAD revision!?", and
// passes on the failures of the peer and of the stages.
RevisionID synchronizeFrom(BramoLibraryStorageFolder& target, LibraryRevStorage& targetRevisions,
    const registry::PeerAPIGetter& source, const NodeID& sourceInstance, bool transferFiles,
    const SyncProgressCallback& onProgress, const SyncFileErrorCallback& onFileError,
    const std::function<void()>& onLibrarySynchronized);

// The same for a loaded library, held for the whole run.
RevisionID synchronizeFrom(const registry::PayloadRef& target, const registry::PeerAPIGetter& source,
    const NodeID& sourceInstance, bool transferFiles, const SyncProgressCallback& onProgress,
    const SyncFileErrorCallback& onFileError, const std::function<void()>& onLibrarySynchronized);

} // namespace quillo::sync
