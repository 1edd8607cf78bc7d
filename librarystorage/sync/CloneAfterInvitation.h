#pragma once
// The clone that follows an accepted invitation: the clone into the folder
// chosen for it, then every loaded library made active.
#include "core/runtime/Time.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarystorage/sync/LibraryCloning.h"
#include <filesystem>
#include <string>

namespace quillo::sync {

struct InvitationClone {
    // The new library's folder (the page names it after the library).
    std::filesystem::path targetFolder;
    // The inviting device's peer API (a BramoAPIAccessor's get).
    registry::PeerAPIGetter source;
    NodeID sourceInstance;
    // The instance the inviting device made for this one.
    NodeID instanceID;
};

// Files are not transferred. The new instance keeps every event and
// shoe-box folder (its limit becomes "none") unless the catalog gave it a
// limit other than the initial "manual", under which this device would
// hold nothing. The libraries are made active also after a failure, which
// then passes on; whatever the clone created stays.
ClonedLibraryInfo cloneLibraryAfterInvitation(registry::LocalLibraryRegistry& localLibraries,
    const InvitationClone& clone, const SyncProgressCallback& onProgress);

inline constexpr Duration inviterConnectWait = std::chrono::seconds(30);

// The same from the inviting device, reached through an accessor of the
// registry's sync server once the device list shows it connected. Having
// just called this device, it may not be listed so until its announcement
// is heard; after connectWait the accessor's refusal passes on.
ClonedLibraryInfo cloneFromInviter(registry::LocalLibraryRegistry& localLibraries, const HostID& inviter,
    const std::filesystem::path& targetFolder, const NodeID& sourceInstance, const NodeID& instanceID,
    const SyncProgressCallback& onProgress, Duration connectWait = inviterConnectWait);

} // namespace quillo::sync
