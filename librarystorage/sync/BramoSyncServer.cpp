/*
 * Runs the network side of library syncing: it listens for paired devices, keeps the list of
 * devices that can be reached, and opens connections to them. start launches one task that sets up
 * the listener and one that polls connected devices; pairing changes and discovery events nudge
 * m_renewAction, whose renewList rebuilds m_devices. Outgoing calls prefer a connection the peer
 * has opened itself, then the stored address, then addresses heard through discovery. A heard
 * address replaces the stored one only after a connection to that device there has succeeded.
 * start may be called once, and shutdown takes the parts down in a fixed order because they call
 * into each other.
 */
#include "librarystorage/sync/BramoSyncServer.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/log/Log.h"
#include "core/paths/StandardPaths.h"
#include "core/runtime/DelayedAction.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/TransientKeyFolder.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/sync/ListenAddressChoice.h"
#include "librarystorage/sync/LocalBramoAPI.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.syncserver");

using registry::SyncDeviceInfo;
using registry::SyncDeviceState;

// Null means the keys are permanent; transientDirectory and shutdown test the pointer for this.
std::unique_ptr<TransientKeyFolder> makeTransientFolder(const BramoSyncServer::Options& options)
{
    if (!options.transient)
        return nullptr;
    return std::make_unique<TransientKeyFolder>(getStandardPath(StandardPath::tempData));
}

std::unique_ptr<PairingStore> openPairingStore(const BramoSyncServer::Options& options,
                                               const TransientKeyFolder* transient)
{
    // A transient folder wins over options.keyFolder, and the per-application default applies only
    // when both are absent.
    std::filesystem::path folder = options.keyFolder;
    if (transient)
        folder = transient->path();
    else if (folder.empty())
        folder = BramoSyncServer::keyFolderFor(options.deviceType, getStandardPath(StandardPath::userConfig));
    return std::make_unique<PairingStore>(folder, options.deviceType, options.features);
}

// The one interface the server listens on: every IPv4 address.
NetworkInterfaceInfo publicInterface()
{
    NetworkInterfaceInfo interface;
    interface.index = 0;
    interface.name = "Public";
    interface.supportsMulticast = true;
    // Port 0 lets the system pick a free port, so the real one is known only after listen and must
    // be read from the server's localAddress.
    interface.address = SocketAddress{"0.0.0.0", 0};
    interface.broadcastAddress = SocketAddress{"255.255.255.255", 0};
    return interface;
}

// refreshInterfaces compares these values with those stored in the listeners, so an unchanged
// interface must come out equal on each call, or its listener is stopped and replaced.
std::vector<NetworkInterfaceInfo> listenInterfaces() { return {publicInterface()}; }

// Only a refusal counts: a timeout, a failed key check or an exception of another type gives
// false, and connectPinned then tries no other address.
bool connectionRefused(const std::exception& error)
{
    const auto* failure = dynamic_cast<const boost::system::system_error*>(&error);
    return failure && failure->code() == boost::asio::error::connection_refused;
}

} // namespace

// One listening server with the API it serves. The interface is the key by which setupInterface
// and refreshInterfaces find an entry; it keeps port 0, while the bound port comes from the
// server.
struct BramoSyncServer::Listener {
    NetworkInterfaceInfo interface;
    // Declared so that the server stops before the API and routes it serves go.
    std::unique_ptr<HttpRouter> router;
    std::unique_ptr<LocalBramoAPI> api;
    std::unique_ptr<HttpServer> server;
};

std::filesystem::path BramoSyncServer::keyFolderFor(DeviceType type, const std::filesystem::path& userConfig)
{
    // The kinds of device keep separate keys: with a config folder /cfg a phone gets
    // /cfg/quillo-mobile/auth, a server /cfg/quillo-web/auth and other types /cfg/quillo/auth.
    const char* application = "quillo";
    if (type == DeviceType::server)
        application = "quillo-web";
    else if (type == DeviceType::phone)
        application = "quillo-mobile";
    return userConfig / application / "auth";
}

BramoSyncServer::BramoSyncServer(PairingUI& pairingUI, const Options& options)
    : m_pairingUI(pairingUI),
      m_transientFolder(makeTransientFolder(options)),
      m_pairingStore(openPairingStore(options, m_transientFolder.get())),
      m_manualAddresses(options.transient ? std::filesystem::path()
                                          : m_pairingStore->deviceDirectory() / manualAddressesFile),
      m_rpcPeers([this](const WebRPCPeer& peer) {
          // A peer is filed under the id that authenticate finds for its connection;
          // connectBramoAPI and connectPairingAPI look it up by the same id.
          return m_pairingStore->authenticate(peer.peerInformation().connection).client.id;
      }),
      m_files(options.files),
      m_connector(*m_pairingStore)
{
    try {
        m_renewAction = delayedAction(renewDelay, [this] { renewList(); });
        // The signal handlers only nudge the action and leave the work to renewList, so a handler
        // does not rebuild the list in the middle of a change.
        m_connections += m_pairingStore->peerChangeSignal.connect(
            [this](const HostID&, PairingStore::ChangeKind) { m_renewAction->nudge(); });
        m_discovery = std::make_unique<DiscoveryService>(
            m_pairingStore->hostID(), m_pairingStore->deviceType(), m_pairingStore->deviceFeatures(),
            options.transient ? DiscoveryService::transientPort : DiscoveryService::defaultPort,
            m_pairingStore->displayName());
        // A paired device's address is stored once a connection there passed its key pin.
        m_connections += m_discovery->deviceAddSignal.connect([this](const DeviceInfo&) { m_renewAction->nudge(); });
        m_connections += m_discovery->deviceRemoveSignal.connect([this](const DeviceInfo&) { m_renewAction->nudge(); });
        m_connections += m_discovery->deviceChangeSignal.connect([this](const DeviceInfo&) { m_renewAction->nudge(); });
        m_tlsContext = std::make_unique<TlsServerContext>(m_pairingStore->tlsFiles());
    } catch (...) {
        // The destructor does not run when a constructor throws. The signal handlers and the
        // action capture this, so they must be cut off here before the members go.
        m_connections.clear();
        if (m_renewAction)
            m_renewAction->shutdown();
        throw;
    }
}

BramoSyncServer::~BramoSyncServer()
{
    // shutdown may have been called by the owner already; the flag makes the teardown happen once.
    if (!m_shutDown)
        shutdown();
}

std::filesystem::path BramoSyncServer::transientDirectory() const
{
    return m_transientFolder ? m_transientFolder->path() : std::filesystem::path();
}

void BramoSyncServer::start(registry::BramoLibraryRegistry& registry)
{
    // A set m_registry doubles as the mark that start has run; refreshInterfaces reads it the same
    // way and opens no listener before that.
    if (m_registry)
        throw std::logic_error("The sync server has been started already");
    // Must be set before the tasks start, since setupInterface dereferences it on the setup task.
    m_registry = &registry;
    m_invitations = std::make_unique<LibraryInvitations>(
        *m_pairingStore, registry, [this](const SyncDeviceInfo& device) { return connectBramoAPI(device); });
    m_setupInterfacesTask = runTask([this] { setupInterfaces(); });
    m_deviceUpdateLoopTask = runTask([this] { deviceUpdateLoop(); });
    // Serves calls from this process itself. It belongs to no listener, hence the empty address,
    // and shutdown has to stop it separately.
    m_selfAPI = std::make_shared<LocalBramoAPI>(registry, *m_pairingStore, m_pairingUI, SocketAddress{}, m_files);
}

// ---- listeners ------------------------------------------------------------------------

void BramoSyncServer::setupInterfaces()
{
    logger.diagnostic("Setting up network interfaces...");
    setupInterface(publicInterface());
    m_manualAddresses.load([this](const SocketAddress& address) { m_discovery->addStaticAddress(address); });
}

// Opens the listener first and announces it second, because discovery needs the port that listen
// has obtained. If listening fails, the method logs it and returns, so a port nobody serves is not
// announced.
void BramoSyncServer::setupInterface(const NetworkInterfaceInfo& interface)
{
    const std::string where = interface.address.ip;
    logger.diagnostic("Setup interface {}", where);
    std::uint16_t port = 0;
    try {
        auto listener = std::make_unique<Listener>();
        listener->interface = interface;
        listener->router = std::make_unique<HttpRouter>();
        HttpServerOptions options;
        options.keepAlive = keepAlive;
        options.identify = pairedCallerCheck(*m_pairingStore);
        listener->server = std::make_unique<HttpServer>(*listener->router, m_tlsContext.get(), options);
        listener->server->listen(interface.address);
        const SocketAddress bound = listener->server->localAddress();
        port = bound.port;
        listener->api = registerBramoAPI(*listener->router, *m_registry, *m_pairingStore, m_pairingUI, bound, m_files);
        addBramoRpcEndpoint(*listener->router, *listener->api, listener->api->localPairing(),
                            [this](const WebRPCPeer& peer) { m_rpcPeers.accepted(peer); });
        // Leaves at most one entry per interface, which the search in refreshInterfaces relies on.
        // The new listener is already bound when the old one goes.
        std::erase_if(m_httpListeners, [&](const auto& existing) { return existing->interface == interface; });
        m_httpListeners.push_back(std::move(listener));
        logger.info("Sync server listening on {}", bound.toString());
    } catch (const InterruptedException&) {
        // Interruptions are let through ahead of the general handler, which would otherwise log
        // them as a failed setup and let the task carry on.
        throw;
    } catch (const std::exception& error) {
        logger.warn("Failed to setup API server on {}: {}", where, error.what());
        return;
    }
    // A try block of its own: without discovery the listener still serves peers that know its
    // address, so it is kept.
    try {
        m_discovery->addInterface(interface, port);
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to set up discovery service on interface " + where, error);
    }
}

// Used when a single listener goes away. shutdown performs the same two steps itself, but in
// separate passes over all listeners with other parts stopped in between.
void BramoSyncServer::stopListener(Listener& listener)
{
    // Running peer calls end before the connections that carry them close.
    listener.api->shutdown();
    listener.server->shutdown();
}

// Brings the listeners in line with the wanted interfaces: discovery is taken down and set up
// again, missing listeners are opened and surplus ones stopped. While suspended, or before start,
// the wanted list stays empty, so all listeners are stopped.
void BramoSyncServer::refreshInterfaces()
{
    try {
        // The setup task also changes m_httpListeners, so it must have ended before the list is
        // read here.
        m_setupInterfacesTask.joinUninterruptible();
        logger.diagnostic("Refreshing network interfaces...");
        m_discovery->shutdownInterfaces();
        std::vector<NetworkInterfaceInfo> current;
        if (!m_suspended && m_registry) {
            for (const NetworkInterfaceInfo& interface : listenInterfaces()) {
                current.push_back(interface);
                auto found = std::find_if(m_httpListeners.begin(), m_httpListeners.end(),
                                          [&](const auto& listener) { return listener->interface == interface; });
                if (found == m_httpListeners.end()) {
                    // Appends to m_httpListeners and so may invalidate the iterator found; the
                    // loop goes on without touching it again. setupInterface also does the
                    // announcing for this case.
                    setupInterface(interface);
                    continue;
                }
                try {
                    // A listener that stays keeps its port, but discovery has just dropped all
                    // interfaces and must be told of it again.
                    m_discovery->addInterface(interface, (*found)->server->localAddress().port);
                } catch (const std::exception& error) {
                    logger.failure(LogLevel::error,
                                   "Failed to set up discovery service on interface " + interface.address.ip, error);
                }
            }
        }
        for (auto it = m_httpListeners.begin(); it != m_httpListeners.end();) {
            if (std::find(current.begin(), current.end(), (*it)->interface) != current.end()) {
                ++it;
                continue;
            }
            stopListener(**it);
            // erase returns the next element, so the iterator advances here only through this
            // assignment.
            it = m_httpListeners.erase(it);
        }
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to refresh network interfaces", error);
    }
}

void BramoSyncServer::suspend()
{
    logger.info("Suspending network connectivity...");
    // Set before the refresh, which reads it to decide that no interface is wanted.
    m_suspended = true;
    refreshInterfaces();
    try {
        m_discovery->reset();
        // Runs the renewal now, so the device list reflects the reset discovery without waiting
        // for the next nudge or update round.
        m_renewAction->execute();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to renew the device list", error);
    }
}

void BramoSyncServer::resume()
{
    logger.info("Resuming network connectivity...");
    m_suspended = false;
    // Opens new listeners, and as they bind to port 0 again, their ports may differ from those
    // before suspend.
    refreshInterfaces();
}

void BramoSyncServer::shutdown()
{
    if (m_shutDown)
        return;
    // Set first: from here on keepPinnedAddresses starts no further address tries, so
    // m_addressTries does not grow while it is drained below.
    m_shutDown = true;
    // After this join the setup task can add no listener that the loops below would miss.
    m_setupInterfacesTask.joinUninterruptible();
    m_suspended = true;
    // Every API this server serves stops before the listeners and libraries go.
    if (m_selfAPI)
        m_selfAPI->shutdown();
    for (auto& listener : m_httpListeners)
        listener->api->shutdown();
    if (m_invitations)
        m_invitations->shutdown();
    m_manualAddresses.store();
    // Interrupted before the join, since the loop ends only by interruption and may be in the
    // middle of a long sleep.
    if (m_deviceUpdateLoopTask)
        m_deviceUpdateLoopTask.interrupt();
    m_deviceUpdateLoopTask.joinUninterruptible();
    m_renewAction->shutdown();
    m_discovery->shutdown();
    // The connections close only now, after the APIs, the invitations, the update loop and
    // discovery have stopped. One failing server does not keep the others from being shut down.
    for (auto& listener : m_httpListeners) {
        try {
            listener->server->shutdown();
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to shutdown HTTP listener", error);
        }
    }
    m_rpcPeers.shutdown();
    // The tries use m_connector and m_pinnedAddresses, so they must end before the connector is
    // cleared.
    for (Task& task : m_addressTries) {
        task.interrupt();
        task.joinUninterruptible();
    }
    m_addressTries.clear();
    m_connector.clear();
    m_connections.clear();
    // Comes last because the pairing store's key files live in this folder and the parts stopped
    // above work with them.
    if (m_transientFolder) {
        if (std::error_code error = m_transientFolder->remove())
            logger.error("Failed to remove transient key directory: {}", error.message());
    }
}

std::vector<SocketAddress> BramoSyncServer::listenAddresses() const
{
    std::vector<SocketAddress> addresses;
    for (const auto& listener : m_httpListeners)
        addresses.push_back(listener->server->localAddress());
    return addresses;
}

SocketAddress BramoSyncServer::getListenAddressForClient(const SocketAddress& client) const
{
    // The choice is made among the bound addresses with their real ports; before setup has
    // finished that list is empty.
    return chooseListenAddress(client, listenAddresses());
}

// ---- device list ------------------------------------------------------------------------

SyncDeviceInfo BramoSyncServer::selfDevice() const
{
    const PairedDevice self = m_pairingStore->selfPairedDevice();
    return SyncDeviceInfo{self.id,   SyncDeviceState::connected, self.deviceType, self.lastAddress.toString(),
                          self.name, self.deviceFeatures};
}

SyncDeviceInfo BramoSyncServer::getDevice(const HostID& id) const
{
    // Searches the list from the last renewal, so a device paired a moment ago may still be
    // unknown here and cause the exception.
    for (const SyncDeviceInfo& device : m_devices)
        if (device.id == id)
            return device;
    throw std::runtime_error("Unknown device ID: " + keyHashToString(id));
}

std::vector<std::string> BramoSyncServer::getDeviceErrorLog(const HostID& id) const
{
    auto found = m_deviceErrorLogs.find(id);
    return found == m_deviceErrorLogs.end() ? std::vector<std::string>{} : found->second;
}

void BramoSyncServer::setDeviceErrorLog(const HostID& id, const std::vector<std::string>& entries)
{
    // Equal entries raise no signal. As a missing log reads as empty, clearing the log of a device
    // without one does nothing either.
    if (getDeviceErrorLog(id) == entries)
        return;
    m_deviceErrorLogs[id] = entries;
    m_deviceListChangeSignal.emit();
}

void BramoSyncServer::renewList()
{
    DeviceList list =
        computeDeviceList(m_discovery->devices(), m_pairingStore->pairedDevices(), m_manualAddresses.entries());
    // Has to run before the comparison: a paired device heard at a new address would otherwise
    // change the list although its stored address still applies.
    keepPinnedAddresses(list);
    if (list == m_devices)
        return;
    m_devices = std::move(list);
    std::vector<SocketAddress> addresses;
    for (const SyncDeviceInfo& device : m_devices) {
        try {
            addresses.push_back(parseSocketAddress(device.address));
        } catch (const std::exception&) {
        }
    }
    m_connector.keepOnly(addresses);
    m_deviceListChangeSignal.emit();
}

// Replaces the address discovery reports for a paired device by the stored one and starts a
// background try of the reported one. Stored A and heard B gives an entry with A; if the try
// reaches the device at B, B is stored and the next renewal shows it.
void BramoSyncServer::keepPinnedAddresses(DeviceList& list)
{
    const MonoTime now = currentTime();
    for (SyncDeviceInfo& entry : list) {
        if (entry.state != SyncDeviceState::connected && entry.state != SyncDeviceState::disconnected)
            continue;
        // Entries without a pairing record have no stored address to hold on to and keep the one
        // they were heard at.
        const PairedDevice* record = m_pairingStore->findDevice(entry.id);
        if (!record)
            continue;
        const std::string pinned = record->lastAddress.toString();
        if (entry.address == pinned)
            continue;
        const std::string heard = entry.address;
        // With no stored address yet, the heard one stays in the entry, and the try below still
        // runs to get it stored.
        if (!pinned.empty())
            entry.address = pinned;
        // startTry is given the time so that it can turn down a try; renewals come often and would
        // otherwise start one each time.
        if (m_shutDown || !m_pinnedAddresses.startTry(entry.id, heard, now))
            continue;
        // Finished tasks are dropped here, so the list does not grow with each try over the life
        // of the server.
        std::erase_if(m_addressTries, [](const Task& task) { return !task.running(); });
        // The id and the text are captured by value: the entry belongs to the caller's list, which
        // may be gone before the task ends.
        m_addressTries.push_back(runTask([this, id = entry.id, heard] { tryHeardAddress(id, heard); }));
    }
}

// Ends in one of three reports to m_pinnedAddresses: passed, abandoned on interruption, or failed.
// Each try that startTry allowed has to be closed by one of them.
void BramoSyncServer::tryHeardAddress(const HostID& id, const std::string& heard)
{
    try {
        const SocketAddress address = parseSocketAddress(heard);
        // The returned API is not used; what counts is that connect for this id did not throw.
        // Only then may the address be stored.
        m_connector.connect(id, address);
        m_pinnedAddresses.passed(id, heard);
        logger.diagnostic("Device {} is now reached at {}", keyHashToString(id), heard);
        // The stored address changes, which renews the list.
        m_pairingStore->updateAddress(id, address);
    } catch (const InterruptedException&) {
        m_pinnedAddresses.abandon(id);
    } catch (const std::exception& error) {
        // failed decides whether the error deserves a line in the log; an empty result keeps
        // repeated failures quiet.
        if (std::optional<std::string> text = m_pinnedAddresses.failed(id, heard, error.what(), currentTime()))
            logger.warn("{} (device {})", *text, keyHashToString(id));
    }
}

void BramoSyncServer::updatePairedDevice(const SyncDeviceInfo& entry)
{
    const PairedDevice record = m_pairingStore->getDevice(entry.id);
    const DeviceStatus status = connectPairingAPI(entry)->deviceStatus();
    PairedDevice updated = record;
    updated.name = status.name;
    updated.deviceType = status.deviceType;
    updated.deviceFeatures = status.features;
    // The peer reports whether it accepts this device, and the record stores the opposite:
    // isAuthenticated false becomes authFailed true.
    updated.authFailed = !status.isAuthenticated;
    // An unchanged status writes nothing, which matters because this runs for each connected
    // device in each round.
    if (updated != record)
        m_pairingStore->addPairedDevice(updated);
}

void BramoSyncServer::updateConnectedDevices()
{
    // Iterates over a copy, because the calls to the peers take time and renewList may replace
    // m_devices meanwhile.
    const DeviceList current = m_devices;
    for (const SyncDeviceInfo& entry : current) {
        if (entry.state != SyncDeviceState::connected)
            continue;
        try {
            updatePairedDevice(entry);
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& error) {
            // One device that fails is logged and the loop goes on, so it does not hold up the
            // update of the others.
            logger.failure(LogLevel::error, "Failed to update paired device", error);
        }
    }
}

// Each round asks the connected devices for their status, renews the list and sleeps. Interruption
// ends the loop from either block; other errors are logged and the next round follows.
void BramoSyncServer::deviceUpdateLoop()
{
    for (;;) {
        try {
            updateConnectedDevices();
        } catch (const InterruptedException&) {
            return;
        }
        try {
            m_renewAction->execute();
            sleep(updateInterval);
        } catch (const InterruptedException&) {
            logger.diagnostic("Device update loop interrupted");
            return;
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to sleep/renew list", error);
        }
    }
}

// ---- manual addresses ---------------------------------------------------------------------

void BramoSyncServer::addManualDeviceAddress(const std::string& host, std::uint16_t port)
{
    // An empty result means there is no address to hand to discovery. Storing and nudging happen
    // in either case.
    if (std::optional<SocketAddress> address = m_manualAddresses.add(host, port))
        m_discovery->addStaticAddress(*address);
    m_manualAddresses.store();
    m_renewAction->nudge();
}

void BramoSyncServer::removeManualDeviceAddress(const std::string& host, std::uint16_t port)
{
    std::optional<SocketAddress> address = m_manualAddresses.remove(host, port);
    // An address that was not in the list leaves discovery and the stored file untouched.
    if (!address)
        return;
    m_discovery->removeStaticAddress(*address);
    m_manualAddresses.store();
    m_renewAction->nudge();
}

// ---- connections --------------------------------------------------------------------------

std::shared_ptr<BramoAPI> BramoSyncServer::connectBramoAPI(const HostID& id) { return connectBramoAPI(getDevice(id)); }

// Prefers a connection the peer has opened to this server, which works even when the peer cannot
// be dialled. Either pointer in seen may be null; those set receive the certificate and address of
// the connection in use.
std::shared_ptr<BramoAPI> BramoSyncServer::connectBramoAPI(const SyncDeviceInfo& device, PeerSeen seen)
{
    if (std::optional<WebRPCPeer> peer = m_rpcPeers.find(device.id)) {
        const WebRPCPeerInfo& info = peer->peerInformation();
        if (seen.certificate)
            *seen.certificate = info.connection.certificate;
        if (seen.address)
            *seen.address = info.address;
        return std::make_shared<RpcBramoClient>(*peer);
    }
    SocketAddress reached;
    return connectPinned(device.id, parseSocketAddress(device.address), seen, reached);
}

// Dials the stored address and, only if that is refused by a paired device, the addresses
// discovery currently hears for the same id. The first one that works is stored. On return,
// reached holds the address that answered.
std::shared_ptr<BramoAPI> BramoSyncServer::connectPinned(
    const HostID& id, const SocketAddress& stored, PeerSeen seen, SocketAddress& reached)
{
    // Set before the attempt, so that the plain return below already leaves the right value for
    // the caller.
    reached = stored;
    try {
        return m_connector.connect(id, stored, seen);
    } catch (const std::exception& error) {
        // A refusal suggests that the device now listens on another port. Other failures, and
        // devices without a pairing record, go straight to the caller.
        if (!connectionRefused(error) || !m_pairingStore->findDevice(id))
            throw;
        for (const DeviceInfo& heard : m_discovery->devices()) {
            // Skips other devices and the address that has just refused.
            if (heard.hostID != id || heard.address == stored)
                continue;
            try {
                std::shared_ptr<BramoAPI> api = m_connector.connect(id, heard.address, seen);
                logger.info("Device {} refused the connection at {} and was reached at {}", keyHashToString(id),
                    stored.toString(), heard.address.toString());
                reached = heard.address;
                // While tryHeardAddress is at work for this device, it reports its own outcome;
                // passed is called here only when no such try is open.
                if (!m_pinnedAddresses.trying(id))
                    m_pinnedAddresses.passed(id, heard.address.toString());
                m_pairingStore->updateAddress(id, heard.address);
                return api;
            } catch (const InterruptedException&) {
                throw;
            } catch (const std::exception& other) {
                logger.diagnostic("Address {} heard for device {} failed: {}", heard.address.toString(),
                    keyHashToString(id), other.what());
            }
        }
        // Rethrows the refusal from the stored address, not the failure of the last heard address,
        // which has only been logged.
        throw;
    }
}

// Gives access to the pairing calls of a peer, over its open RPC connection if there is one and
// over HTTP requests otherwise.
std::unique_ptr<PeerPairing> BramoSyncServer::connectPairingAPI(const SyncDeviceInfo& device, PeerSeen seen)
{
    if (std::optional<WebRPCPeer> peer = m_rpcPeers.find(device.id)) {
        std::shared_ptr<BramoAPI> api = connectBramoAPI(device, seen);
        // The peer may have gone between find and this call, and connectBramoAPI may then have
        // dialled out instead; the cast fails in that case and the HTTP way is taken.
        if (auto* rpc = dynamic_cast<RpcBramoClient*>(api.get()))
            return rpcPeerPairing(rpc->peer());
    }
    SocketAddress reached;
    // The connection itself is dropped; the call is made to learn which address answers, so that
    // the requests go to the heard address if the stored one refused.
    connectPinned(device.id, parseSocketAddress(device.address), seen, reached);
    return restPeerPairing(reached, m_pairingStore->getHTTPClientSettingsForPeer(device.id));
}

// Null until start has run.
std::shared_ptr<BramoAPI> BramoSyncServer::selfAPI() { return m_selfAPI; }

const LocalBramoAPI* BramoSyncServer::listenerAPI() const
{
    // The listener owns the API, so the pointer is good only until refreshInterfaces or the
    // destructor drops that listener; callers must not keep it.
    return m_httpListeners.empty() ? nullptr : m_httpListeners.front()->api.get();
}

// ---- invitations --------------------------------------------------------------------------

LibraryInvitations& BramoSyncServer::invitations()
{
    // m_invitations exists from start on. Calls that need an answer or start something throw
    // before that, while cancelInvitation and notifyInvitationDismissed do nothing, as there is
    // nothing to end.
    if (!m_invitations)
        throw std::runtime_error("The sync server has not been started");
    return *m_invitations;
}

void BramoSyncServer::invite(const SyncDeviceInfo& device, const NodeID& libraryInstance,
                             const std::string& libraryName, const LibraryInvitations::StageCallback& stageCallback)
{
    invitations().invite(device, libraryInstance, libraryName, stageCallback);
}

void BramoSyncServer::cancelInvitation()
{
    if (m_invitations)
        m_invitations->cancelInvitation();
}

void BramoSyncServer::notifyInviteToLibrary(const NodeID& sourceInstance, const std::string& libraryName,
                                            const HostID& peer, ShowInvitation show, CloneAfterInvite clone,
                                            ShowInvitationError error)
{
    invitations().notifyInviteToLibrary(sourceInstance, libraryName, peer, std::move(show), std::move(clone),
                                        std::move(error));
}

NodeID BramoSyncServer::notifyInvitationAccepted(const NodeID& sourceInstance, const HostID& peer,
                                                 const KeyHash& peerKeyHash)
{
    return invitations().notifyInvitationAccepted(sourceInstance, peer, peerKeyHash);
}

void BramoSyncServer::notifyInvitationDismissed(const NodeID& sourceInstance, const HostID& peer)
{
    if (m_invitations)
        m_invitations->notifyInvitationDismissed(sourceInstance, peer);
}

} // namespace quillo::sync
