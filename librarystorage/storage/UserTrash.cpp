/*
 * Moves a file system entry into a trash folder and writes a record from which its old place can
 * be read. moveToUserTrash makes the path absolute, lets chooseTrash pick a folder by the device
 * number the item lives on, then claims a free name by creating the record exclusively and moves
 * the item under that same name. The steps keep no state between calls; the exclusive creation in
 * "info" is what keeps two callers from using one name. If the move fails, the record is removed
 * again before the error leaves.
 */
#include "librarystorage/storage/UserTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/storage/NativeFiles.h"
#include "core/host/UserAccount.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link is described itself and not its target. An empty result covers
// every failure, a denied access as well as a missing entry.
std::optional<struct stat> linkStatus(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// The top directory of the file system that holds the path.
fs::path topDirectory(const fs::path& path, dev_t device)
{
    fs::path top = path;
    // Climbs while the parent is on the same device. With /media/disk mounted and /media on
    // another device, /media/disk/a/b.txt goes to /media/disk/a, then /media/disk, and stops
    // there. The root is its own parent, which ends the loop.
    for (fs::path parent = top.parent_path(); parent != top; parent = top.parent_path()) {
        const auto info = linkStatus(parent);
        if (!info || info->st_dev != device)
            break;
        top = parent;
    }
    return top;
}

// A folder owned by this user, not a link; made when missing, durable in
// its parent before anything is moved into it.
bool ownFolder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        syncDirectory(path.parent_path());
    else if (errno != EEXIST)
        return false;
    // An existing entry passes mkdir with EEXIST whatever it is, so type and owner are checked
    // here for both cases.
    const auto info = linkStatus(path);
    return info && S_ISDIR(info->st_mode) && info->st_uid == ::getuid();
}

bool prepareTrash(const fs::path& trash)
{
    // The order matters: the two subfolders can be made only once their parent exists.
    return ownFolder(trash) && ownFolder(trash / "files") && ownFolder(trash / "info");
}

// Bytes outside the unreserved set and "/" as %XX.
std::string encodedPath(const std::string& path)
{
    std::string out;
    // Works on UTF-8 bytes, not characters: a space becomes %20 and "é" becomes %C3%A9. The
    // unsigned type keeps bytes above 127 in the range that isalnum accepts.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

struct TrashChoice {
    fs::path folder;
    fs::path top; // paths in records are relative to it; empty for absolute paths
};

TrashChoice chooseTrash(const fs::path& item, const struct stat& info)
{
    const fs::path home = homeTrashFolder();
    // The parent must exist before its device can be compared; the trash folder itself may still
    // be missing.
    createFoldersDurably(home.parent_path());
    const auto homeInfo = linkStatus(home.parent_path());
    if (homeInfo && homeInfo->st_dev == info.st_dev && prepareTrash(home))
        return {home, {}};
    const fs::path top = topDirectory(item, info.st_dev);
    const fs::path shared = top / ".Trash";
    if (const auto sharedInfo = linkStatus(shared);
        sharedInfo && S_ISDIR(sharedInfo->st_mode) && (sharedInfo->st_mode & S_ISVTX)) {
        const fs::path own = shared / std::to_string(::getuid());
        if (prepareTrash(own))
            return {own, top};
    }
    const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
    if (prepareTrash(own))
        return {own, top};
    // Last resort, reached also when the home trash is on another device than the item. The empty
    // top makes the record carry the absolute path.
    if (prepareTrash(home))
        return {home, {}};
    throw std::runtime_error("Found no usable trash for " + item.string());
}

std::string deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

fs::path homeTrashFolder()
{
    // Empty and relative values are passed over, here and for HOME, so the result does not depend
    // on the working directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return fs::path(data) / "Trash";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return fs::path(home) / ".local/share/Trash";
    if (const auto account = currentUserAccount(); account && !account->homeDirectory.empty())
        return fs::path(account->homeDirectory) / ".local/share/Trash";
    throw std::runtime_error("Found no home folder for the trash");
}

TrashedItem moveToUserTrash(const fs::path& given)
{
    // Normalising is purely textual and resolves no links, so a link given here stays the item to
    // be moved.
    const fs::path item = fs::absolute(given).lexically_normal();
    const auto info = linkStatus(item);
    if (!info)
        throw std::runtime_error("Nothing to move to the trash at " + item.string());
    const TrashChoice trash = chooseTrash(item, *info);
    // For top /media/disk the item /media/disk/a/b.txt is recorded as a/b.txt, which stays right
    // when the disk is mounted elsewhere.
    const std::string recorded = trash.top.empty() ? item.string() : item.lexically_relative(trash.top).string();
    const std::string record
        = "[Trash Info]\nPath=" + encodedPath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";
    const std::string name = item.filename().string();
    for (int n = 0; n < 100'000; ++n) {
        const std::string candidate = numberedFileName(name, n);
        const fs::path infoPath = trash.folder / "info" / (candidate + ".trashinfo");
        // The record claims the name and is on the disk before the item follows it.
        Descriptor file(::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.get() < 0) {
            // Another record holds this name, so the next number is tried; other errors would hit
            // the next name too and end the call.
            if (errno == EEXIST)
                continue;
            throwSystemError("Failed to write the trash record " + infoPath.string(), errno);
        }
        try {
            file.close();
            appendDurably(infoPath, record);
            const fs::path target = trash.folder / "files" / candidate;
            // On false the item has not moved: the record is dropped below and the next number is
            // tried, so record and item keep matching names.
            if (moveWithoutReplacing(item, target))
                return {target, infoPath};
        } catch (...) {
            ::unlink(infoPath.c_str());
            throw;
        }
        ::unlink(infoPath.c_str());
    }
    throw std::runtime_error("Found no free name in the trash for " + item.string());
}

} // namespace quillo
