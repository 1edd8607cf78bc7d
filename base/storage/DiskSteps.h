#pragma once
// The steps that decide what a power loss keeps: a file's sync, a rename and
// a folder's sync. The native file helpers note each one after it succeeded,
// on the thread that did it, to the one observer set (none in the server;
// tests record them to build the states a power loss can leave).
#include <filesystem>

namespace quillo {

class DiskStepObserver {
public:
    virtual ~DiskStepObserver() = default;
    // The descriptor's content is on the disk (fsync or fdatasync).
    virtual void fileSynced(int fd) = 0;
    // "from" now has the name "to" (replacing or not).
    virtual void renamed(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // The folder's entries are on the disk.
    virtual void folderSynced(const std::filesystem::path& folder) = 0;
    // The file's name is gone from its folder.
    virtual void removed(const std::filesystem::path& /*path*/) {}
};

// Replaces the observer; null for none. Set it while no file step runs.
void setDiskStepObserver(DiskStepObserver* observer);

void noteFileSynced(int fd);
void noteRenamed(const std::filesystem::path& from, const std::filesystem::path& to);
void noteFolderSynced(const std::filesystem::path& folder);
void noteRemoved(const std::filesystem::path& path);

} // namespace quillo
