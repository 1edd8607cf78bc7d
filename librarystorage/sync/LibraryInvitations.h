#pragma once
// Invitations into a library, both halves: inviting a paired device and
// waiting for its answer, and answering an invitation from another device.
// At most one invitation of this device is pending at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "core/runtime/Time.h"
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
    // The paired device with a host id; throws "Device is not paired".
    using DeviceLookup = std::function<PairedDevice(const HostID& id)>;

    // How long invite waits for the invited device's answer.
    static constexpr Duration defaultAnswerTimeout = std::chrono::minutes(5);
    // How long the invited side asks its user: the inviter's wait, less the
    // time an answer takes to reach it. An answer given at the last moment,
    // or the dismissal of a question left unanswered, then reaches the
    // inviter while it still waits, and its next invitation is not refused
    // for a question it no longer waits for.
    static constexpr Duration answerTravelTime = std::chrono::seconds(15);
    static constexpr Duration questionTimeout = defaultAnswerTimeout - answerTravelTime;
    // Invitations a device may send in the window; more are refused with 429.
    static constexpr std::size_t invitationsPerWindow = 4;
    static constexpr Duration invitationWindow = std::chrono::minutes(1);
    // Invitations asked and answered at once, over all devices; more are refused with 503.
    static constexpr std::size_t answeringLimit = 16;

    LibraryInvitations(PairingStore& pairingStore, registry::BramoLibraryRegistry& registry, Connect connect);
    LibraryInvitations(DeviceLookup pairedDevice, registry::BramoLibraryRegistry& registry, Connect connect);
    ~LibraryInvitations();

    // Inviting side. Blocks the calling task until the answer, a cancellation
    // or the answer timeout. Throws "An invitation is already pending".
    void invite(const registry::SyncDeviceInfo& device, const NodeID& libraryInstance, const std::string& libraryName,
                const StageCallback& stageCallback);
    void cancelInvitation();
    // Serving the invited device's answers. Accepting throws HTTP status
    // errors: 403 "Unknown ID for invited peer", 403 "No matching invitation",
    // 500 "Failed to generate new library instance".
    NodeID notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer, const KeyHash& peerKeyHash);
    void notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer);

    // Invited side: asks the user in a task of its own and returns at once.
    // One invitation of a device is asked and answered at a time (its
    // dismissal or acceptance call included): while it runs the device's
    // next one is refused with 409, past the rate with 429, past the limit
    // over all devices with 503. Throws "Device is not paired" for an
    // inviter that is not paired.
    void notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName, const HostID& peer,
                               registry::SyncServerLink::ShowInvitation show,
                               registry::SyncServerLink::CloneAfterInvite clone,
                               registry::SyncServerLink::ShowInvitationError error);

    InvitationStage stage() const;
    void setAnswerTimeout(Duration timeout);
    // Ends the tasks answering invitations and cancels a pending invitation;
    // later invitations either way are refused with 503 "API has been shut down".
    void shutdown();

private:
    struct State;
    void answerInvitation(const NodeID& sourceInstance, const std::string& libraryName, const PairedDevice& inviter,
                          const registry::SyncServerLink::ShowInvitation& show,
                          const registry::SyncServerLink::CloneAfterInvite& clone,
                          const registry::SyncServerLink::ShowInvitationError& error);

    void endAnsweringTasks();

    std::unique_ptr<State> m_state;
};

} // namespace quillo::sync
