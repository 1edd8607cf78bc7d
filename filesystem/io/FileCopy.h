#pragma once
// Copying and moving files and folders named by URL nodes, for tasks of the
// main thread. Local files take the native fast paths; other schemes go
// through the storage handlers.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/storage/FileInfo.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

// The file was moved, but its checksum could not be computed afterwards.
class ChecksumAfterMoveError : public std::runtime_error {
public:
    explicit ChecksumAfterMoveError(const std::string& message) : std::runtime_error(message) {}
};

// With useTemporaryFile the data goes to a hidden temporary sibling that is
// renamed onto the target at the end. An existing target is always replaced
// that way, so a failed copy never damages or removes it.
void moveFile(URLNode source, URLNode target, bool useTemporaryFile);
void copyFile(URLNode source, URLNode target, bool useTemporaryFile);

// Check the lock first: the source written (read for a copy), the target's folder written.
void moveFileLocked(URLLock& lock, URLNode source, URLNode target, bool useTemporaryFile);
void copyFileLocked(URLLock& lock, URLNode source, URLNode target, bool useTemporaryFile);

// Renames the folder, or else moves its content file by file.
void moveFolderLocked(URLLock& lock, URLNode source, URLNode target);

// Moves, then gives the target's strong checksum. When the move fails it
// falls back to copy and delete. When the move succeeded but the checksum
// failed, throws ChecksumAfterMoveError (the file stays at the target).
void moveFileWithChecksum(URLNode source, URLNode target, StrongChecksum& checksum, bool useTemporaryFile);
// Copies, computing the strong checksum from the copied bytes.
void copyFileWithChecksum(URLNode source, URLNode target, StrongChecksum& checksum, bool useTemporaryFile);

// A free hidden temporary sibling of the target (".name.tmp", then
// ".name.n.tmp" for n = 1 to 999), created empty. "taken" may rule out
// candidates before their existence is tested.
URLNode createTempFilePath(URLNode target, const std::function<bool(URLNode)>& taken = {});

// Gives a local target the source's modification time.
void reapplyFileAttributes(URLNode source, URLNode target);
// Sets a local file's access and modification times, retrying twice;
// false when that failed. Blocking, on any thread.
bool setModificationTime(const std::filesystem::path& target, FileTime modified);

} // namespace quillo
