#pragma once
// The pairing interface of a paired device as this device calls it: its
// device status, over the device's RPC connection to us when it has one,
// else over HTTPS pinned to its key at its listed address. Loop thread, in
// a task.
#include <memory>

#include "base/net/HttpClient.h"
#include "base/net/RpcPeer.h"
#include "base/net/SocketAddress.h"

namespace quillo {
struct DeviceStatus;
}

namespace quillo::sync {

class PeerPairing {
public:
    virtual ~PeerPairing() = default;
    // The peer's features, name, type and whether it accepts this device.
    virtual DeviceStatus deviceStatus() = 0;
};

// "pairing.deviceStatus" on the connection.
std::unique_ptr<PeerPairing> rpcPeerPairing(WebRPCPeer peer);
// POST "/pairing/device_status" to the address with the settings (pinned
// to the device's key by the caller).
std::unique_ptr<PeerPairing> restPeerPairing(SocketAddress address, HttpClientSettings settings);

} // namespace quillo::sync
