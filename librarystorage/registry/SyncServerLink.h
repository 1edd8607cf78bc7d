#pragma once
// What the library registry uses of the peer server: the device list and its
// signals, this device's entry, lookups and connections of other devices,
// the invitation calls and shutdown.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "core/signal/Signal.h"
#include "librarybase/discovery/DiscoveryService.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarybase/revision/RevisionID.h"

namespace quillo::registry {

enum class SyncDeviceState : std::int32_t { unidentified = 0, paired = 1, disconnected = 2, connected = 3, available = 4 };

// The state's member name, as the page and the test peer show it.
constexpr std::string_view syncDeviceStateName(SyncDeviceState state)
{
    switch (state) {
    case SyncDeviceState::unidentified:
        return "unidentified";
    case SyncDeviceState::paired:
        return "paired";
    case SyncDeviceState::disconnected:
        return "disconnected";
    case SyncDeviceState::connected:
        return "connected";
    case SyncDeviceState::available:
        return "available";
    }
    return "unidentified";
}

struct SyncDeviceInfo {
    HostID id{};
    SyncDeviceState state = SyncDeviceState::unidentified;
    DeviceType deviceType = DeviceType::pc;
    std::string address;
    std::string name;
    DeviceFeatures features;
    bool operator==(const SyncDeviceInfo&) const = default;
};

class SyncServerLink {
public:
    using ShowInvitation = std::function<bool(const NodeID& sourceInstance, const std::string& libraryName,
                                              const PairedDevice& inviter)>;
    using CloneAfterInvite = std::function<void(const PairedDevice& inviter, const NodeID& sourceInstance,
                                                const NodeID& instanceID, const std::string& libraryName)>;
    using ShowInvitationError = std::function<void(bool acceptFailed, const std::string& message)>;

    virtual ~SyncServerLink() = default;
    virtual std::vector<SyncDeviceInfo> devices() const = 0;
    virtual Signal<>& deviceListChangeSignal() = 0;
    // The device-add signal of the discovery service.
    virtual Signal<const DeviceInfo&>& deviceAddSignal() = 0;
    virtual SyncDeviceInfo selfDevice() const = 0;
    // Throws "Unknown device ID: " and the id when the device is not listed.
    virtual SyncDeviceInfo getDevice(const HostID& id) const = 0;
    virtual std::shared_ptr<BramoAPI> connectBramoAPI(const HostID& id) = 0;
    // This device's own peer API; none until the server serves one.
    virtual std::shared_ptr<BramoAPI> selfAPI() { return nullptr; }
    virtual void setDeviceErrorLog(const HostID& id, const std::vector<std::string>& entries) = 0;
    virtual void notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName,
                                       const HostID& peer, ShowInvitation show, CloneAfterInvite clone,
                                       ShowInvitationError error) = 0;
    virtual NodeID notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                            const KeyHash& peerKeyHash) = 0;
    virtual void notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer) = 0;
    virtual void shutdown() = 0;
};

} // namespace quillo::registry
