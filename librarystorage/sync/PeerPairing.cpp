/*
 * Offers one device status call over two transports: each factory wraps its connection in a
 * private class that forwards to the matching helper function.
 */
#include "librarystorage/sync/PeerPairing.h"

#include "base/net/HttpClient.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/PairingClient.h"

namespace quillo::sync {

namespace {

// Keeps its own WebRPCPeer, moved in from the factory, and asks over that connection on every
// call; no status is cached.
class RpcPeerPairing final : public PeerPairing {
public:
    explicit RpcPeerPairing(WebRPCPeer peer) : m_peer(std::move(peer)) {}
    DeviceStatus deviceStatus() override { return rpcDeviceStatus(m_peer); }

private:
    WebRPCPeer m_peer;
};

class RestPeerPairing final : public PeerPairing {
public:
    RestPeerPairing(SocketAddress address, HttpClientSettings settings)
        : m_address(std::move(address)), m_client(std::move(settings))
    {}

    DeviceStatus deviceStatus() override { return deviceStatusAt(m_client, m_address); }

private:
    // Address and client live as long as the object, so repeated calls use the same HttpClient and
    // the settings it was built with.
    SocketAddress m_address;
    HttpClient m_client;
};

} // namespace

std::unique_ptr<PeerPairing> rpcPeerPairing(WebRPCPeer peer)
{
    return std::make_unique<RpcPeerPairing>(std::move(peer));
}

std::unique_ptr<PeerPairing> restPeerPairing(SocketAddress address, HttpClientSettings settings)
{
    return std::make_unique<RestPeerPairing>(std::move(address), std::move(settings));
}

} // namespace quillo::sync
