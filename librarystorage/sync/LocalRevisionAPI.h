#pragma once
// The revision history of this device's library instances as paired devices
// reach it, over the registry; calls register with the connection tracker
// when they authenticate.
#include "librarybase/peer/BramoRevisionAPI.h"

namespace quillo {
class PairingStore;
}
namespace quillo::registry {
class BramoLibraryRegistry;
}

namespace quillo::sync {

class ConnectionTracker;

class LocalRevisionAPI final : public BramoRevisionAPI {
public:
    LocalRevisionAPI(registry::BramoLibraryRegistry& registry, PairingStore& pairingStore, ConnectionTracker& tracker);

    LibraryRevision get(const NodeID& library_instance, const RevisionID& revision) override;
    std::vector<RevisionID> getAll(const NodeID& library_instance) override;
    // 500 "Failed to find HEAD revision" when no stored revision is the head.
    RevisionInfo getHead(const NodeID& library_instance) override;
    // 404 "Unknown revision ID." for a revision the instance does not store.
    RevisionInfo getInfo(const NodeID& library_instance, const RevisionID& revision) override;
    RevisionDiff diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                              const RevisionID& base_revision) override;
    // The cached sizes of the files the revision names, each checksum once.
    std::uint64_t countFileSizes(const NodeID& library_instance, const RevisionID& revision) override;
    void notifyNewRevision(const NodeID& library_instance, const RevisionID& new_revision,
                           const BramoAPIAuthInfo& auth_info) override;
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    registry::BramoLibraryRegistry& m_registry;
    PairingStore& m_pairedDevices;
    ConnectionTracker& m_connections;
};

} // namespace quillo::sync
