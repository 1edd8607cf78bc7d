#pragma once
// The file interface over this device's own file system, confined to the
// folders the device shares. Paths are absolute native paths written as
// internet paths; anything resolving (symbolic links followed) outside every
// shared folder is refused, and callers are always identified through the
// pairing store.
#include <filesystem>
#include <vector>

#include "librarybase/peer/BramoFileAPI.h"

namespace quillo {
class PairingStore;
}

namespace quillo::files {

class LocalBramoFileAPI final : public BramoFileAPI {
public:
    // Shares the folders below "roots" (each made canonical; none shares
    // nothing). Throws when a root cannot be resolved.
    LocalBramoFileAPI(const PairingStore& pairingStore, const std::vector<std::filesystem::path>& roots);

    // "directory" is the requested path's parent ("/a/" for "/a/b.jpg"),
    // empty for the root. 404 "Not Found" when nothing is there.
    FileInfo getFileInfo(const InternetPath& path) override;
    // "directory" is the requested path as requested. Entries that lead
    // outside every shared folder are left out.
    std::vector<FileInfo> listDirectory(const InternetPath& path) override;
    PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit) override;
    // Watches nothing: sleeps for the wait, then answers no changes.
    std::vector<FileChange> waitForChanges(std::uint64_t max_wait_msecs) override;

    AuthInfo authenticate(const HttpRequest& request) override;
    AuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

    const std::vector<std::filesystem::path>& roots() const { return m_roots; }

private:
    enum class Existing { optional, required };
    // The resolved native path of a request; 403 "Not allowed to access this
    // resource." outside every root. With Existing::required a missing item
    // fails with the file system's error.
    std::filesystem::path resolveShared(const std::filesystem::path& native, Existing existing = Existing::optional) const;
    bool isShared(const std::filesystem::path& resolved) const;

    const PairingStore& m_pairingStore;
    std::vector<std::filesystem::path> m_roots;
};

} // namespace quillo::files
