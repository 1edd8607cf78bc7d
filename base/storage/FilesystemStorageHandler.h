#pragma once
// The handler of "file" URLs: the local file system. Blocking work runs on
// worker threads while the calling task waits. The streams it opens share
// two process-wide I/O slots, granted by priority.
#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "core/runtime/TaskSemaphore.h"

namespace quillo {

class FilesystemStorageHandler final : public StorageHandler {
public:
    std::string urlSchema() const override { return "file"; }
    bool canWrite() const override { return true; }
    StorageNode lookupNode(const URL& url) const override;
    StorageNode createDirectory(const URL& url) const override;
    StorageNode createFile(const URL& url) const override;
    FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const override;
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override;
    std::string readBinary(const URL& url, IOPriority priority) const override;
    // Writes a temporary sibling and renames it onto the target, so the
    // target is never seen half-written.
    void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const override;
    bool remove(const URL& url) const override;
    void enumerateChildren(const URL& url, const std::function<bool(const StorageNode&)>& callable) const override;
    DirectoryWatcherRef watchDirectory(const URL& url, bool recursive) const override;
};

// The two I/O slots of the handler's streams.
TaskSemaphore& fileIOSlots();

// The native path of a "file" URL as it is stored on disk (see resolveOnDisk).
// Blocking; throws URLError for paths that cannot be native.
std::filesystem::path diskPathOf(const URL& url);

} // namespace quillo
