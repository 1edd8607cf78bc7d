#pragma once
// The system calls that decide what a power loss keeps, seen as the process
// makes them: this file's object in a test program takes the place of the C
// library's fsync, fdatasync, rename, renameat, renameat2, link, unlink,
// unlinkat, remove, truncate, ftruncate, mkdir, mkdirat, rmdir and the open
// calls, makes the system call itself and then tells the one observer set
// (none by default).
// Whatever the code under test does, a sync it skips is never reported.
#include <sys/types.h>

#include <filesystem>

namespace quillo::test {

class DiskCallObserver {
public:
    virtual ~DiskCallObserver() = default;
    // fsync or fdatasync of a regular file succeeded.
    virtual void fileSynced(int fd) = 0;
    // fsync of a folder succeeded.
    virtual void folderSynced(const std::filesystem::path& folder) = 0;
    // "from" now has the name "to" (replacing or not).
    virtual void renamed(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // The file at "existing" has the further name "name".
    virtual void linked(const std::filesystem::path& existing, const std::filesystem::path& name) = 0;
    // The name is gone; it named a regular file.
    virtual void removed(const std::filesystem::path& path) = 0;
    // The open file was cut short (O_TRUNC of a non-empty file, or ftruncate).
    virtual void truncated(int fd) = 0;
    // The open file was just made by O_CREAT; it is empty.
    virtual void created(int /*fd*/) {}
    // A folder was made, removed, or renamed from "from" to "to".
    virtual void folderMade(const std::filesystem::path& /*folder*/) {}
    virtual void folderRemoved(const std::filesystem::path& /*folder*/) {}
    virtual void folderRenamed(const std::filesystem::path& /*from*/, const std::filesystem::path& /*to*/) {}
};

// Replaces the observer; null for none. Set it while no such call runs.
void setDiskCallObserver(DiskCallObserver* observer);

// Renames and links of a file below the folder fail with EXDEV, as if it
// lay on another file system; empty for none.
void setOtherFileSystem(const std::filesystem::path& folder);

} // namespace quillo::test
