/*
 * Takes the place of the C library's calls that sync, rename, link, remove, create, open and
 * truncate files, and tells an observer which of them changed the disk. The functions at the end
 * carry the library's own names, so calls from the program they are linked into land here; they do
 * the work through raw system calls, which keeps them from calling themselves. Most go through
 * shared helpers that note the state of the path before the call and report only after it
 * succeeded. A folder can also be declared another file system, and moves or links out of it then
 * fail with EXDEV. Observer and folder are global to the process, so calls from any thread see
 * them.
 */
#include "support/DiskCallSpy.h"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

namespace quillo::test {
namespace {

// Null means nobody is watching. The pointer is not owned, and a call may go on using the observer
// it loaded, so an observer must outlive the calls under way when it is replaced.
std::atomic<DiskCallObserver*> g_observer{nullptr};
// Guards g_other, which is empty while no folder counts as another file system.
std::mutex g_otherMutex;
std::string g_other;

// The acquire pairs with the release in setDiskCallObserver: a thread that sees the pointer also
// sees the observer fully built.
DiskCallObserver* observer() { return g_observer.load(std::memory_order_acquire); }

// The path a call relative to a folder descriptor names.
std::filesystem::path pathAt(int folder, const char* path)
{
    // As in the system calls themselves, an absolute path ignores the folder descriptor.
    if (folder == AT_FDCWD || (path && path[0] == '/'))
        return path;
    std::error_code error;
    // The link under /proc/self/fd holds the path of the open folder: a descriptor of /tmp/a and
    // "b.txt" give /tmp/a/b.txt. If it cannot be read, the relative path is passed on as it is.
    std::filesystem::path base = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), error);
    return error ? std::filesystem::path(path) : base / path;
}

// Looks at the entry itself without following links, because rename and unlink act on the link and
// not on its target. A path that cannot be examined counts as no regular file.
bool isRegularFile(int folder, const char* path)
{
    struct stat st {};
    return ::fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool isRegularDescriptor(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(int folder, const char* path)
{
    struct stat st {};
    return ::fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool entryExists(int folder, const char* path)
{
    struct stat st {};
    return ::fstatat(folder, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Follows links, unlike the checks above, because opening with O_TRUNC empties the file a link
// points to.
bool isNonEmptyFile(int folder, const char* path)
{
    struct stat st {};
    return ::fstatat(folder, path, &st, 0) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool onOtherFileSystem(int folder, const char* path)
{
    std::lock_guard lock(g_otherMutex);
    if (g_other.empty())
        return false;
    const std::string absolute = std::filesystem::absolute(pathAt(folder, path)).lexically_normal().string();
    // The added slash keeps /mnt/other from matching /mnt/other2/file. Only entries below the
    // folder match, not the folder itself.
    return absolute.rfind(g_other + "/", 0) == 0;
}

// Files are reported by descriptor and folders by path; other kinds of descriptor are ignored.
void syncedDescriptor(int fd)
{
    DiskCallObserver* seen = observer();
    if (!seen)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    if (S_ISREG(st.st_mode)) {
        seen->fileSynced(fd);
    } else if (S_ISDIR(st.st_mode)) {
        std::error_code error;
        auto folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        if (!error)
            seen->folderSynced(folder);
    }
}

int renameCall(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    // The source alone decides, and the kernel is not asked, so the files stay untouched and the
    // caller sees the same error as for a real move between file systems.
    if (onOtherFileSystem(fromFolder, from)) {
        errno = EXDEV;
        return -1;
    }
    DiskCallObserver* seen = observer();
    // The kind has to be read before the call, since afterwards nothing is left under the old
    // name. Without an observer both checks are skipped.
    const bool regular = seen && isRegularFile(fromFolder, from);
    const bool folder = seen && !regular && isFolder(fromFolder, from);
    const long result = ::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags);
    if (result == 0 && regular)
        seen->renamed(pathAt(fromFolder, from), pathAt(toFolder, to));
    else if (result == 0 && folder)
        seen->folderRenamed(pathAt(fromFolder, from), pathAt(toFolder, to));
    return static_cast<int>(result);
}

int unlinkCall(int folder, const char* path, int flags)
{
    DiskCallObserver* seen = observer();
    const bool regular = seen && !(flags & AT_REMOVEDIR) && isRegularFile(folder, path);
    // Needs no look at the entry: with AT_REMOVEDIR the call succeeds only on a folder.
    const bool directory = seen && (flags & AT_REMOVEDIR);
    const std::filesystem::path full = regular || directory ? pathAt(folder, path) : std::filesystem::path();
    const long result = ::syscall(SYS_unlinkat, folder, path, flags);
    if (result == 0 && regular)
        seen->removed(full);
    else if (result == 0 && directory)
        seen->folderRemoved(full);
    return static_cast<int>(result);
}

int mkdirCall(int folder, const char* path, mode_t mode)
{
    const long result = ::syscall(SYS_mkdirat, folder, path, mode);
    if (result == 0)
        if (DiskCallObserver* seen = observer())
            seen->folderMade(pathAt(folder, path));
    return static_cast<int>(result);
}

int openCall(int folder, const char* path, int flags, mode_t mode)
{
    // O_TMPFILE shares bits with O_DIRECTORY, so the whole mask is compared. Such a file has no
    // name, and the path names only the folder it lives in, so it is not reported as created.
    const bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
    // Other opens neither create nor cut a named file, so they skip the observer and the extra
    // checks.
    DiskCallObserver* seen = (flags & O_TRUNC) || ((flags & O_CREAT) && !temporary) ? observer() : nullptr;
    // Both answers must come from before the open, after which the file exists and has been
    // emptied. Opening an empty file with O_TRUNC loses nothing and is not reported.
    const bool cut = seen && (flags & O_TRUNC) && isNonEmptyFile(folder, path);
    const bool fresh = seen && (flags & O_CREAT) && !temporary && !entryExists(folder, path);
    const long fd = ::syscall(SYS_openat, folder, path, flags, mode);
    if (fd >= 0 && cut)
        seen->truncated(static_cast<int>(fd));
    else if (fd >= 0 && fresh && isRegularDescriptor(static_cast<int>(fd)))
        seen->created(static_cast<int>(fd));
    return static_cast<int>(fd);
}

// Callers pass a mode only with O_CREAT or O_TMPFILE. Reading the argument in any other case would
// be undefined, so 0 is used.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

void setDiskCallObserver(DiskCallObserver* observer) { g_observer.store(observer, std::memory_order_release); }

void setOtherFileSystem(const std::filesystem::path& folder)
{
    std::lock_guard lock(g_otherMutex);
    // An empty path switches the pretence off. Otherwise the folder gets the same absolute,
    // normalized form as the paths compared with it.
    g_other = folder.empty() ? std::string() : std::filesystem::absolute(folder).lexically_normal().string();
    // Normalizing keeps a trailing slash, and with the one added in the comparison "/a/b/" would
    // match nothing. The size check keeps the root from becoming an empty string, which would mean
    // no folder.
    while (g_other.size() > 1 && g_other.back() == '/')
        g_other.pop_back();
}

} // namespace quillo::test

using quillo::test::mkdirCall;
using quillo::test::modeOf;
using quillo::test::openCall;
using quillo::test::renameCall;
using quillo::test::unlinkCall;

extern "C" {

int fsync(int fd)
{
    const long result = ::syscall(SYS_fsync, fd);
    // Reported only on success: a failed sync promises nothing about the disk.
    if (result == 0)
        quillo::test::syncedDescriptor(fd);
    return static_cast<int>(result);
}

int fdatasync(int fd)
{
    const long result = ::syscall(SYS_fdatasync, fd);
    if (result == 0)
        quillo::test::syncedDescriptor(fd);
    return static_cast<int>(result);
}

int rename(const char* from, const char* to) { return renameCall(AT_FDCWD, from, AT_FDCWD, to, 0); }

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    return renameCall(fromFolder, from, toFolder, to, 0);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    return renameCall(fromFolder, from, toFolder, to, flags);
}

int link(const char* existing, const char* name)
{
    if (quillo::test::onOtherFileSystem(AT_FDCWD, existing)) {
        errno = EXDEV;
        return -1;
    }
    const long result = ::syscall(SYS_linkat, AT_FDCWD, existing, AT_FDCWD, name, 0);
    if (result == 0)
        if (auto* seen = quillo::test::observer())
            seen->linked(existing, name);
    return static_cast<int>(result);
}

int unlink(const char* path) { return unlinkCall(AT_FDCWD, path, 0); }

int unlinkat(int folder, const char* path, int flags) { return unlinkCall(folder, path, flags); }

// Tries the path as a file first. Linux refuses to unlink a folder with EISDIR, and only then is
// it removed as a folder; any other error goes to the caller.
int remove(const char* path)
{
    const int result = unlinkCall(AT_FDCWD, path, 0);
    if (result != 0 && errno == EISDIR)
        return unlinkCall(AT_FDCWD, path, AT_REMOVEDIR);
    return result;
}

int mkdir(const char* path, mode_t mode) { return mkdirCall(AT_FDCWD, path, mode); }

int mkdirat(int folder, const char* path, mode_t mode) { return mkdirCall(folder, path, mode); }

int rmdir(const char* path) { return unlinkCall(AT_FDCWD, path, AT_REMOVEDIR); }

int ftruncate(int fd, off_t length)
{
    const long result = ::syscall(SYS_ftruncate, fd, length);
    if (result == 0)
        if (auto* seen = quillo::test::observer())
            seen->truncated(fd);
    return static_cast<int>(result);
}

int truncate(const char* path, off_t length)
{
    // Opened without O_TRUNC, so openCall reports nothing, and the ftruncate above does the
    // cutting and the single report, with a descriptor to hand to the observer.
    const int fd = openCall(AT_FDCWD, path, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int result = ftruncate(fd, length);
    // Closing may overwrite errno, so the value left by ftruncate is kept and put back for the
    // caller.
    const int error = errno;
    ::syscall(SYS_close, fd);
    errno = error;
    return result;
}

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openCall(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openCall(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openCall(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return openCall(folder, path, flags, mode);
}

// The C library's fortified headers call these for opens without a mode argument, so there is none
// to read and 0 is passed.
int __open_2(const char* path, int flags) { return openCall(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return openCall(AT_FDCWD, path, flags, 0); }
int __openat_2(int folder, const char* path, int flags) { return openCall(folder, path, flags, 0); }
int __openat64_2(int folder, const char* path, int flags) { return openCall(folder, path, flags, 0); }

// By definition an open with these three flags, so it is reported as a creation or, on a file with
// content, as a truncation.
int creat(const char* path, mode_t mode) { return openCall(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return openCall(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

} // extern "C"
