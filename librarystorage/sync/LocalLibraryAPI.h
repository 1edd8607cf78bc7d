#pragma once
// This device's library instances as paired devices reach them, over the
// registry; calls register with the connection tracker when they authenticate.
#include <memory>
#include "librarybase/peer/BramoLibraryAPI.h"

namespace quillo {
class PairingStore;
}
namespace quillo::registry {
class BramoLibraryRegistry;
}

namespace quillo::sync {

class ConnectionTracker;
class LocalRevisionAPI;

class LocalLibraryAPI final : public BramoLibraryAPI {
public:
    LocalLibraryAPI(registry::BramoLibraryRegistry& registry, PairingStore& pairingStore, ConnectionTracker& tracker);
    ~LocalLibraryAPI() override;

    NodeID id(const NodeID& library_instance) override;
    std::vector<InstanceStatus> getInstanceStatus(const BramoAPIAuthInfo& auth_info) override;
    std::string getName(const NodeID& library_instance) override;
    LibraryInformation collectInformation(const NodeID& library_instance) override;
    FileInformation getFileInformation(const NodeID& library_instance, const PeerBytes& file_hash,
                                       std::int32_t desired_thumbnail_resolution, FileAccessMode access_mode,
                                       bool load_full_metadata) override;
    // Read from the library's storage in pieces; see trackedFileStream.
    PeerInputStream getFileData(const NodeID& library_instance, const PeerBytes& file_hash,
                                FileAccessMode access_mode) override;
    FileStorageState getFileStorageState(const NodeID& library_instance,
                                         const std::vector<PeerBytes>& file_hashes) override;
    BramoRevisionAPI& revisions(const NodeID& library_instance) override;
    void invite(const NodeID& source_instance, const std::string& library_name,
                const BramoAPIAuthInfo& auth_info) override;
    // 403 "Cloning denied" when the person offers no library.
    LibraryCloneInformation requestClone(const BramoAPIAuthInfo& auth_info) override;
    // Admits the caller's instance into a loaded library of this device.
    void requestReauthorization(const NodeID& library_instance, const NodeID& unauthorized_instance,
                                const BramoAPIAuthInfo& auth_info) override;
    NodeID acceptInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) override;
    void dismissInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) override;
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    registry::BramoLibraryRegistry& m_registry;
    std::unique_ptr<LocalRevisionAPI> m_revisions;
    PairingStore& m_pairingStore;
    ConnectionTracker& m_connections;
};

} // namespace quillo::sync
