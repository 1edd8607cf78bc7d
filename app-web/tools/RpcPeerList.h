#pragma once
// The test peer's WebSocket RPC connections: those it opened to paired
// devices and those other devices opened to it, each with the version the
// other side's "get" answered over that connection.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/net/HttpClient.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/BramoRpc.h"

namespace quillo {

class RpcPeerList {
public:
    explicit RpcPeerList(BramoAPI& served) : m_served(served) {}
    ~RpcPeerList();
    RpcPeerList(const RpcPeerList&) = delete;
    RpcPeerList& operator=(const RpcPeerList&) = delete;

    // For the endpoint: a device connected; its "get" is asked in a task of
    // its own, since nothing is read until the acceptor returns.
    void accepted(const WebRPCPeer& peer);
    // Opens a connection (the settings pin it) and asks "get" on it; the
    // connection stays open. Throws the connection's or the call's failure.
    std::int32_t connect(const SocketAddress& address, const HttpClientSettings& settings);
    // [{"direction", "address", "keyHash", "open", "version" or "error"}]
    nlohmann::json list() const;

private:
    struct Entry {
        std::string direction;
        WebRPCPeer peer;
        std::unique_ptr<HttpClient> client; // an outgoing connection's
        std::optional<std::int32_t> version;
        std::string error;
        Task asking;
    };

    BramoAPI& m_served;
    std::vector<std::unique_ptr<Entry>> m_entries;
};

} // namespace quillo
