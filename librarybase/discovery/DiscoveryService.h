#pragma once
// Announces this device with a beacon every 2 seconds and lists the devices
// whose beacons it hears; a device not heard for 10 seconds is dropped.
// IPv4 only: multicast to 239.1.1.234 (TTL 1, loopback delivery on),
// broadcast, and every static address. Loop thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/net/SocketAddress.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "librarybase/discovery/Beacon.h"
#include "librarybase/discovery/NetworkInterfaces.h"

namespace quillo {

struct DeviceInfo {
    SocketAddress address; // sender IP with the announced HTTPS port
    HostID hostID{};
    DeviceType deviceType = DeviceType::pc;
    DeviceFeatures deviceFeatures;
    std::string name;
    std::uint16_t httpsPort = 0;
    std::int64_t lastSequence = 0;

    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

class DiscoveryService {
public:
    static constexpr std::uint16_t defaultPort = 26366;
    static constexpr std::uint16_t transientPort = 26367;
    static constexpr const char* multicastGroup = "239.1.1.234";
    static constexpr std::size_t maxDevices = 256;

    // One destination of a round's beacon.
    struct SendRequest {
        SocketAddress destination;
        std::uint32_t interfaceIndex = 0; // 0: the routing table decides
        friend auto operator<=>(const SendRequest&, const SendRequest&) = default;
    };

    // "name" is what beacons announce (cut to 255 bytes).
    DiscoveryService(const HostID& hostID, DeviceType deviceType, DeviceFeatures features, std::uint16_t udpPort,
                     std::string name);
    ~DiscoveryService();
    DiscoveryService(const DiscoveryService&) = delete;
    DiscoveryService& operator=(const DiscoveryService&) = delete;

    // Starts discovery on the interface (0.0.0.0: every IPv4 interface that
    // is up, re-read every 30 s), announcing the HTTPS port. Throws when the
    // receive socket cannot be opened.
    void addInterface(const NetworkInterfaceInfo& interface, std::uint16_t httpsPort);
    // Port 0 means the discovery port.
    void addStaticAddress(const SocketAddress& address);
    void removeStaticAddress(const SocketAddress& address);

    std::vector<DeviceInfo> devices() const;
    Signal<const DeviceInfo&> deviceAddSignal;
    Signal<const DeviceInfo&> deviceRemoveSignal;
    Signal<const DeviceInfo&> deviceChangeSignal;

    // Forgets every device, emitting the remove signal for each.
    void reset();
    // Closes the sockets of all interfaces.
    void shutdownInterfaces();
    // Stops the beacons and closes everything.
    void shutdown();

    // The receive path after the socket: a datagram from the sender's IP.
    void handleDatagram(std::span<const std::uint8_t> datagram, const std::string& senderIP);
    // One round: the beacon to every destination, then the expiry of devices.
    void runRound();
    // The destinations of the next round.
    std::set<SendRequest> destinations() const;

private:
    struct Entry {
        DeviceInfo info;
        MonoTime lastHeard;
    };
    struct Sockets;

    std::vector<NetworkInterfaceInfo> usedInterfaces() const;
    void openSockets();
    void joinGroups();
    void receiveLoop();
    void roundLoop();
    void expire();
    void dropped(const std::string& senderIP, const char* reason);

    HostID m_hostID;
    DeviceType m_deviceType;
    DeviceFeatures m_features;
    std::uint16_t m_port;
    std::string m_name;
    std::uint16_t m_httpsPort = 0;
    std::int64_t m_sequence = 0;
    std::vector<NetworkInterfaceInfo> m_added;
    std::vector<NetworkInterfaceInfo> m_wildcardInterfaces;
    MonoTime m_wildcardRead{};
    std::set<SocketAddress> m_staticAddresses;
    std::map<HostID, Entry> m_devices;
    std::set<std::pair<std::string, int>> m_loggedSendErrors;
    std::map<std::string, MonoTime> m_loggedDrops;
    MonoTime m_lastTableFullWarning{};
    std::unique_ptr<Sockets> m_sockets;
    Task m_roundTask;
    Task m_receiveTask;
    bool m_stopped = false;
};

} // namespace quillo
