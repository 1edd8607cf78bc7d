#pragma once
// The handler of "vfs" URLs: resolves a virtual path through the mount
// table, newest mount first, to the handler of the mounted storage.
#include <vector>

#include "base/storage/MountTable.h"
#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"

namespace quillo {

class VFSStorageHandler final : public StorageHandler {
public:
    std::string urlSchema() const override { return "vfs"; }
    bool canWrite() const override { return true; }
    StorageNode lookupNode(const URL& url) const override;
    StorageNode getWritableParentDirectory(const URL& url) const;
    StorageNode createDirectory(const URL& url) const override;
    StorageNode createFile(const URL& url) const override;
    FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const override;
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override;
    std::string readBinary(const URL& url, IOPriority priority) const override;
    void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const override;
    // Within one mounted handler only: the source as it is looked up, the
    // target where createFile would put it.
    void rename(const URL& from, const URL& to) const override;
    bool remove(const URL& url) const override;
    void enumerateChildren(const URL& url, const std::function<bool(const StorageNode&)>& callable) const override;
    DirectoryWatcherRef watchDirectory(const URL& url, bool recursive) const override;

private:
    // The target URLs of the candidate mounts, newest first.
    static std::vector<URL> resolve(const URL& url);
};

} // namespace quillo
