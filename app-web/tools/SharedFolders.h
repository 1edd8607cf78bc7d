#pragma once
// The folders this test peer shares with its paired devices: the file
// interface the peer server serves is handed to the server when it is made,
// and served by a LocalBramoFileAPI once the server's pairing store exists.
#include <filesystem>
#include <memory>
#include <vector>

#include "librarybase/peer/BramoFileAPI.h"

namespace quillo {

class PairingStore;

namespace files {
class LocalBramoFileAPI;
}

class SharedFolders final : public BramoFileAPI {
public:
    explicit SharedFolders(std::vector<std::filesystem::path> roots);
    ~SharedFolders() override;

    // Serves the roots from here on; throws when a root cannot be resolved.
    void serve(const PairingStore& pairingStore);

    FileInfo getFileInfo(const InternetPath& path) override;
    std::vector<FileInfo> listDirectory(const InternetPath& path) override;
    PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit) override;
    std::vector<FileChange> waitForChanges(std::uint64_t max_wait_msecs) override;
    AuthInfo authenticate(const HttpRequest& request) override;
    AuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    // Throws 503 before serve().
    files::LocalBramoFileAPI& api();

    std::vector<std::filesystem::path> m_roots;
    std::unique_ptr<files::LocalBramoFileAPI> m_api;
};

} // namespace quillo
