#pragma once
// A new local instance of a library that another device holds: an empty
// inactive library folder, registered, filled by one pull synchronisation.
#include "librarystorage/sync/SyncRunTypes.h"
#include <filesystem>
#include <functional>

namespace quillo::registry {
class LocalLibraryRegistry;
}

namespace quillo::sync {

struct ClonedLibraryInfo {
    std::filesystem::path path;
    NodeID instanceID;
    // All zero when the synchronisation ended before the catalog update.
    RevisionID sourceHead;
    bool operator==(const ClonedLibraryInfo&) const = default;
};

// Completes the new local instance once the source's catalog has arrived.
using InstanceSetup = std::function<void(Node<InstanceNodeData> instance)>;

// An empty result when onProgress refuses at once (nothing is created).
// The library stays inactive. Until it is complete on disk its folder
// carries the clone mark (see registry/UnfinishedClone.h); a failed or
// cancelled clone is unloaded and removed (a cancelled one still returns
// its path and a zero HEAD), and an unfinished clone already in the folder
// is removed first. onFileError and setupInstance may be empty.
ClonedLibraryInfo cloneLibrary(const registry::PeerAPIGetter& source, const NodeID& sourceInstance,
    const NodeID& instanceID, registry::LocalLibraryRegistry& localLibraries, const std::filesystem::path& targetPath,
    bool transferFiles, const SyncProgressCallback& onProgress, const SyncFileErrorCallback& onFileError,
    const InstanceSetup& setupInstance);

} // namespace quillo::sync
