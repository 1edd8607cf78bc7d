#include "librarystorage/storage/Placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/storage/NativeFiles.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

fs::path freeTemporarySibling(const fs::path& target)
{
    const std::string name = target.filename().string();
    for (int n = 0; n < maxTemporarySiblings; ++n) {
        fs::path candidate = target.parent_path() / temporarySiblingName(name, n);
        if (!nativeEntryExists(candidate))
            return candidate;
    }
    throw std::runtime_error("Failed to find a suitable temporary file name for " + target.string());
}

// Copies the entry into `to` (which must not exist), folders iteratively,
// links as links; every file and folder is synced.
void copyEntry(const fs::path& from, const fs::path& to)
{
    std::vector<std::pair<fs::path, fs::path>> pending{{from, to}};
    std::vector<fs::path> folders;
    while (!pending.empty()) {
        auto [source, target] = std::move(pending.back());
        pending.pop_back();
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0)
            throwSystemError("Failed to read " + source.string(), errno);
        if (S_ISDIR(info.st_mode)) {
            if (::mkdir(target.c_str(), info.st_mode & 07777) != 0)
                throwSystemError("Failed to create folder " + target.string(), errno);
            folders.push_back(target);
            for (const auto& entry : fs::directory_iterator(source))
                pending.emplace_back(entry.path(), target / entry.path().filename());
        } else if (S_ISLNK(info.st_mode)) {
            std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
            const ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
            if (n < 0)
                throwSystemError("Failed to read link " + source.string(), errno);
            link.resize(static_cast<std::size_t>(n));
            if (::symlink(link.c_str(), target.c_str()) != 0)
                throwSystemError("Failed to create link " + target.string(), errno);
        } else if (S_ISREG(info.st_mode)) {
            copyFileContent(source, target, true);
        } else {
            throw std::runtime_error("Cannot copy special file " + source.string());
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        syncDirectory(*it);
}

void removeEntry(const fs::path& path)
{
    if (fs::is_directory(fs::symlink_status(path)))
        removeTree(path);
    else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throwSystemError("Failed to remove " + path.string(), errno);
}

// Copies into a hidden sibling of `to`, then places it; false when `to` was taken.
bool copyAndPlace(const fs::path& from, const fs::path& to)
{
    const fs::path temporary = freeTemporarySibling(to);
    try {
        copyEntry(from, temporary);
    } catch (...) {
        std::error_code ignored;
        if (nativeEntryExists(temporary))
            removeEntry(temporary);
        throw;
    }
    const int error = renameNoReplace(temporary, to);
    if (error != 0) {
        removeEntry(temporary);
        if (error == EEXIST || error == ENOTEMPTY)
            return false;
        throwSystemError("Failed to place " + to.string(), error);
    }
    syncDirectory(to.parent_path());
    return true;
}

} // namespace

int renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    // File systems that refuse the flag: a link claims the name of a file, an
    // own empty folder the name of a folder, which the rename then replaces.
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0)
            return errno;
        if (::unlink(from.c_str()) != 0)
            return errno;
        return 0;
    }
    if (::mkdir(to.c_str(), 0700) != 0)
        return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int failure = errno;
        ::rmdir(to.c_str());
        return failure;
    }
    return 0;
}

bool moveWithoutReplacing(const fs::path& from, const fs::path& to)
{
    const int error = renameNoReplace(from, to);
    if (error == 0) {
        syncDirectory(to.parent_path());
        return true;
    }
    if (error == EEXIST || error == ENOTEMPTY)
        return false;
    if (error != EXDEV)
        throwSystemError("Failed to move " + from.string() + " to " + to.string(), error);
    if (!copyAndPlace(from, to))
        return false;
    removeEntry(from);
    return true;
}

bool copyWithoutReplacing(const fs::path& from, const fs::path& to) { return copyAndPlace(from, to); }

void removeTree(const fs::path& root)
{
    // Walks down and up through descriptors, so the depth is bounded by
    // neither the stack nor the length of a path.
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        throwSystemError("Failed to open folder " + root.string(), errno);
    std::vector<std::string> below;
    auto fail = [&](const std::string& what, int error) {
        ::close(folder);
        throwSystemError(what, error);
    };
    for (;;) {
        std::string subfolder;
        DIR* listing = ::fdopendir(::dup(folder));
        if (!listing)
            fail("Failed to list folder " + root.string(), errno);
        while (dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info {};
            if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                subfolder = name;
                break;
            }
            if (::unlinkat(folder, entry->d_name, 0) != 0 && errno != ENOENT) {
                const int error = errno;
                ::closedir(listing);
                fail("Failed to remove " + std::string(name) + " below " + root.string(), error);
            }
        }
        ::closedir(listing);
        if (!subfolder.empty()) {
            const int child = ::openat(folder, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                fail("Failed to open folder " + subfolder + " below " + root.string(), errno);
            ::close(folder);
            folder = child;
            below.push_back(std::move(subfolder));
            continue;
        }
        if (below.empty())
            break;
        const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            fail("Failed to open the parent folder below " + root.string(), errno);
        ::close(folder);
        folder = parent;
        if (::unlinkat(folder, below.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail("Failed to remove folder " + below.back() + " below " + root.string(), errno);
        below.pop_back();
    }
    ::close(folder);
    if (::rmdir(root.c_str()) != 0 && errno != ENOENT)
        throwSystemError("Failed to remove folder " + root.string(), errno);
}

} // namespace quillo
