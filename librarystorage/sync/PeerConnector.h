#pragma once
// REST clients of other devices' peer APIs over HTTPS, presenting this
// device's certificate and pinned to the key of a paired device. A client
// without a request filter is shared by the callers of one (address, pin),
// so idle connections are reused across them. One connection to a device
// is made at a time: a caller for a device being connected to waits for
// that attempt, and gets its failure when it fails; attempts over all
// devices are capped. Loop thread only.
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/net/Http.h"
#include "base/net/KeyHash.h"
#include "base/net/SocketAddress.h"
#include "core/runtime/ManualEvent.h"
#include "librarybase/pairing/DeviceRecords.h"

namespace quillo {
class BramoAPI;
class PairingStore;
class RestBramoClient;
}

namespace quillo::sync {

// Optional places for what the first request of a connection saw.
struct PeerSeen {
    X509Handle* certificate = nullptr;
    SocketAddress* address = nullptr;
};

class PeerConnector {
public:
    explicit PeerConnector(const PairingStore& pairingStore) : m_pairingStore(pairingStore) {}
    ~PeerConnector();

    // Connections being made at once, over all devices.
    static constexpr std::size_t attemptLimit = 32;

    // A client of the device at the address, whose "get" answered version 1.
    // Throws "Protocol version mismatch", "Too many connections to devices
    // are being made", and the failures of that request (a refused pin among
    // them), also when they were another caller's attempt to that device.
    std::shared_ptr<BramoAPI> connect(const HostID& device, const SocketAddress& address, PeerSeen seen = {});

    // Drops the shared clients (and their idle connections) of addresses not listed.
    void keepOnly(const std::vector<SocketAddress>& addresses);
    void clear() { m_shared.clear(); }
    std::size_t sharedClients() const { return m_shared.size(); }
    std::size_t attempts() const { return m_attempts.size(); }

private:
    using Key = std::pair<SocketAddress, std::optional<KeyHash>>;

    std::shared_ptr<BramoAPI> attempt(const HostID& device, const SocketAddress& address, PeerSeen seen);

    const PairingStore& m_pairingStore;
    std::map<Key, std::shared_ptr<RestBramoClient>> m_shared;
    struct Attempt {
        SocketAddress address;
        std::exception_ptr failure;
        bool ended = false;
    };
    // The devices being connected to.
    std::map<HostID, std::shared_ptr<Attempt>> m_attempts;
    ManualEvent m_attemptEnded;
};

} // namespace quillo::sync
