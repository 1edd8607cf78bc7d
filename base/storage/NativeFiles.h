#pragma once
// Blocking POSIX file helpers under the "file" handler and the file
// operations above it. Run them on worker threads.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "base/storage/FileInfo.h"
#include "base/storage/FileMode.h"

namespace quillo {

// File information of a path, following symbolic links (a dangling link
// reports the link itself). nullopt when nothing is there; throws
// std::system_error on other failures.
std::optional<FileInfo> nativeFileInfo(const std::filesystem::path& path);
// nativeFileInfo of a plain file or folder answered from the kernel's caches
// alone, without waiting for the disk; safe on the event loop. nullopt when
// the name is not cached, for links and other kinds, and on any failure.
std::optional<FileInfo> cachedNativeFileInfo(const std::filesystem::path& path);
// The time as utimensat(2) takes it.
struct timespec toTimespec(FileTime time);
// Whether a directory entry exists (links not followed).
bool nativeEntryExists(const std::filesystem::path& path);

// The path as stored on disk: names are matched by their normal form, so a
// name stored decomposed (NFD) is found from its composed form. The part
// that does not exist is returned in normal form.
std::filesystem::path resolveOnDisk(const std::filesystem::path& path);

// open(2) flags of a file mode.
int openFlagsOf(FileMode mode);

// "." + name + ".tmp", or "." + name + "." + n + ".tmp" for n > 0.
std::string temporarySiblingName(std::string_view name, int n);
// Whether the entry is one of those names for the name (n up to 999).
bool isTemporarySiblingName(std::string_view entry, std::string_view name);
inline constexpr int maxTemporarySiblings = 1000;

// Creates the first free hidden temporary sibling of the target exclusively
// (O_EXCL); "taken" may rule out candidates first. Returns its open
// descriptor and path. Throws "Failed to find a suitable temporary file name
// for " + target when all are in use.
struct TemporaryFile {
    int fd = -1;
    std::filesystem::path path;
};
TemporaryFile createTemporarySibling(const std::filesystem::path& target,
                                     const std::function<bool(const std::filesystem::path&)>& taken = {},
                                     const std::string& targetText = {});

// Creates an empty file that must not exist yet; false when something is
// there already. Throws std::system_error on other failures.
bool createFileExclusive(const std::filesystem::path& path);

void syncDescriptor(int fd);
// Syncs the file at the path; false when it is missing and `ifMissing` is skip.
enum class IfMissing { fail, skip };
bool syncPath(const std::filesystem::path& path, IfMissing ifMissing = IfMissing::fail);
void syncDirectory(const std::filesystem::path& directory);
// Removes a file and syncs its folder; false when nothing was there.
bool removeFileDurably(const std::filesystem::path& path);
// Creates the folder and the missing ones above it, each made durable in
// its parent; false when it existed.
bool createFoldersDurably(const std::filesystem::path& folder);
// Renames onto the target in one step and syncs the target's folder.
void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// How writeFileReplacing makes the new file.
struct ReplaceOptions {
    // The temporary file, created or truncated. Empty: the first free hidden
    // sibling of the target, created exclusively.
    std::filesystem::path temporary;
    // With a hidden sibling: a symbolic link at the target has what it
    // points at replaced, instead of being replaced itself.
    bool followLink = true;
    // The new file's permission bits, set before any byte is written.
    // Unset: those of the file it replaces, if any.
    std::optional<mode_t> mode;
};

// The one way a local file's content is replaced durably: the bytes go to a
// temporary file, which is synced, renamed onto the target, and the folder
// is synced. A failure leaves the target as it was and removes the
// temporary. Throws "Failed to create file for writing" when no hidden
// sibling can be made, "Failed to create " + temporary for a named one.
void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options = {});

// Copies a file's content, permissions and times into a file that is
// created or truncated; "sync" waits until the copy is on the disk.
// Throws std::system_error on failure (the target may be partly written).
void copyFileContent(const std::filesystem::path& from, const std::filesystem::path& to, bool sync);

// Appends the bytes to the file and syncs them; a file it makes, or finds
// empty, is synced in its folder too. Throws std::system_error; a failure
// may leave a part of the bytes at the end.
void appendDurably(const std::filesystem::path& path, std::string_view bytes);

// Writes every byte at the descriptor's position; throws on failure.
void writeAll(int fd, std::string_view bytes);

[[noreturn]] void throwSystemError(const std::string& what, int error);

// An open file descriptor; closed quietly when destroyed unless closed
// explicitly, which reports a failure.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const noexcept { return m_fd; }
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Throws std::system_error "Failed to close file".
    void close();

private:
    int m_fd;
};

} // namespace quillo
