#pragma once
// The WebSocket RPC connections that paired devices opened to this server,
// by host id, so calls to those devices can use them. A connection is kept
// only when its certificate belongs to a paired device and its "get"
// answers version 1; it is dropped when it closes, and a later connection of
// the same device replaces it. Loop thread only.
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "base/net/RpcPeer.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/DeviceRecords.h"

namespace quillo::sync {

class RpcPeers {
public:
    // The paired device a connection's certificate belongs to; all zero for none.
    using Identify = std::function<HostID(const WebRPCPeer& peer)>;

    explicit RpcPeers(Identify identify) : m_identify(std::move(identify)) {}
    ~RpcPeers();
    RpcPeers(const RpcPeers&) = delete;
    RpcPeers& operator=(const RpcPeers&) = delete;

    // For the endpoint: a new connection. It is checked and watched in a
    // task of its own.
    void accepted(const WebRPCPeer& peer);

    std::optional<WebRPCPeer> find(const HostID& id) const;
    std::size_t size() const { return m_peers.size(); }

    // Ends the tasks that check and watch connections; nothing is kept after.
    void shutdown();

private:
    void watch(const WebRPCPeer& peer);

    Identify m_identify;
    std::map<HostID, WebRPCPeer> m_peers;
    std::vector<Task> m_watchers;
    bool m_shutDown = false;
};

} // namespace quillo::sync
