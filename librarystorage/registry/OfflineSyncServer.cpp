/*
 * Answers for this device from local data and fails the calls that need a remote host. Device
 * lookups, connections and invitations throw through unknownDevice, while accepting an invitation
 * is refused with HTTP status 403. selfDevice asks its source at each call, so it keeps no copy
 * that could become outdated.
 */
#include "librarystorage/registry/OfflineSyncServer.h"

#include <stdexcept>

#include "base/net/Http.h"
#include "librarybase/pairing/KeyHashText.h"

namespace quillo::registry {

namespace {
// Being noreturn, this lets functions with a result consist of the call alone, without a return
// statement that is never reached.
[[noreturn]] void unknownDevice(const HostID& id)
{
    throw std::runtime_error("Unknown device ID: " + keyHashToString(id));
}
} // namespace

OfflineSyncServer::OfflineSyncServer(const SelfDeviceSource* self, DeviceType deviceType)
    : m_self(self), m_deviceType(deviceType)
{
}

SyncDeviceInfo OfflineSyncServer::selfDevice() const
{
    SyncDeviceInfo info;
    info.state = SyncDeviceState::connected;
    info.deviceType = m_deviceType;
    info.features = DeviceFeatures{DeviceFeature::sync};
    if (m_self) {
        DeviceIdentity identity = m_self->selfDevice();
        info.id = identity.id;
        info.name = identity.name;
    }
    return info;
}

SyncDeviceInfo OfflineSyncServer::getDevice(const HostID& id) const { unknownDevice(id); }

std::shared_ptr<BramoAPI> OfflineSyncServer::connectBramoAPI(const HostID& id) { unknownDevice(id); }

void OfflineSyncServer::notifyInviteToLibrary(const NodeID&, const std::string&, const HostID& peer, ShowInvitation,
                                              CloneAfterInvite, ShowInvitationError)
{
    unknownDevice(peer);
}

NodeID OfflineSyncServer::notifyInvitationAccepted(const NodeID&, const HostID&, const KeyHash&)
{
    throw HttpStatusError(403, "Unknown ID for invited peer");
}

} // namespace quillo::registry
