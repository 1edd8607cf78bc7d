/*
 * Fills the table of hooks through which a synchronisation is started. One hook unpacks the target
 * into its storage and revision store and forwards to synchronizeFrom; the other is
 * checkInstanceAuthorization itself.
 */
#include "librarystorage/sync/SyncHooks.h"

#include <stdexcept>

#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/InstanceAuthorization.h"
#include "librarystorage/sync/SynchronizeFrom.h"

namespace quillo::sync {

registry::InstanceSyncHooks instanceSyncHooks()
{
    registry::InstanceSyncHooks hooks;
    hooks.synchronizeFrom
        = [](const registry::SyncTarget& target, const registry::PeerAPIGetter& api, const NodeID& remoteInstance,
              bool transferFiles, const SyncProgressCallback& progress, const SyncFileErrorCallback& fileError,
              const std::function<void()>& librarySynchronized) {
              // Both pointers are dereferenced below, so a null in either one has to end the call
              // here, before any progress is reported.
              if (!target.storage || !target.revisions)
                  throw std::runtime_error("Library has no folder storage to synchronize into");
              return synchronizeFrom(*target.storage, *target.revisions, api, remoteInstance, transferFiles, progress,
                  fileError, librarySynchronized);
          };
    hooks.checkInstanceAuthorization = checkInstanceAuthorization;
    return hooks;
}

} // namespace quillo::sync
