#pragma once
// The file interface over a published list of files: peers see each file
// under a virtual folder, while its bytes come from where it really lies.
// Changes of the list reach long-polling peers as change notices.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/Time.h"
#include "core/signal/Signal.h"
#include "librarybase/peer/BramoFileAPI.h"

namespace quillo {
class PairingStore;
}

namespace quillo::files {

class VirtualFileAPI final : public BramoFileAPI {
public:
    struct VirtualFile {
        std::string name;
        std::filesystem::path directory; // where the file really lies
        std::string virtualDirectory;    // absolute internet path where peers see it
        std::uint64_t size = 0;
        FileTime fileModified{};
    };

    // Starts with a tree holding only the root.
    explicit VirtualFileAPI(const PairingStore& pairingStore);

    // Publishes the files (and the virtual folders leading to them) in place
    // of the earlier ones and tells waiting peers what changed. Throws
    // HttpStatusError 400 for a virtual folder that is no absolute path.
    void setFiles(const std::vector<VirtualFile>& files);
    // Items matched by folder and name: new ones added, vanished ones
    // removed, changed ones modified; the paths are internet paths.
    static std::vector<FileChange> createDiff(const std::vector<FileInfo>& before, const std::vector<FileInfo>& after);

    // Fired at the start of every getFileInfo, listDirectory and readFile.
    Signal<>& serverCommunicationSignal() { return m_serverCommunicationSignal; }
    void notifyCommunication();
    MonoTime lastCommunicationTime() const { return m_lastCommunicationTime; }

    // 404 "Not Found" for an item that is not published.
    FileInfo getFileInfo(const InternetPath& path) override;
    // An unpublished folder lists empty.
    std::vector<FileInfo> listDirectory(const InternetPath& path) override;
    // 404 "Not Found" for a file that is not published.
    PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit) override;
    // The changes published while waiting (the last list when several), or
    // none after the wait.
    std::vector<FileChange> waitForChanges(std::uint64_t max_wait_msecs) override;

    AuthInfo authenticate(const HttpRequest& request) override;
    AuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    const PairingStore& m_pairingStore;
    // The published tree; "directory" holds the virtual folder in native
    // form without a trailing "/" (the root "/" aside). The root entry has
    // the folder "/" and an empty name.
    std::vector<FileInfo> m_files;
    Signal<const std::vector<FileChange>&> m_filesChanged;
    Signal<> m_serverCommunicationSignal;
    MonoTime m_lastCommunicationTime{};
    // Virtual path (native form) -> where the file really lies.
    std::map<std::string, std::filesystem::path> m_virtualPathToPath;
};

} // namespace quillo::files
