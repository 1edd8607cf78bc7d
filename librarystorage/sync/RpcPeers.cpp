/*
 * Runs one watcher task per accepted connection, which identifies the device, checks the version,
 * lists the connection in m_peers and then stays until it closes. The tasks use this object
 * through the captured pointer, so shutdown, which the destructor also runs, has to join them
 * before the members go away.
 */
#include "librarystorage/sync/RpcPeers.h"

#include <algorithm>

#include "core/log/Log.h"
#include "librarybase/pairing/RpcBramoClient.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.syncserver");

} // namespace

RpcPeers::~RpcPeers() { shutdown(); }

void RpcPeers::accepted(const WebRPCPeer& peer)
{
    if (m_shutDown)
        return;
    // Finished watchers are dropped here, when the next connection arrives, so the list does not
    // grow with each one.
    std::erase_if(m_watchers, [](const Task& task) { return !task.running(); });
    m_watchers.push_back(runTask([this, peer] { watch(peer); }));
}

void RpcPeers::watch(const WebRPCPeer& peer)
{
    HostID id{};
    try {
        id = m_identify(peer);
        // An unknown certificate is never used for calls to a device.
        if (id == HostID{})
            return;
        if (RpcBramoClient(peer).get().version_ != 1)
            return;
        m_peers[id] = peer;
        peer.waitUntilClosed();
    } catch (const InterruptedException&) {
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to authenticate RPC peer", error);
    }
    // A closed connection is not called any more: calls then go over HTTPS.
    auto found = m_peers.find(id);
    // A newer connection of the same device may have taken the entry meanwhile; the comparison
    // then fails and the newer one stays.
    if (found != m_peers.end() && found->second == peer)
        m_peers.erase(found);
}

std::optional<WebRPCPeer> RpcPeers::find(const HostID& id) const
{
    auto found = m_peers.find(id);
    if (found == m_peers.end())
        return std::nullopt;
    return found->second;
}

void RpcPeers::shutdown()
{
    // Set before the joins, so that a connection accepted while they wait adds nothing to the list
    // being walked.
    m_shutDown = true;
    for (const Task& task : m_watchers)
        task.interrupt();
    for (const Task& task : m_watchers)
        task.joinUninterruptible();
    m_watchers.clear();
    m_peers.clear();
}

} // namespace quillo::sync
