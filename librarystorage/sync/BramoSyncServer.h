#pragma once
// The peer server of this device: its identity and paired devices, discovery
// on the local network, one HTTPS listener on 0.0.0.0 (a port the system
// chooses) serving the peer API, the pairing routes and "/rpc", the
// WebSocket RPC connections of paired devices, the device list with its
// update loop, manually entered addresses, invitations and the connections
// to other devices. Loop thread only; its waits run in tasks.
//
// The library registry and the server need each other: the registry takes
// the server when it is made, the server's peer API reads the registry. The
// cycle is broken here: the server is made first, without a registry, and
// start() hands it the registry once both exist; only then does it listen,
// run its device update loop and make its own API.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "librarybase/discovery/DiscoveryService.h"
#include "librarybase/pairing/PairingUI.h"
#include "librarystorage/registry/SyncServerLink.h"
#include "librarystorage/sync/DeviceList.h"
#include "librarystorage/sync/LibraryInvitations.h"
#include "librarystorage/sync/ManualDeviceAddresses.h"
#include "librarystorage/sync/PeerConnector.h"
#include "librarystorage/sync/PeerPairing.h"
#include "librarystorage/sync/PinnedAddresses.h"
#include "librarystorage/sync/RpcPeers.h"

namespace quillo {
class DelayedAction;
class HttpRouter;
class HttpServer;
class PairingStore;
class TlsServerContext;
class TransientKeyFolder;
}
namespace quillo::registry {
class BramoLibraryRegistry;
}

namespace quillo::sync {

class LocalBramoAPI;

class BramoSyncServer final : public registry::SyncServerLink {
public:
    static constexpr auto renewDelay = std::chrono::milliseconds(50);
    static constexpr auto updateInterval = std::chrono::seconds(30);
    static constexpr auto keepAlive = std::chrono::minutes(1);
    static constexpr const char* manualAddressesFile = "manual-device-addresses.json";

    struct Options {
        DeviceType deviceType = DeviceType::server;
        DeviceFeatures features{DeviceFeature::sync};
        // Keys in a fresh temporary folder, removed at shutdown; discovery on UDP 26367.
        bool transient = false;
        // Empty: "auth/" in the application folder of the device type below
        // the user configuration folder (ignored when transient).
        std::filesystem::path keyFolder;
        // Served under "/files/" on a device with "browse"; may be null.
        BramoFileAPI* files = nullptr;
    };

    // "auth/" in "quillo-web" (server), "quillo-mobile" (phone) or "quillo"
    // (other types) of the configuration folder.
    static std::filesystem::path keyFolderFor(DeviceType type, const std::filesystem::path& userConfig);

    // Makes the key folder's pairing store, discovery and TLS context.
    // Throws when one of them cannot be made (a bad "key.pem", say).
    BramoSyncServer(PairingUI& pairingUI, const Options& options);
    // Shuts down when that has not happened yet (in a task).
    ~BramoSyncServer() override;
    BramoSyncServer(const BramoSyncServer&) = delete;
    BramoSyncServer& operator=(const BramoSyncServer&) = delete;

    // Hands over the registry: sets up the listener in a task, starts the
    // device update loop and makes this device's own API. Once only.
    void start(registry::BramoLibraryRegistry& registry);

    PairingStore& pairingStore() { return *m_pairingStore; }
    DiscoveryService& discoveryService() { return *m_discovery; }
    // Whether connectivity is not suspended.
    bool active() const { return !m_suspended; }
    // The transient key folder; empty when the keys are kept.
    std::filesystem::path transientDirectory() const;

    // None throws; failures are logged.
    void suspend();
    void resume();
    void refreshInterfaces();
    // Stops serving: running peer calls end, the listener closes, discovery
    // stops; the manual addresses are stored and a transient key folder is
    // removed. Once only; from a task that serves no peer call.
    void shutdown() override;

    // The listener address to give a client at that address; the unset address when none fits.
    SocketAddress getListenAddressForClient(const SocketAddress& client) const;
    // The ports of the listeners now.
    std::vector<SocketAddress> listenAddresses() const;

    // Device list.
    std::vector<registry::SyncDeviceInfo> devices() const override { return m_devices; }
    Signal<>& deviceListChangeSignal() override { return m_deviceListChangeSignal; }
    Signal<const DeviceInfo&>& deviceAddSignal() override { return m_discovery->deviceAddSignal; }
    registry::SyncDeviceInfo selfDevice() const override;
    registry::SyncDeviceInfo getDevice(const HostID& id) const override;
    std::vector<std::string> getDeviceErrorLog(const HostID& id) const;
    void setDeviceErrorLog(const HostID& id, const std::vector<std::string>& entries) override;
    // Recomputes the list now; emits the change signal when it differs. A
    // paired device stays listed at its last address that passed its key
    // pin; another address heard for it is tried in the background, and
    // becomes its address once it passes.
    void renewList();
    const PinnedAddresses& pinnedAddresses() const { return m_pinnedAddresses; }
    // Asks every connected device for its status and stores what changed in
    // its paired-device record (the update loop's work, every 30 s).
    void updateConnectedDevices();

    // Manual addresses: throws for a port other than 0 and a host that does
    // not resolve; both store the file and renew the list.
    void addManualDeviceAddress(const std::string& host, std::uint16_t port);
    void removeManualDeviceAddress(const std::string& host, std::uint16_t port);
    const std::vector<ManualDeviceAddress>& manualDeviceAddresses() const { return m_manualAddresses.entries(); }

    // Connections: the device's RPC connection to us first, else a REST
    // client pinned to its key. Where a paired device's address refuses the
    // connection, the addresses its beacons give are tried, each held to
    // its key; one that answers becomes its stored address. Throws
    // "Unknown device ID: " and the id, else the first dial's failure.
    std::shared_ptr<BramoAPI> connectBramoAPI(const HostID& id) override;
    std::shared_ptr<BramoAPI> connectBramoAPI(const registry::SyncDeviceInfo& device, PeerSeen seen = {});
    // The pairing interface of the same connection: the RPC connection, or
    // the HTTPS client once its "get" answered (throws "Protocol version
    // mismatch" and that request's failures).
    std::unique_ptr<PeerPairing> connectPairingAPI(const registry::SyncDeviceInfo& device, PeerSeen seen = {});
    std::shared_ptr<BramoAPI> selfAPI() override;
    // The API the listener serves; null while there is no listener.
    const LocalBramoAPI* listenerAPI() const;
    const RpcPeers& rpcPeers() const { return m_rpcPeers; }

    // Invitations (forwarded to the invitation state).
    void invite(const registry::SyncDeviceInfo& device, const NodeID& libraryInstance, const std::string& libraryName,
                const LibraryInvitations::StageCallback& stageCallback);
    void cancelInvitation();
    void notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName, const HostID& peer,
                               ShowInvitation show, CloneAfterInvite clone, ShowInvitationError error) override;
    NodeID notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                    const KeyHash& peerKeyHash) override;
    void notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer) override;

private:
    struct Listener;

    void setupInterfaces();
    void setupInterface(const NetworkInterfaceInfo& interface);
    void stopListener(Listener& listener);
    void deviceUpdateLoop();
    void updatePairedDevice(const registry::SyncDeviceInfo& entry);
    void keepPinnedAddresses(DeviceList& list);
    void tryHeardAddress(const HostID& id, const std::string& heard);
    std::shared_ptr<BramoAPI> connectPinned(
        const HostID& id, const SocketAddress& stored, PeerSeen seen, SocketAddress& reached);
    LibraryInvitations& invitations();

    PairingUI& m_pairingUI;
    registry::BramoLibraryRegistry* m_registry = nullptr;
    // Made before the store that keeps its keys there, removed after it goes.
    std::unique_ptr<TransientKeyFolder> m_transientFolder;
    std::unique_ptr<PairingStore> m_pairingStore;
    std::unique_ptr<DiscoveryService> m_discovery;
    Signal<> m_deviceListChangeSignal;
    ConnectionContainer m_connections;
    ManualDeviceAddresses m_manualAddresses;
    std::vector<registry::SyncDeviceInfo> m_devices;
    RpcPeers m_rpcPeers;
    std::map<HostID, std::vector<std::string>> m_deviceErrorLogs;
    Task m_deviceUpdateLoopTask;
    std::vector<std::unique_ptr<Listener>> m_httpListeners;
    std::shared_ptr<DelayedAction> m_renewAction;
    std::shared_ptr<LocalBramoAPI> m_selfAPI;
    std::unique_ptr<TlsServerContext> m_tlsContext;
    BramoFileAPI* m_files = nullptr;
    Task m_setupInterfacesTask;
    bool m_suspended = false;
    bool m_shutDown = false;
    std::unique_ptr<LibraryInvitations> m_invitations;
    PeerConnector m_connector;
    PinnedAddresses m_pinnedAddresses;
    std::vector<Task> m_addressTries;
};

} // namespace quillo::sync
