/*
 * Sends this device's beacon in periodic rounds and keeps a table of the devices heard from. Two
 * tasks share the state on the event loop: the round task re-reads interfaces, sends and expires
 * entries, while the receive task drains the socket and passes datagrams to the table update.
 * Nothing is sent until an interface has been added, since that call supplies the HTTPS port.
 * Table changes are reported through the add, change and remove signals. Shutdown ends the round
 * task before it closes the sockets, because a round can open them again.
 */
#include "librarybase/discovery/DiscoveryService.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/UseTask.h"
#include "librarybase/pairing/KeyHashText.h"

namespace quillo {

using udp = boost::asio::ip::udp;
using namespace std::chrono_literals;

namespace {

constexpr LogChannel logger("quillo.discovery");
constexpr Duration roundInterval = 2s;
constexpr Duration expiryTime = 10s;
constexpr Duration interfaceRereadInterval = 30s;
constexpr Duration dropLogInterval = 60s;

// Decides by the absence of a colon only; the text is not otherwise parsed here.
bool isIPv4(const SocketAddress& address) { return !address.empty() && address.ip.find(':') == std::string::npos; }

} // namespace

struct DiscoveryService::Sockets {
    std::optional<udp::socket> receive;
    std::optional<udp::socket> send;
    // Interface indexes on which the receive socket has joined the group. Memberships end with the
    // socket, so this set is cleared whenever the socket is replaced or closed.
    std::set<std::uint32_t> joined;
};

DiscoveryService::DiscoveryService(const HostID& hostID, DeviceType deviceType, DeviceFeatures features,
                                   std::uint16_t udpPort, std::string name)
    : m_hostID(hostID), m_deviceType(deviceType), m_features(features), m_port(udpPort), m_name(std::move(name)),
      m_sockets(std::make_unique<Sockets>())
{
    // Started in the constructor body, when every member is already initialized. An interruption
    // is the normal way to end the task, so it is swallowed here.
    m_roundTask = runTask([this] {
        try {
            roundLoop();
        } catch (const InterruptedException&) {
        }
    });
}

DiscoveryService::~DiscoveryService() { shutdown(); }

void DiscoveryService::roundLoop()
{
    while (!m_stopped) {
        runRound();
        sleep(roundInterval);
    }
}

void DiscoveryService::addInterface(const NetworkInterfaceInfo& interface, std::uint16_t httpsPort)
{
    if (m_stopped)
        throw std::runtime_error("Discovery has been shut down");
    if (!isIPv4(interface.address))
        throw std::runtime_error("Discovery needs an IPv4 interface: " + interface.name);
    openSockets();
    // One port serves all interfaces: the latest call decides what every later beacon announces.
    m_httpsPort = httpsPort;
    // Adding the same interface twice keeps one entry, but still updates the port.
    if (std::find(m_added.begin(), m_added.end(), interface) == m_added.end())
        m_added.push_back(interface);
    if (interface.address.ip == "0.0.0.0")
        m_wildcardRead = MonoTime{}; // read the interfaces in the next round
    joinGroups();
}

void DiscoveryService::openSockets()
{
    auto& context = EventLoop::current()->context();
    // Each socket is set up as a local and stored only when complete. If bind throws, the member
    // stays empty and a later call tries again.
    if (!m_sockets->receive) {
        udp::socket socket(context);
        socket.open(udp::v4());
        // Lets other sockets that also set this option bind the same UDP port on this host.
        socket.set_option(udp::socket::reuse_address(true));
        socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), m_port));
        m_sockets->receive.emplace(std::move(socket));
        m_sockets->joined.clear();
        m_receiveTask = runTask([this] {
            try {
                receiveLoop();
            } catch (const InterruptedException&) {
            }
        });
    }
    if (!m_sockets->send) {
        udp::socket socket(context);
        socket.open(udp::v4());
        socket.set_option(udp::socket::broadcast(true));
        socket.set_option(boost::asio::ip::multicast::hops(1));
        socket.set_option(boost::asio::ip::multicast::enable_loopback(true));
        // A full send buffer then yields an error for that one target instead of blocking the loop
        // thread.
        socket.non_blocking(true);
        m_sockets->send.emplace(std::move(socket));
    }
}

std::vector<NetworkInterfaceInfo> DiscoveryService::usedInterfaces() const
{
    // A wildcard entry stands for the list last read from the system, which is empty until the
    // first round after it was added.
    std::vector<NetworkInterfaceInfo> used;
    for (const auto& added : m_added) {
        if (added.address.ip == "0.0.0.0")
            used.insert(used.end(), m_wildcardInterfaces.begin(), m_wildcardInterfaces.end());
        else
            used.push_back(added);
    }
    return used;
}

void DiscoveryService::joinGroups()
{
    if (!m_sockets->receive)
        return;
    for (const auto& interface : usedInterfaces()) {
        // One membership per interface index is enough, even when an interface appears several
        // times with different addresses.
        if (!interface.supportsMulticast || m_sockets->joined.count(interface.index))
            continue;
        ip_mreqn request{};
        // Asio returns the address in host byte order and the kernel expects network order, so the
        // next line converts it.
        request.imr_multiaddr.s_addr = boost::asio::ip::make_address_v4(multicastGroup).to_uint();
        request.imr_multiaddr.s_addr = htonl(request.imr_multiaddr.s_addr);
        request.imr_ifindex = static_cast<int>(interface.index);
        // A failed join is not recorded, so the next call of this method tries that interface
        // again.
        if (::setsockopt(m_sockets->receive->native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
            logger.debug("Failed to join the discovery group on {}: {}", interface.name, std::strerror(errno));
        else
            m_sockets->joined.insert(interface.index);
    }
}

void DiscoveryService::addStaticAddress(const SocketAddress& address) { m_staticAddresses.insert(address); }

void DiscoveryService::removeStaticAddress(const SocketAddress& address) { m_staticAddresses.erase(address); }

std::set<DiscoveryService::SendRequest> DiscoveryService::destinations() const
{
    // The set merges equal requests: two addresses on one multicast interface give the same group
    // and index, and therefore one datagram.
    std::set<SendRequest> result;
    for (const auto& interface : usedInterfaces()) {
        if (!isIPv4(interface.address))
            continue;
        if (interface.supportsMulticast)
            result.insert({SocketAddress{multicastGroup, m_port}, interface.index});
        if (isIPv4(interface.broadcastAddress))
            result.insert({SocketAddress{interface.broadcastAddress.ip, m_port}, interface.index});
    }
    // The wildcard also sends one limited broadcast, which needs no interface list and so goes out
    // even if reading the interfaces fails.
    for (const auto& added : m_added) {
        if (added.address.ip == "0.0.0.0")
            result.insert({SocketAddress{"255.255.255.255", m_port}, 0});
    }
    for (const auto& address : m_staticAddresses)
        result.insert({SocketAddress{address.ip, address.port ? address.port : m_port}, 0});
    return result;
}

void DiscoveryService::runRound()
{
    if (m_stopped)
        return;
    bool wildcard = std::any_of(m_added.begin(), m_added.end(), [](const auto& i) { return i.address.ip == "0.0.0.0"; });
    if (wildcard && currentTime() - m_wildcardRead >= interfaceRereadInterval) {
        // Set before the listing, so a failure waits the full 30 seconds for the next attempt. The
        // previous list stays in use meanwhile, because it is replaced only after a complete read.
        m_wildcardRead = currentTime();
        try {
            std::vector<NetworkInterfaceInfo> interfaces;
            for (auto& interface : listNetworkInterfaces())
                if (isIPv4(interface.address))
                    interfaces.push_back(std::move(interface));
            m_wildcardInterfaces = std::move(interfaces);
        } catch (const std::exception& error) {
            logger.debug("Failed to list the network interfaces: {}", error.what());
        }
        joinGroups();
    }

    auto targets = destinations();
    // The port is still 0 when only static addresses have been added; such a round sends nothing
    // but still expires devices.
    if (!targets.empty() && m_httpsPort != 0) {
        // Closing the interfaces keeps the static addresses, so a later round can have targets and
        // no send socket.
        if (!m_sockets->send)
            openSockets();
        // The sequence grows once per round, not per target. A receiver reached by both multicast
        // and broadcast sees the same number twice and can ignore the second copy.
        Beacon beacon{m_hostID, ++m_sequence, m_httpsPort, m_deviceType, m_features, m_name};
        std::string bytes = encodeBeacon(beacon);
        auto& socket = *m_sockets->send;
        std::map<std::uint32_t, std::string> sourceOf;
        // An interface with several addresses appears several times under one index; emplace keeps
        // the first address.
        for (const auto& interface : usedInterfaces())
            sourceOf.emplace(interface.index, interface.address.ip);
        for (const auto& target : targets) {
            boost::system::error_code error;
            auto address = boost::asio::ip::make_address_v4(target.destination.ip, error);
            // A static address that is not plain IPv4 text is skipped without a log line.
            if (error)
                continue;
            // One socket serves all interfaces, so the outgoing one is selected anew before each
            // multicast send. If that fails, the send is skipped, as it could leave through the
            // interface chosen for the previous target. For other targets the index is not applied
            // and routing decides.
            if (address.is_multicast()) {
                ip_mreqn request{};
                request.imr_ifindex = static_cast<int>(target.interfaceIndex);
                if (auto source = sourceOf.find(target.interfaceIndex); source != sourceOf.end())
                    inet_pton(AF_INET, source->second.c_str(), &request.imr_address);
                if (::setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0)
                    error.assign(errno, boost::system::system_category());
            }
            if (!error)
                socket.send_to(boost::asio::buffer(bytes), udp::endpoint(address, target.destination.port), 0, error);
            // Each pair of destination and error code is logged once in the lifetime of this
            // object; otherwise a lasting failure would add a line every round.
            if (error && m_loggedSendErrors.emplace(target.destination.toString(), error.value()).second)
                logger.debug("Failed to send a discovery beacon to {}: {}", target.destination.toString(), error.message());
        }
    }
    expire();
}

void DiscoveryService::receiveLoop()
{
    std::array<std::uint8_t, 2048> buffer;
    while (!m_stopped && m_sockets->receive && m_sockets->receive->is_open()) {
        boost::system::error_code error;
        // Waits only for readability; the reads below use the native handle, which gives access to
        // the MSG_TRUNC length.
        m_sockets->receive->async_wait(udp::socket::wait_read, useTask[error]);
        // The socket can be closed while this task is suspended, so it is checked again before its
        // handle is used.
        if (error == boost::asio::error::operation_aborted || !m_sockets->receive || !m_sockets->receive->is_open())
            break;
        // Read what is queued; MSG_TRUNC tells the real length of a longer datagram.
        for (;;) {
            sockaddr_in sender{};
            socklen_t senderLength = sizeof sender;
            ssize_t size = ::recvfrom(m_sockets->receive->native_handle(), buffer.data(), buffer.size(),
                                      MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (size < 0) {
                // An empty queue or an interrupted call is ordinary and leads back to the wait;
                // other errors are logged first.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    logger.debug("Failed to receive a discovery beacon: {}", std::strerror(errno));
                break;
            }
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            std::string senderIP = text;
            // This must come before the span is built: for a 3000-byte datagram the reported size
            // is 3000, but the buffer holds only 2048 bytes.
            if (static_cast<std::size_t>(size) > maxDatagramBytes) {
                dropped(senderIP, "too long");
                continue;
            }
            handleDatagram(std::span(buffer.data(), static_cast<std::size_t>(size)), senderIP);
        }
        // Lets other tasks on the loop run between two batches, even when datagrams keep arriving.
        yield();
    }
}

void DiscoveryService::dropped(const std::string& senderIP, const char* reason)
{
    MonoTime now = currentTime();
    // emplace leaves an existing time untouched. Drops from one sender at 0, 30 and 61 seconds are
    // logged at 0 and 61. A new entry must bypass the interval test, as its age is zero.
    auto [it, added] = m_loggedDrops.emplace(senderIP, now);
    if (!added && now - it->second < dropLogInterval)
        return;
    it->second = now;
    // Bounds the memory that many different sender addresses can take. After clearing, a sender
    // may be logged again before its minute is over.
    if (m_loggedDrops.size() > 1024)
        m_loggedDrops.clear();
    logger.debug("Dropped a discovery datagram from {}: {}", senderIP, reason);
}

void DiscoveryService::handleDatagram(std::span<const std::uint8_t> datagram, const std::string& senderIP)
{
    if (m_stopped)
        return;
    std::optional<Beacon> beacon = parseBeacon(datagram);
    if (!beacon) {
        dropped(senderIP, "not a valid beacon");
        return;
    }
    // Multicast loopback and broadcast bring our own beacons back, so they are recognized by host
    // ID.
    if (beacon->hostID == m_hostID)
        return; // our own
    SocketAddress address{senderIP, beacon->httpsPort};
    MonoTime now = currentTime();
    auto it = m_devices.find(beacon->hostID);
    if (it == m_devices.end()) {
        // The limit applies to new host IDs only; devices already in the table keep being updated.
        // The warning appears at most once a minute, and a default time means it was never given.
        if (m_devices.size() >= maxDevices) {
            if (m_lastTableFullWarning == MonoTime{} || now - m_lastTableFullWarning >= dropLogInterval) {
                m_lastTableFullWarning = now;
                logger.warn("Ignoring a discovered device: the table holds {} devices", maxDevices);
            }
            return;
        }
        DeviceInfo info{address, beacon->hostID, beacon->deviceType, beacon->features,
                        beacon->name, beacon->httpsPort, beacon->sequence};
        // Stored before the signal, so a handler that calls devices() already finds the new entry.
        m_devices.emplace(beacon->hostID, Entry{info, now});
        logger.debug("Discovered device {} \"{}\" at {}", keyHashToString(info.hostID), info.name, address.toString());
        deviceAddSignal.emit(info);
        return;
    }
    Entry& entry = it->second;
    // Only an equal number from the same address counts as a copy. Numbers need not increase, so a
    // peer that restarts and counts from 1 again is still heard.
    if (entry.info.lastSequence == beacon->sequence && entry.info.address == address)
        return; // a copy of a beacon already heard
    entry.info.lastSequence = beacon->sequence;
    entry.lastHeard = now;
    // A new sequence number alone refreshes the entry without a signal.
    bool changed = entry.info.address != address || entry.info.deviceType != beacon->deviceType ||
                   entry.info.deviceFeatures != beacon->features || entry.info.name != beacon->name ||
                   entry.info.httpsPort != beacon->httpsPort;
    if (!changed)
        return;
    entry.info.address = address;
    entry.info.deviceType = beacon->deviceType;
    entry.info.deviceFeatures = beacon->features;
    entry.info.name = beacon->name;
    entry.info.httpsPort = beacon->httpsPort;
    // Handlers get a copy, which stays valid even if one of them removes the entry from the table.
    DeviceInfo info = entry.info;
    deviceChangeSignal.emit(info);
}

void DiscoveryService::expire()
{
    MonoTime now = currentTime();
    std::vector<DeviceInfo> gone;
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        // Ten seconds equal five rounds without a beacon. The check runs once per round, so
        // removal can come up to about one round later.
        if (now - it->second.lastHeard >= expiryTime) {
            gone.push_back(it->second.info);
            it = m_devices.erase(it);
        } else {
            ++it;
        }
    }
    // Signals are emitted after the loop, so a handler that changes the table cannot invalidate
    // the iterator.
    for (const auto& info : gone)
        deviceRemoveSignal.emit(info);
}

std::vector<DeviceInfo> DiscoveryService::devices() const
{
    std::vector<DeviceInfo> list;
    for (const auto& [id, entry] : m_devices)
        list.push_back(entry.info);
    return list;
}

void DiscoveryService::reset()
{
    // The table is emptied before the first signal, so handlers already see no devices. The
    // explicit clear is needed because a moved-from map has no guaranteed content. A device that
    // keeps sending is added again with its next beacon.
    auto devices = std::move(m_devices);
    m_devices.clear();
    for (const auto& [id, entry] : devices)
        deviceRemoveSignal.emit(entry.info);
}

void DiscoveryService::shutdownInterfaces()
{
    // Static addresses, known devices and the round task remain, and interfaces can be added again
    // afterwards.
    m_added.clear();
    m_wildcardInterfaces.clear();
    if (m_sockets->receive) {
        boost::system::error_code error;
        // Closing ends the pending wait, and the task is joined before the optional is reset,
        // because the receive loop still examines the socket when it wakes.
        m_sockets->receive->close(error);
    }
    m_receiveTask.interrupt();
    m_receiveTask.joinUninterruptible();
    m_receiveTask = {};
    m_sockets->receive.reset();
    m_sockets->send.reset();
    m_sockets->joined.clear();
}

void DiscoveryService::shutdown()
{
    // Makes repeated calls harmless; the destructor calls this too, after a possible explicit
    // shutdown.
    if (m_stopped)
        return;
    // Set first, so that rounds and datagram handling become no-ops and addInterface throws. It is
    // never cleared, so the object cannot be restarted. The table is left as it is and no remove
    // signals are emitted.
    m_stopped = true;
    m_roundTask.interrupt();
    m_roundTask.joinUninterruptible();
    shutdownInterfaces();
}

} // namespace quillo
