#pragma once
// The RPC proxy of a peer's root interface, with the proxies of its
// library, revision and file interfaces, all calling on one connection.
// Making it sends nothing. Loop thread, in a task.
#include "base/net/RpcPeer.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarybase/peer/RpcLibraryClient.h"

namespace quillo {

class RpcFileClient final : public BramoFileAPI {
public:
    explicit RpcFileClient(WebRPCPeer peer) : m_peer(std::move(peer)) {}

    FileInfo getFileInfo(const InternetPath& path) override;
    std::vector<FileInfo> listDirectory(const InternetPath& path) override;
    PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit) override;
    std::vector<FileChange> waitForChanges(std::uint64_t max_wait_msecs) override;
    // Programming errors: nothing is sent.
    AuthInfo authenticate(const HttpRequest& request) override;
    AuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    WebRPCPeer m_peer;
};

class RpcBramoClient final : public BramoAPI {
public:
    explicit RpcBramoClient(WebRPCPeer peer) : m_peer(peer), m_libraries(peer), m_files(peer) {}

    const WebRPCPeer& peer() const { return m_peer; }

    // Throws a programming error.
    PairingAPI& pairing() override;
    BramoLibraries libraries() override { return BramoLibraries(m_libraries); }
    BramoFileAPI& files() override { return m_files; }
    BramoAPIInformation get() override;
    std::string status(const BramoAPIAuthInfo& auth_info) override;
    // Programming errors: nothing is sent.
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    WebRPCPeer m_peer;
    RpcLibraryClient m_libraries;
    RpcFileClient m_files;
};

} // namespace quillo
