#pragma once
// The library instances of a device, as a peer reaches them. The library
// instance is a plain argument of each operation; BramoLibraries binds it.
#include <cstdint>
#include <string>
#include <vector>

#include "base/net/Http.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/peer/BramoRevisionAPI.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo {

// A byte string of the peer API (a file's 28-byte checksum); travels as
// given, its length is checked by the served object.
using PeerBytes = std::vector<std::uint8_t>;

class BramoLibraryAPI {
public:
    virtual ~BramoLibraryAPI() = default;

    // The library's id, shared by all its instances.
    virtual NodeID id(const NodeID& library_instance) = 0;
    virtual std::vector<InstanceStatus> getInstanceStatus(const BramoAPIAuthInfo& auth_info) = 0;
    virtual std::string getName(const NodeID& library_instance) = 0;
    virtual LibraryInformation collectInformation(const NodeID& library_instance) = 0;
    virtual FileInformation getFileInformation(const NodeID& library_instance, const PeerBytes& file_hash,
                                               std::int32_t desired_thumbnail_resolution, FileAccessMode access_mode,
                                               bool load_full_metadata) = 0;
    // The file's bytes as stored at the peer.
    virtual PeerInputStream getFileData(const NodeID& library_instance, const PeerBytes& file_hash,
                                        FileAccessMode access_mode) = 0;
    // One state for all the hashes.
    virtual FileStorageState getFileStorageState(const NodeID& library_instance,
                                                 const std::vector<PeerBytes>& file_hashes) = 0;
    // The revision interface; its operations take the instance as argument.
    virtual BramoRevisionAPI& revisions(const NodeID& library_instance) = 0;
    virtual void invite(const NodeID& source_instance, const std::string& library_name,
                        const BramoAPIAuthInfo& auth_info) = 0;
    virtual LibraryCloneInformation requestClone(const BramoAPIAuthInfo& auth_info) = 0;
    virtual void requestReauthorization(const NodeID& library_instance, const NodeID& unauthorized_instance,
                                        const BramoAPIAuthInfo& auth_info) = 0;
    // The instance created for the caller.
    virtual NodeID acceptInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) = 0;
    virtual void dismissInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) = 0;

    // The caller of a request or of an RPC connection. Only served objects
    // answer; clients fail at once.
    virtual BramoAPIAuthInfo authenticate(const HttpRequest& request) = 0;
    virtual BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) = 0;
};

// One library instance of the library interface: libraries[instance].
class BramoLibrary {
public:
    BramoLibrary(BramoLibraryAPI& api, NodeID instance) : m_api(&api), m_instance(instance) {}

    NodeID id() const { return m_api->id(m_instance); }
    std::string getName() const { return m_api->getName(m_instance); }
    LibraryInformation collectInformation() const { return m_api->collectInformation(m_instance); }
    FileInformation getFileInformation(const PeerBytes& fileHash, std::int32_t desiredThumbnailResolution,
                                       FileAccessMode accessMode, bool loadFullMetadata) const
    {
        return m_api->getFileInformation(m_instance, fileHash, desiredThumbnailResolution, accessMode, loadFullMetadata);
    }
    PeerInputStream getFileData(const PeerBytes& fileHash, FileAccessMode accessMode = FileAccessMode::default_) const
    {
        return m_api->getFileData(m_instance, fileHash, accessMode);
    }
    FileStorageState getFileStorageState(const std::vector<PeerBytes>& fileHashes) const
    {
        return m_api->getFileStorageState(m_instance, fileHashes);
    }
    BramoRevisions revisions() const { return BramoRevisions(m_api->revisions(m_instance), m_instance); }
    void requestReauthorization(const NodeID& unauthorizedInstance, const BramoAPIAuthInfo& auth = {}) const
    {
        m_api->requestReauthorization(m_instance, unauthorizedInstance, auth);
    }

    BramoLibraryAPI& api() const { return *m_api; }
    const NodeID& instance() const { return m_instance; }

private:
    BramoLibraryAPI* m_api;
    NodeID m_instance;
};

// The library interface as a collection indexed by library instance.
class BramoLibraries {
public:
    explicit BramoLibraries(BramoLibraryAPI& api) : m_api(&api) {}

    BramoLibrary operator[](const NodeID& instance) const { return BramoLibrary(*m_api, instance); }
    // The operations that name no instance of this device.
    BramoLibraryAPI& api() const { return *m_api; }

private:
    BramoLibraryAPI* m_api;
};

} // namespace quillo
