#pragma once
// The libraries of this machine as the peer server, the peer API and the
// "quillo-file" handler reach them. LocalLibraryRegistry implements it.
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "base/storage/FileStream.h"
#include "base/drives/DriveInfo.h"
#include "core/signal/Signal.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/RevisionID.h"
#include "librarybase/peer/PeerRecords.h"

namespace quillo {
class Library;
}

namespace quillo::registry {

class LibraryPayload;

// What the registry keeps about a library it knows; "url" is the folder's key.
enum class LibraryState : std::uint32_t { ok = 0, missing = 1, failure = 2 };

struct LocalLibraryInfo {
    std::string name;
    std::string url;
    NodeID id;
    NodeID instanceID;
    // The drive holding the folder; empty and a hard disk when no known drive does.
    std::string volumeName;
    DriveKind driveKind = DriveKind::hardDisk;
    LibraryState state = LibraryState::ok;
    // Every revision of the library's revision store.
    std::vector<RevisionInfo> revisions;
    // Host ids of the devices holding an instance: sorted, unique, none all zero.
    std::vector<HostID> authorizedDevices;
    RevisionID head{};
    bool operator==(const LocalLibraryInfo&) const = default;
};

class BramoLibraryRegistry {
public:
    using FileCallback = std::function<void(const StrongChecksum& hash, const FileInformation& info)>;

    virtual ~BramoLibraryRegistry() = default;

    virtual Signal<>& libraryListChangeSignal() = 0;
    // The known libraries in the order they were first registered.
    virtual const std::vector<LocalLibraryInfo>& libraries() const = 0;
    // The libraries loaded now, in the order of libraries(); none by default.
    virtual std::vector<std::shared_ptr<LibraryPayload>> loadedLibraries() const { return {}; }

    // notifyNewRevision, notifyInvitationDismissed, notifyRequestInvitation,
    // notifyRequestReauthorization and isMemberOfInstance never throw.
    virtual void notifyNewRevision(const NodeID& libraryInstance, const RevisionID& revision,
                                   const HostID& hostID) = 0;
    virtual void notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName,
                                       const HostID& peer) = 0;
    virtual NodeID notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                            const KeyHash& peerKeyHash) = 0;
    virtual void notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer) = 0;
    virtual NodeID notifyRequestInvitation(const PairedDevice& device) = 0;
    virtual bool notifyRequestReauthorization(Library& library, const PairedDevice& device) = 0;
    virtual NodeID createNewInstance(const NodeID& localInstance, const PairedDevice& remoteDevice) = 0;
    virtual void createRevision(const NodeID& localInstance) = 0;
    virtual bool isMemberOfInstance(const NodeID& instanceID, const HostID& hostID) = 0;

    // Lookups answer from the records and throw for an unknown key.
    virtual LocalLibraryInfo getLibraryInfo(const NodeID& rootID) const = 0;
    virtual LocalLibraryInfo getLibraryInstanceInfo(const NodeID& instanceID) const = 0;
    virtual LocalLibraryInfo getLibraryInfoByURL(const std::string& url) const = 0;
    // The rest refuse with "Library not available" once shutdown began.
    virtual LibraryRevision loadLibraryRevision(const NodeID& libraryInstance, const RevisionID& revision) = 0;
    virtual RevisionDiff loadLibraryRevisionDiff(const NodeID& libraryInstance, const RevisionID& baseRevision,
                                                 const RevisionID& revision) = 0;
    virtual void iterateAllFiles(const NodeID& libraryInstance, int desiredThumbnailResolution,
                                 const FileCallback& callback) = 0;
    virtual FileInformation getFileInformation(const NodeID& libraryInstance, const StrongChecksum& hash,
                                               int desiredThumbnailResolution, FileAccessMode accessMode,
                                               bool loadFullMetadata) = 0;
    virtual FileStream getFileData(const NodeID& libraryInstance, const StrongChecksum& hash,
                                   FileAccessMode accessMode) = 0;
    virtual FileStorageState getFileStorageState(const NodeID& libraryInstance,
                                                 const std::vector<StrongChecksum>& hashes) = 0;
    // Never throws; null when no loaded library holds the file present.
    virtual URLNode lookupAvailableFile(const NodeID& id, const StrongChecksum& checksum) const = 0;
};

} // namespace quillo::registry
