/*
 * Keeps an entry for each RPC connection, whichever side opened it, until the list itself is
 * destroyed. Entries live on the heap, so the pointer a task holds stays valid while the vector
 * grows.
 */
#include "RpcPeerList.h"

#include "librarybase/pairing/KeyHashText.h"

namespace quillo {

RpcPeerList::~RpcPeerList()
{
    // The tasks write into their entries, so none may be freed before its task ends. All are
    // interrupted and closed first and joined afterwards, so they wind down together.
    for (auto& entry : m_entries) {
        entry->asking.interrupt();
        entry->peer.close();
    }
    for (auto& entry : m_entries)
        entry->asking.joinUninterruptible();
}

void RpcPeerList::accepted(const WebRPCPeer& peer)
{
    auto entry = std::make_unique<Entry>(Entry{"incoming", peer, nullptr, std::nullopt, {}, {}});
    Entry* at = entry.get();
    m_entries.push_back(std::move(entry));
    at->asking = runTask([at] {
        try {
            at->version = RpcBramoClient(at->peer).get().version_;
        } catch (const InterruptedException&) {
        } catch (const std::exception& error) {
            at->error = error.what();
        }
    });
}

std::int32_t RpcPeerList::connect(const SocketAddress& address, const HttpClientSettings& settings)
{
    auto client = std::make_unique<HttpClient>(settings);
    BramoRpcConnection connection = connectBramoRpc(*client, address, &m_served);
    auto entry = std::make_unique<Entry>(Entry{"outgoing", connection.peer, std::move(client), std::nullopt, {}, {}});
    Entry* at = entry.get();
    // Stored before "get" is asked, so the connection and its client stay owned and listed even if
    // that call throws.
    m_entries.push_back(std::move(entry));
    at->version = connection.api->get().version_;
    return *at->version;
}

nlohmann::json RpcPeerList::list() const
{
    nlohmann::json peers = nlohmann::json::array();
    for (const auto& entry : m_entries) {
        const WebRPCPeerInfo& info = entry->peer.peerInformation();
        nlohmann::json item{{"direction", entry->direction},
                            {"address", info.address.toString()},
                            {"keyHash", keyHashToString(info.connection.certificateKeyHash)},
                            {"open", entry->peer.open()}};
        // Until "get" is answered or has failed, an item has neither "version" nor "error".
        if (entry->version)
            item["version"] = *entry->version;
        if (!entry->error.empty())
            item["error"] = entry->error;
        peers.push_back(std::move(item));
    }
    return peers;
}

} // namespace quillo
