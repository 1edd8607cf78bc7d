#pragma once
// The peer server while this device talks to no peer: an empty device list,
// signals that never fire, this device's own entry, and "Unknown device ID: "
// for every other host, so no notice ever leaves the machine.
#include "librarybase/schema/DeviceIdentity.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo::registry {

class OfflineSyncServer final : public SyncServerLink {
public:
    // "self" may be null: this device then has an all-zero host id.
    explicit OfflineSyncServer(const SelfDeviceSource* self, DeviceType deviceType = DeviceType::server);

    std::vector<SyncDeviceInfo> devices() const override { return {}; }
    Signal<>& deviceListChangeSignal() override { return m_deviceListChange; }
    Signal<const DeviceInfo&>& deviceAddSignal() override { return m_deviceAdd; }
    SyncDeviceInfo selfDevice() const override;
    SyncDeviceInfo getDevice(const HostID& id) const override;
    std::shared_ptr<BramoAPI> connectBramoAPI(const HostID& id) override;
    void setDeviceErrorLog(const HostID&, const std::vector<std::string>&) override {}
    void notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName, const HostID& peer,
                               ShowInvitation show, CloneAfterInvite clone, ShowInvitationError error) override;
    NodeID notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                    const KeyHash& peerKeyHash) override;
    void notifyInvitationDismissed(const NodeID&, const HostID&) override {}
    void shutdown() override {}

private:
    const SelfDeviceSource* m_self;
    DeviceType m_deviceType;
    Signal<> m_deviceListChange;
    Signal<const DeviceInfo&> m_deviceAdd;
};

} // namespace quillo::registry
