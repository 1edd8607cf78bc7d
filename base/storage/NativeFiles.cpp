/*
 * Wraps Linux file calls so that failures surface as exceptions and changes survive a crash.
 * Lookups turn stat results into FileInfo, and path resolution matches names by their normal form.
 * The writing functions build on each other: content goes through writeAll and a file sync, and a
 * new, renamed or removed entry is followed by a sync of the folder holding it. That order is what
 * makes a change durable, so a new operation should keep it. The only shared state is an atomic
 * flag that switches off cached lookups.
 */
#include "base/storage/NativeFiles.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "base/storage/Normalize.h"

namespace quillo {
namespace {

// A tick is 100 ns, so finer digits are dropped: 2 s and 350 ns become 20,000,003 ticks. The sum
// also holds before the epoch, where tv_sec is negative and tv_nsec still counts forward: -1 s
// plus 500,000,000 ns gives -5,000,000 ticks.
FileTime toFileTime(const struct timespec& time)
{
    auto ticks = static_cast<std::int64_t>(time.tv_sec) * 10'000'000 + time.tv_nsec / 100;
    return FileTime(FileTime::duration(ticks));
}

FileInfo fileInfoOf(const std::filesystem::path& path, bool isSymlink, mode_t mode, off_t size,
                    const struct timespec& modified)
{
    FileInfo info;
    info.name = path.filename().string();
    info.directory = path.parent_path();
    info.isSymlink = isSymlink;
    info.isDirectory = S_ISDIR(mode);
    info.isFile = S_ISREG(mode);
    info.size = info.isFile ? static_cast<std::uint64_t>(size) : 0;
    info.timeModified = toFileTime(modified);
    // No birth time is passed in, so the modification time stands in for it.
    info.timeCreated = info.timeModified;
    // The length test keeps "." from counting as hidden, and ".." is ruled out by name.
    info.hidden = info.name.size() >= 2 && info.name.front() == '.' && info.name != "..";
    return info;
}

// Cleared once the kernel refuses a cached-only lookup outright (an old
// kernel, a filter of system calls).
std::atomic<bool> cachedLookupsWork{true};

} // namespace

struct timespec toTimespec(FileTime time)
{
    const auto ticks = time.time_since_epoch().count();
    struct timespec stamp {};
    stamp.tv_sec = static_cast<time_t>(ticks / 10'000'000);
    stamp.tv_nsec = static_cast<long>(ticks % 10'000'000) * 100;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder,
    // which a timespec may not hold. For -5,000,000 ticks the parts are 0 s and -500,000,000 ns;
    // borrowing one second gives -1 s and 500,000,000 ns.
    if (stamp.tv_nsec < 0) {
        stamp.tv_nsec += 1'000'000'000;
        stamp.tv_sec -= 1;
    }
    return stamp;
}

void Descriptor::close()
{
    // The descriptor is given up before the result is known, so the destructor cannot close the
    // same number again after a throw. Linux has already released it when close reports EINTR, so
    // that is neither an error nor a reason to retry.
    if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR)
        throwSystemError("Failed to close file", errno);
}

void throwSystemError(const std::string& what, int error)
{
    throw std::system_error(error, std::generic_category(), what);
}

std::optional<FileInfo> nativeFileInfo(const std::filesystem::path& path)
{
    struct stat linkStat {};
    if (::lstat(path.c_str(), &linkStat) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throwSystemError("Failed to read file information of " + path.string(), errno);
    }
    struct stat target = linkStat;
    bool isSymlink = S_ISLNK(linkStat.st_mode);
    if (isSymlink && ::stat(path.c_str(), &target) != 0)
        target = linkStat; // dangling link
    return fileInfoOf(path, isSymlink, target.st_mode, target.st_size, target.st_mtim);
}

std::optional<FileInfo> cachedNativeFileInfo(const std::filesystem::path& path)
{
    // Relaxed order is enough, because the flag guards no other data; a thread that sees the old
    // value merely makes one more refused call.
    if (!path.is_absolute() || !cachedLookupsWork.load(std::memory_order_relaxed))
        return std::nullopt;
    // The entry itself, links not followed, resolved through cached names only.
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_CACHED;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) {
        // These errors are taken to mean that the call itself is refused, so later lookups skip
        // it. A name that is just not cached fails with EAGAIN and leaves the flag set, as does a
        // missing one with ENOENT.
        if (errno == ENOSYS || errno == EPERM || errno == EINVAL)
            cachedLookupsWork.store(false, std::memory_order_relaxed);
        return std::nullopt;
    }
    struct statx found {};
    const int result = ::statx(static_cast<int>(fd), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                               STATX_TYPE | STATX_SIZE | STATX_MTIME, &found);
    ::close(static_cast<int>(fd));
    constexpr unsigned needed = STATX_TYPE | STATX_SIZE | STATX_MTIME;
    // A file system may leave out fields it cannot supply, and stx_mask tells which ones are
    // filled in. A partial answer counts as no answer.
    if (result != 0 || (found.stx_mask & needed) != needed)
        return std::nullopt;
    const auto mode = static_cast<mode_t>(found.stx_mode);
    // O_PATH with O_NOFOLLOW opens a symbolic link itself, so links arrive here and are turned
    // away. This is why isSymlink can be passed as false below.
    if (!S_ISREG(mode) && !S_ISDIR(mode))
        return std::nullopt;
    struct timespec modified {};
    modified.tv_sec = static_cast<time_t>(found.stx_mtime.tv_sec);
    modified.tv_nsec = static_cast<long>(found.stx_mtime.tv_nsec);
    return fileInfoOf(path, false, mode, static_cast<off_t>(found.stx_size), modified);
}

bool nativeEntryExists(const std::filesystem::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Tries the cheap answers first: the path as given, then its normal form as a whole. Only when
// both are absent does it walk the path name by name, since different names in it may be stored in
// different forms. In that walk each name is tried as spelled, then looked for in a listing of its
// folder.
std::filesystem::path resolveOnDisk(const std::filesystem::path& path)
{
    if (path.empty() || nativeEntryExists(path))
        return path;
    std::filesystem::path composed = normalizeOS(path);
    if (composed != path && nativeEntryExists(composed))
        return composed;

    const std::string& text = path.native();
    std::string result = text.front() == '/' ? "/" : "";
    bool missing = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t slash = text.find('/', start);
        std::size_t end = slash == std::string::npos ? text.size() : slash;
        std::string_view name(text.data() + start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        // Taken before the separator is added, so it names the folder to list; a relative path
        // starts in the current one.
        std::string directory = result.empty() ? "." : result;
        if (!result.empty() && result.back() != '/')
            result += '/';
        // Nothing can exist below a missing name, so the rest is normalized without touching the
        // disk.
        if (missing) {
            result += normalizeOS(name);
            continue;
        }
        if (nativeEntryExists(result + std::string(name))) {
            result += name;
            continue;
        }
        // Look for a stored name with the same normal form.
        std::string key = normalizeInternal(name);
        std::string found;
        if (DIR* dir = ::opendir(directory.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string_view entryName(entry->d_name);
                if (entryName != "." && entryName != ".." && normalizeInternal(entryName) == key) {
                    found = entryName;
                    break;
                }
            }
            ::closedir(dir);
        }
        // A folder that cannot be opened also ends up here, and is treated like one without a
        // match.
        if (found.empty()) {
            missing = true;
            result += normalizeOS(name);
        } else {
            result += found;
        }
    }
    // The walk drops empty names and with them a trailing slash, so "a/b/" would come back as
    // "a/b" without this.
    if (text.size() > 1 && text.back() == '/' && result.back() != '/')
        result += '/';
    return std::filesystem::path(std::move(result));
}

// Only the modes with O_CREAT can make a missing file. The create mode keeps the content of an
// existing file, while createTrunc empties it.
int openFlagsOf(FileMode mode)
{
    switch (mode) {
    case FileMode::read:
        return O_RDONLY;
    case FileMode::readWrite:
        return O_RDWR;
    case FileMode::create:
        return O_RDWR | O_CREAT;
    case FileMode::createTrunc:
        return O_RDWR | O_CREAT | O_TRUNC;
    case FileMode::append:
        return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

std::string temporarySiblingName(std::string_view name, int n)
{
    std::string result = ".";
    result += name;
    if (n > 0) {
        result += '.';
        result += std::to_string(n);
    }
    result += ".tmp";
    return result;
}

bool isTemporarySiblingName(std::string_view entry, std::string_view name)
{
    if (entry == temporarySiblingName(name, 0))
        return true;
    const std::string prefix = "." + std::string(name) + ".";
    // The length test also keeps the subtraction below from wrapping around.
    if (entry.size() < prefix.size() + 4 || !entry.starts_with(prefix) || !entry.ends_with(".tmp"))
        return false;
    const std::string_view number = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
    // Accepts just the spellings that temporarySiblingName gives for 1 to 999. With the name "a",
    // ".a.7.tmp" yields "7" and passes, while "07", "0" and "1000" are rejected.
    return !number.empty() && number.size() <= 3 && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TemporaryFile createTemporarySibling(const std::filesystem::path& target,
                                     const std::function<bool(const std::filesystem::path&)>& taken,
                                     const std::string& targetText)
{
    std::filesystem::path directory = target.parent_path();
    std::string name = target.filename().string();
    for (int n = 0; n < maxTemporarySiblings; ++n) {
        std::filesystem::path candidate = directory / temporarySiblingName(name, n);
        if (taken && taken(candidate))
            continue;
        // O_EXCL makes the check and the creation one step, so two processes cannot get the same
        // file. The caller owns the descriptor and has to remove or rename the file.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return {fd, candidate};
        // Only a name in use is worth another try; other errors end the search at once.
        if (errno != EEXIST)
            throwSystemError("Failed to create temporary file " + candidate.string(), errno);
    }
    throw std::runtime_error("Failed to find a suitable temporary file name for " +
                             (targetText.empty() ? target.string() : targetText));
}

bool createFileExclusive(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throwSystemError("Failed to create " + path.string(), errno);
    }
    ::close(fd);
    return true;
}

void syncDescriptor(int fd)
{
    if (::fsync(fd) != 0)
        throwSystemError("Failed to sync file", errno);
}

bool syncPath(const std::filesystem::path& path, IfMissing ifMissing)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT && ifMissing == IfMissing::skip)
            return false;
        throwSystemError("Failed to open " + path.string() + " for syncing", errno);
    }
    if (::fsync(fd.get()) != 0)
        throwSystemError("Failed to sync " + path.string(), errno);
    return true;
}

void syncDirectory(const std::filesystem::path& directory)
{
    // The parent path of a bare name such as "a.txt" is empty and stands for the current folder.
    Descriptor fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throwSystemError("Failed to open folder " + directory.string() + " for syncing", errno);
    // Some file systems cannot sync folders; the rename itself has happened.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        throwSystemError("Failed to sync folder " + directory.string(), errno);
}

void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throwSystemError("Failed to rename " + from.string() + " to " + to.string(), errno);
    // The rename is atomic for readers, but its directory entry may not outlast a crash until the
    // folder is synced.
    syncDirectory(to.parent_path());
}

bool removeFileDurably(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return false;
        throwSystemError("Failed to remove " + path.string(), errno);
    }
    syncDirectory(path.parent_path());
    return true;
}

// Works from the top down by calling itself on the parent first. For /a/b/c with only /a present,
// it makes /a/b and syncs /a, then makes /a/b/c and syncs /a/b.
bool createFoldersDurably(const std::filesystem::path& folder)
{
    if (folder.empty() || std::filesystem::is_directory(folder))
        return false;
    const std::filesystem::path parent = folder.parent_path();
    // The root is its own parent, which would otherwise recurse without end.
    if (parent != folder)
        createFoldersDurably(parent);
    if (::mkdir(folder.c_str(), 0777) != 0) {
        // Another process may have made the folder since the check above; that counts as already
        // existing.
        if (errno == EEXIST && std::filesystem::is_directory(folder))
            return false;
        // Something other than a folder in the way reads as mkdir(2) says it of a path through a file.
        throwSystemError("Failed to create folder " + folder.string(), errno == EEXIST ? ENOTDIR : errno);
    }
    syncDirectory(parent);
    return true;
}

void writeAll(int fd, std::string_view bytes)
{
    // One write may accept only part of the bytes, so the loop drops what was taken and goes on
    // with the rest. EINTR means nothing was written and the same bytes are offered again.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("Failed to write file", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void appendDurably(const std::filesystem::path& path, std::string_view bytes)
{
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throwSystemError("Failed to open " + path.string() + " for appending", errno);
    // The size has to be read before writing, because afterwards it no longer shows whether the
    // file was empty.
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0)
        throwSystemError("Failed to read file information of " + path.string(), errno);
    writeAll(fd.get(), bytes);
    syncDescriptor(fd.get());
    fd.close();
    // A new file's entry: possibly made by an earlier run that never synced it.
    if (before.st_size == 0)
        syncDirectory(path.parent_path());
}

void copyFileContent(const std::filesystem::path& from, const std::filesystem::path& to, bool sync)
{
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throwSystemError("Failed to open " + from.string() + " for copying", errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        throwSystemError("Failed to read file information of " + from.string(), errno);
    // Checked before the target is opened, since O_TRUNC would empty it for a copy that cannot
    // happen.
    if (!S_ISREG(st.st_mode))
        throwSystemError("Cannot copy " + from.string(), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0)
        throwSystemError("Failed to create " + to.string(), errno);

    // Starts with copying inside the kernel and falls back to read and write when that is not
    // supported for these files. Both ways advance the descriptors' own positions, so a fallback
    // partway continues where the kernel copy stopped.
    bool kernelCopy = true;
    std::string buffer;
    for (;;) {
        ssize_t count;
        if (kernelCopy) {
            count = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 64 * 1024 * 1024, 0);
            if (count < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(1024 * 1024);
            count = ::read(in.get(), buffer.data(), buffer.size());
            if (count > 0)
                writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)));
        }
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("Failed to copy " + from.string() + " to " + to.string(), errno);
        }
        if (count == 0)
            break;
    }
    ::fchmod(out.get(), st.st_mode & 07777);
    // Set after the last write, because writing would move the modification time again. The sync
    // comes later still, so that it covers the mode and times as well.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (sync)
        syncDescriptor(out.get());
    if (::close(out.release()) != 0)
        throwSystemError("Failed to close " + to.string(), errno);
}

void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options)
{
    std::filesystem::path destination = target;
    TemporaryFile temporary;
    if (options.temporary.empty()) {
        // Replace what a symbolic link points at, not the link.
        struct stat linkStat {};
        // Resolving the link first puts the hidden sibling in the real file's folder, so the
        // rename stays within one folder. If canonical fails, the destination remains the target
        // path.
        if (options.followLink && ::lstat(target.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
            std::error_code error;
            auto resolved = std::filesystem::canonical(target, error);
            if (!error)
                destination = resolved;
        }
        try {
            temporary = createTemporarySibling(destination);
        } catch (const std::exception&) {
            throw std::runtime_error("Failed to create file for writing");
        }
    } else {
        temporary.path = options.temporary;
        // O_TRUNC lets a file left under this name by an earlier run be reused.
        temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (temporary.fd < 0)
            throwSystemError("Failed to create " + temporary.path.string(), errno);
    }
    Descriptor fd(temporary.fd);
    try {
        // A mode the caller asked for must take effect or the write fails. Carrying over the old
        // file's mode is only attempted, and a failure there is ignored.
        if (options.mode) {
            if (::fchmod(fd.get(), *options.mode) != 0)
                throwSystemError("Failed to set the mode of " + temporary.path.string(), errno);
        } else {
            struct stat existing {};
            if (::stat(destination.c_str(), &existing) == 0)
                ::fchmod(fd.get(), existing.st_mode & 07777);
        }
        writeAll(fd.get(), bytes);
        // The content must be on the disk before the rename; otherwise a crash could leave the
        // target name on a file with missing data.
        syncDescriptor(fd.get());
        if (::close(fd.release()) != 0)
            throwSystemError("Failed to close " + temporary.path.string(), errno);
        renameReplacing(temporary.path, destination);
    } catch (...) {
        ::unlink(temporary.path.c_str());
        throw;
    }
}

} // namespace quillo
