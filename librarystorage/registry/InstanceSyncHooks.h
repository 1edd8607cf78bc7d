#pragma once
// Instance synchronisation as a library calls it. The synchronisation layer
// supplies the working hooks; the stand-ins refuse with "Instance
// synchronisation is not available".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "librarybase/node/NodeID.h"
#include "librarybase/revision/RevisionID.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {
class BramoAPI;
class BramoLibraryStorageFolder;
class FolderLibraryRevStorage;
class Library;
}

namespace quillo::registry {

enum class SyncStage : std::int32_t {
    revisions = 0,
    libraryStructure = 1,
    metadata = 2,
    thumbnails = 3,
    previews = 4,
    files = 5,
};
inline constexpr int syncStageCount = 6;

struct SyncProgress {
    SyncStage stage = SyncStage::revisions;
    std::uint64_t countDone = 0;
    std::uint64_t totalCount = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t totalBytes = 0;
};

// The library a synchronisation writes into; the storage and the revision
// store are null where the library has none.
struct SyncTarget {
    Library& library;
    BramoLibraryStorageFolder* storage = nullptr;
    FolderLibraryRevStorage* revisions = nullptr;
};

// The peer API of the remote instance's device, connected on first use; may throw.
using PeerAPIGetter = std::function<std::shared_ptr<BramoAPI>()>;
// False stops the synchronisation.
using SyncProgressCallback = std::function<bool(const SyncProgress&)>;
// One file that could not be synchronised: the file, the error and a detail (may be empty).
using SyncFileErrorCallback =
    std::function<void(Node<FileNodeData> file, const std::string& error, const std::string& detail)>;

struct InstanceSyncHooks {
    // Pulls the remote instance into the library; answers the source HEAD
    // taken in (all zero when cancelled before the catalog update). Calls
    // librarySynchronized, when given, once the catalog and HEAD are updated.
    // Throws on failure.
    std::function<RevisionID(const SyncTarget& target, const PeerAPIGetter& api, const NodeID& remoteInstance,
                             bool transferFiles, const SyncProgressCallback& progress,
                             const SyncFileErrorCallback& fileError,
                             const std::function<void()>& librarySynchronized)>
        synchronizeFrom;
    // Throws when this device may not read the remote instance. On a refusal
    // it asks `reauthorize` and, when that answers true, requests a new
    // authorisation for the local instance instead of failing.
    std::function<void(const PeerAPIGetter& api, const NodeID& remoteInstance, const NodeID& localInstance,
                       const std::function<bool()>& reauthorize)>
        checkInstanceAuthorization;

    static InstanceSyncHooks unavailable();
};

} // namespace quillo::registry
