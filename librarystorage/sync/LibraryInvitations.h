#pragma once
// Invitations into a library, both halves: inviting a paired device and
// waiting for its answer, and answering an invitation from another device.
// At most one invitation of this device is pending at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo {
class PairingStore;
}
namespace quillo::registry {
class BramoLibraryRegistry;
}

namespace quillo::sync {

enum class InvitationStage : std::int32_t { waiting = 0, accepted = 1, dismissed = 2, canceled = 3 };

class LibraryInvitations {
public:
    // Reaches a device's peer API (an RPC peer first, else HTTPS); throws when it cannot.
    using Connect = std::function<std::shared_ptr<BramoAPI>(const registry::SyncDeviceInfo& device)>;
    using StageCallback = std::function<void(InvitationStage stage)>;

    LibraryInvitations(PairingStore& pairingStore, registry::BramoLibraryRegistry& registry, Connect connect);
    ~LibraryInvitations();

    // Inviting side. Blocks the calling task for up to five minutes.
    void invite(const registry::SyncDeviceInfo& device, const NodeID& libraryInstance, const std::string& libraryName,
                const StageCallback& stageCallback);
    void cancelInvitation();
    // Serving the invited device's answers.
    NodeID notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer, const KeyHash& peerKeyHash);
    void notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer);

    // Invited side: asks the user in a task of its own and returns at once.
    void notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName, const HostID& peer,
                               registry::SyncServerLink::ShowInvitation show,
                               registry::SyncServerLink::CloneAfterInvite clone,
                               registry::SyncServerLink::ShowInvitationError error);

    InvitationStage stage() const;
    // Ends the tasks answering invitations; later invitations are refused.
    void shutdown();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quillo::sync
