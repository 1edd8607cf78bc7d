/*
 * Settles found files and folders by moving them on disk, by changing their catalog nodes, or
 * both. The moves refuse a taken name, and each caller decides what that means: the two that move
 * a file back to its source throw, while moveToLostAndFound and makeUnique go on to the next
 * numbered name. The keepInTarget functions touch only the catalog, as the file already lies where
 * it should stay.
 */
#include "librarystorage/changes/DecisionOperations.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <system_error>
#include <stdexcept>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/storage/NativeFiles.h"
#include "base/url/URLEncoding.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

bool entryAt(const std::filesystem::path& path)
{
    // lstat does not follow links, so a symbolic link whose target is missing still counts as an
    // entry holding the name.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Moves without replacing; false when the place is taken.
bool place(const std::filesystem::path& from, const std::filesystem::path& to, bool createParents)
{
    return runInWorker([&] {
        if (createParents)
            createFoldersDurably(to.parent_path());
        return moveWithoutReplacing(from, to);
    });
}

std::string decodedName(URLNode node)
{
    return decodePercent(node.encodedName());
}

} // namespace

void moveBackToSource(Node<FileNodeData> original, URLNode currentLocation)
{
    const URLNode target = original.url();
    // Held until the function returns, so the move runs under write locks on both the target's
    // folder and the found file.
    URLLock lock = writeLockBoth(target.parent(), currentLocation);
    if (!place(currentLocation.toNativePath(), target.toNativePath(), true))
        throw std::runtime_error("Cannot move " + currentLocation.toString() + " back to " + target.toString() +
                                 ": that place is taken");
}

Node<FileNodeData> moveBackToSourceAsDuplicate(ResolutionStorage& storage, Node<FileNodeData> original,
                                               URLNode currentLocation)
{
    const auto copy = storage.duplicate(original);
    const URLNode target = copy.url();
    URLLock lock = writeLockBoth(original.url().parent(), currentLocation);
    const auto targetPath = target.toNativePath();
    // The move below never replaces, so whatever lies at the copy's path has to go first. Removing
    // a path that does not exist is not an error.
    runInWorker([&] { std::filesystem::remove(targetPath); });
    if (!place(currentLocation.toNativePath(), targetPath, false))
        throw std::runtime_error("Cannot move " + currentLocation.toString() + " to " + target.toString() +
                                 ": that place is taken");
    return copy;
}

void keepInTarget(Library& library, Node<FileNodeData> file, URLNode currentLocation,
                  Node<ShoeBoxFolderNodeData> target)
{
    // The file leaves its old container before joining the target, so it is not listed in two; a
    // file without an owner skips this.
    if (const auto owner = library.getOwner(file))
        removeFromContainer(owner.runtimeID(), file);
    setLocation(file, currentLocation);
    target.files().add(file);
    setLocation(file, currentLocation);
}

Node<FileNodeData> keepInTargetAsDuplicate(Library& library, Node<FileNodeData> file, URLNode currentLocation,
                                           Node<ShoeBoxFolderNodeData> target)
{
    // A place the catalog already holds gets no second node, and the target is left as it is.
    if (const RuntimeNodeID there = library.getNodeByURL(currentLocation))
        return there.type() == nodeTypeIndex<FileNodeData> ? Node<FileNodeData>(there) : Node<FileNodeData>();
    FileNodeData data = library.getData<FileNodeData>(file.runtimeID());
    const auto copy = library.create(std::move(data));
    setLocation(copy, currentLocation);
    target.files().add(copy);
    setLocation(copy, currentLocation);
    return copy;
}

std::string lostAndFoundFolderName(URLNode basePath, URLNode parent, const std::tm& time)
{
    std::string origin = decodedName(basePath);
    std::vector<std::string> segments;
    // Walks from the parent up to the base, so the names come out innermost first and are read in
    // reverse below. For the base Photos and the parent Photos/2019/Rome the origin becomes
    // "Photos-2019-Rome". A parent that is the base itself, or lies outside it, adds nothing.
    for (URLNode d = parent; d && d != basePath && basePath.isAncestorOf(d); d = d.parent())
        segments.push_back(decodedName(d));
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        origin += "/" + *it;
    for (char& c : origin)
        if (c == '/' || c == ':' || c == '\\')
            c = '-';
    // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 prints as 03.
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}-{:02d} {}", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                       time.tm_hour, time.tm_min, origin);
}

std::string numberedName(const std::string& name, int number)
{
    if (number == 0)
        return name;
    // Only the last dot starts the extension, and a leading dot does not: "a.tar.gz" with 1 gives
    // "a.tar (1).gz", while ".profile" gives ".profile (1)".
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot != 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    return fmt::format("{} ({}){}", stem, number, extension);
}

URLNode moveToLostAndFound(URLNode basePath, URLNode currentLocation)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The name is exact to the minute, so items from one parent moved within the same minute share
    // a folder; the numbering below keeps equal names apart.
    const std::string folderName = lostAndFoundFolderName(basePath, currentLocation.parent(), local);
    const URLNode folder = basePath / "lost-and-found" / encodePathSegment(folderName);
    const std::string name = decodedName(currentLocation);
    const auto from = currentLocation.toNativePath();
    const auto destination = folder.toNativePath();
    runInWorker([&] { createFoldersDurably(destination); });
    for (int number = 0;; ++number) {
        const std::string candidate = numberedName(name, number);
        const auto to = destination / candidate;
        if (runInWorker([&] { return entryAt(to); }))
            continue;
        // A plain rename that never replaces: an item that appears at the
        // name meanwhile stays, and the next name is tried.
        const bool moved = runInWorker([&] {
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
                syncDirectory(destination);
                return true;
            }
            // Only a taken name leads to another try. Any other error, such as a missing source or
            // a destination on another file system, would recur with each number, so it throws and
            // ends the loop.
            if (errno == EEXIST)
                return false;
            throw std::system_error(errno, std::generic_category(),
                                    "Failed to move " + from.string() + " to lost-and-found");
        });
        if (moved)
            return folder / encodePathSegment(candidate);
    }
}

URLNode makeUnique(Library& library, URLNode location)
{
    if (!library.getNodeByURL(location))
        return location;
    URLLock lock = writeLockBoth(location.parent(), location.parent());
    const std::string name = decodedName(location);
    const auto from = location.toNativePath();
    // Starts at 1 because the plain name is the one the catalog holds. A candidate must be free in
    // the catalog and on disk: a name held by a catalog node is skipped even when nothing lies
    // there.
    for (int number = 1;; ++number) {
        const URLNode candidate = location.parent() / encodePathSegment(numberedName(name, number));
        if (library.getNodeByURL(candidate))
            continue;
        if (place(from, candidate.toNativePath(), false))
            return candidate;
    }
}

} // namespace quillo
