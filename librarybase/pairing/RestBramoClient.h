#pragma once
// The REST client of a peer's root interface, with the clients of its
// library, revision and file interfaces. All share the peer's address,
// HTTP client settings and request filter. Making it sends nothing. Loop
// thread, in a task.
#include <memory>

#include "librarybase/peer/BramoAPI.h"
#include "librarybase/peer/RestLibraryClient.h"
#include "librarybase/peer/RestTransport.h"

namespace quillo {

class RestFileClient final : public BramoFileAPI {
public:
    explicit RestFileClient(std::shared_ptr<RestTransport> transport) : m_transport(std::move(transport)) {}

    FileInfo getFileInfo(const InternetPath& path) override;
    std::vector<FileInfo> listDirectory(const InternetPath& path) override;
    PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit) override;
    std::vector<FileChange> waitForChanges(std::uint64_t max_wait_msecs) override;
    // Programming errors: nothing is sent.
    AuthInfo authenticate(const HttpRequest& request) override;
    AuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    std::shared_ptr<RestTransport> m_transport;
};

class RestBramoClient final : public BramoAPI {
public:
    // "address" is the peer's HTTPS address; "settings" its HTTP client
    // settings (certificate, pin, time-outs).
    RestBramoClient(SocketAddress address, HttpClientSettings settings);

    // Every later request of this client and its sub-clients passes
    // through the filter; none: no filter.
    void setRequestFilter(HttpClient::RequestFilter filter);

    // The pairing interface of a peer is reached through pairWith and
    // pairedDeviceStatus; this throws a programming error.
    PairingAPI& pairing() override;
    BramoLibraries libraries() override { return BramoLibraries(m_libraries); }
    BramoFileAPI& files() override { return m_files; }
    BramoAPIInformation get() override;
    std::string status(const BramoAPIAuthInfo& auth_info) override;
    // Programming errors: nothing is sent.
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    std::shared_ptr<RestTransport> m_transport;
    RestLibraryClient m_libraries;
    RestFileClient m_files;
};

} // namespace quillo
