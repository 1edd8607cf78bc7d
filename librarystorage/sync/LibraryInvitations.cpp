#include "librarystorage/sync/LibraryInvitations.h"

#include <stdexcept>

namespace quillo::sync {

struct LibraryInvitations::State {
    PairingStore& pairingStore;
    registry::BramoLibraryRegistry& registry;
    Connect connect;
    InvitationStage stage = InvitationStage::waiting;
};

LibraryInvitations::LibraryInvitations(PairingStore& pairingStore, registry::BramoLibraryRegistry& registry,
                                       Connect connect)
    : m_state(std::make_unique<State>(State{pairingStore, registry, std::move(connect)}))
{
}
LibraryInvitations::~LibraryInvitations() = default;

void LibraryInvitations::invite(const registry::SyncDeviceInfo&, const NodeID&, const std::string&, const StageCallback&)
{
    throw std::runtime_error("Invitations are not available yet");
}
void LibraryInvitations::cancelInvitation() { m_state->stage = InvitationStage::canceled; }
NodeID LibraryInvitations::notifyInvitationAccepted(const NodeID&, const HostID&, const KeyHash&)
{
    throw std::runtime_error("No matching invitation");
}
void LibraryInvitations::notifyInvitationDismissed(const NodeID&, const HostID&) {}
void LibraryInvitations::notifyInviteToLibrary(const NodeID&, const std::string&, const HostID&,
                                               registry::SyncServerLink::ShowInvitation,
                                               registry::SyncServerLink::CloneAfterInvite,
                                               registry::SyncServerLink::ShowInvitationError)
{
    throw std::runtime_error("Invitations are not available yet");
}
InvitationStage LibraryInvitations::stage() const { return m_state->stage; }
void LibraryInvitations::shutdown() {}

} // namespace quillo::sync
