/*
 * Finds free names in the library and on disk, puts files and node folders under them, and finds
 * node folders again whose place is unknown or outdated. Templates do the folder work for both
 * node types. An operation locks the parent, checks a name, then takes it with a step that does
 * not replace anything; if the name was lost in between, it tries again. A node's location is set
 * only once its folder is known to be there. Blocking disk calls go through runInWorker.
 */
#include "librarystorage/storage/FsAccess.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.fsaccess");

constexpr int maxNameTries = 1000;

// Whatever is not a folder counts as file. lstat does not follow links, so a link to a folder and
// a dangling link are files here as well.
enum class Entry { none, file, folder };

// Blocking: on a worker.
bool anyEntryAt(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(resolveOnDisk(path).c_str(), &info) == 0;
}

Entry entryAt(URLNode url)
{
    return runInWorker([path = url.toNativePath()] {
        struct stat info {};
        if (::lstat(resolveOnDisk(path).c_str(), &info) != 0)
            return Entry::none;
        return S_ISDIR(info.st_mode) ? Entry::folder : Entry::file;
    });
}

// Keeps the caller's encoding as long as the name is unchanged: for "a%2Db", number 0 gives
// "a%2Db" again, while number 1 encodes "a-b (1)" anew.
URLNode withName(URLNode parent, const std::string& decoded, std::string_view encodedOriginal)
{
    return getChild(
        parent, decoded == decodePercent(encodedOriginal) ? std::string(encodedOriginal) : encodePathSegment(decoded));
}

// Folds case and composes accents, so that names differing only in these compare equal, such as
// "Photos" and "photos". Text that utf8proc cannot process, for instance invalid UTF-8, comes back
// unchanged.
std::string caseFolded(const std::string& text)
{
    utf8proc_uint8_t* folded = nullptr;
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &folded,
        static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    if (length < 0)
        return text;
    std::string result(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
    // utf8proc_map allocates its result with malloc, so it has to be released with free().
    std::free(folded);
    return result;
}

// One attempt to move the folder; false when the target was taken meanwhile.
template <class T>
bool moveFolderURL(URLLock& lock, Node<T> node, URLNode target)
{
    const URLNode current = node.url();
    if (target == current)
        return true;
    lock.ensureWriteLocked(current);
    lock.ensureWriteLocked(target.parent());
    std::exception_ptr failure;
    // The three tries, 100 ms apart, are for steps that throw, and the last error is passed on. A
    // taken target returns false without a retry, because the caller then picks another name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            sleep(std::chrono::duration_cast<Duration>(std::chrono::milliseconds(100)));
        try {
            const bool placed = runInWorker([from = current.toNativePath(), to = target.toNativePath()] {
                // A new parent is durable before the folder moves into it.
                createFoldersDurably(to.parent_path());
                return moveWithoutReplacing(from, to);
            });
            if (!placed)
                return false;
            logger.diagnostic("moved folder from '{}' to '{}'", current.toString(), target.toString());
            // Until this point the node keeps its old place, so a failed move leaves the record as
            // it was.
            setLocation(node, target);
            return true;
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}

// Tries "name", "name (1)", "name (2)" and so on until mkdir succeeds, then records that folder
// for the node. A name claimed by a node is skipped without looking at the disk. For the others
// mkdir has the last word: EEXIST means that something appeared after the lookup, and the next
// number is tried.
template <class T>
void createFolderOf(URLLock& lock, Node<T> node, URLNode target)
{
    Library& library = Library::forNode(node.runtimeID());
    const URLNode parent = target.parent();
    lock.ensureWriteLocked(parent);
    const std::string name = decodePercent(target.encodedName());
    const std::string encoded(target.encodedName());
    // The parent is made with the first attempt, and each name is looked
    // up on disk and taken in one trip to the worker.
    const std::filesystem::path parentPath = parent.toNativePath();
    // Stays false while names are skipped because nodes claim them, so the parent is made on the
    // first trip to the worker, whichever number that is.
    bool parentMade = false;
    for (int n = 0;; ++n) {
        const URLNode candidate = withName(parent, numberedFolderName(name, n), encoded);
        if (node.tryGetURL() == candidate) {
            if (!parentMade)
                runInWorker([&parentPath] { createFoldersDurably(parentPath); });
            return;
        }
        if (library.getNodeByURL(candidate))
            continue;
        const bool made = runInWorker([&parentPath, makeParent = !parentMade, path = candidate.toNativePath()] {
            if (makeParent)
                createFoldersDurably(parentPath);
            if (anyEntryAt(path))
                return false;
            if (::mkdir(path.c_str(), 0755) == 0) {
                // Durable in its parent before anything is put into it.
                syncDirectory(parentPath);
                return true;
            }
            if (errno == EEXIST)
                return false;
            throwSystemError("Failed to create folder " + path.string(), errno);
        });
        parentMade = true;
        if (made) {
            setLocation(node, candidate);
            return;
        }
    }
}

// Moves the folder to the target or to the first numbered name that is free both in the library
// and on disk. Nested paths are refused up front, since a folder cannot be moved into itself or
// onto one of its own parents.
template <class T>
void moveFolderOf(URLLock& lock, Node<T> node, URLNode target)
{
    Library& library = Library::forNode(node.runtimeID());
    const URLNode current = node.url();
    if (target.isAncestorOf(current) || current.isAncestorOf(target))
        throw std::logic_error(
            "Attempt to move node folder to ancestor/child: " + current.toString() + " -> " + target.toString());
    // Take "Photos" to "photos". On a disk that ignores case, the folder itself makes the new name
    // look taken, so the loop moves it to "photos (1)". The step after the loop then moves it on
    // to "photos", which is free by now.
    const bool pureCaseChange = target != current
        && caseFolded(current.toNativePath().string()) == caseFolded(target.toNativePath().string());
    const URLNode requested = target;
    const URLNode parent = target.parent();
    const std::string name = decodePercent(target.encodedName());
    const std::string encoded(target.encodedName());
    if (target != current) {
        for (int n = 1;; ++n) {
            // The second half can still fail after the check, when the name was taken meanwhile;
            // that is treated like a taken name.
            if (!isPathTaken(library, target) && moveFolderURL(lock, node, target))
                break;
            target = withName(parent, numberedFolderName(name, n), encoded);
            if (target == current)
                return; // the folder already bears this numbered name
        }
    }
    // If something else holds the requested name, the folder keeps its numbered one.
    if (pureCaseChange && target != requested && !isPathTaken(library, requested))
        moveFolderURL(lock, node, requested);
}

// The folder at target or a numbered name beside it, claimed by no node,
// whose catalog file names the node and its library; null when none.
template <class T>
URLNode findOwnFolder(Node<T> node, URLNode target, CatalogKind kind)
{
    Library& library = Library::forNode(node.runtimeID());
    const NodeID ownID = library.getNodeID(node.runtimeID());
    const NodeID libraryID = library.getNodeID(library.rootNode().runtimeID());
    const URLNode parent = target.parent();
    const std::string name = decodePercent(target.encodedName());
    const std::string encoded(target.encodedName());
    // A move takes the target or the first free numbered name, so the first
    // gap ends the search.
    for (int n = 0; n < maxNameTries; ++n) {
        const URLNode candidate = withName(parent, numberedFolderName(name, n), encoded);
        if (entryAt(candidate) != Entry::folder)
            return {};
        // A folder that a node already claims is passed over before its catalog file is read.
        if (library.getNodeByURL(candidate))
            continue;
        const auto summary = runInWorker([path = resolveOnDisk(candidate.toNativePath()), kind] {
            return readFolderSummary(path, kind);
        });
        // Both IDs have to match: the same node ID under a different library ID marks a folder
        // belonging to another library.
        if (summary && summary->id == ownID && summary->libraryID == libraryID)
            return candidate;
    }
    return {};
}

// Corrects the record of a node whose folder is gone from its recorded place. It moves nothing on
// disk; false means that the record is unchanged.
template <class T>
bool adoptMovedFolder(URLLock& lock, Node<T> node, URLNode target, CatalogKind kind)
{
    const URLNode current = node.tryGetURL();
    if (!current || current == target || current.isAncestorOf(target) || target.isAncestorOf(current))
        return false;
    lock.ensureWriteLocked(current);
    lock.ensureWriteLocked(target.parent());
    // While anything is still at the recorded place, the record stands, and no search is made.
    if (entryAt(current) != Entry::none)
        return false;
    const URLNode found = findOwnFolder(node, target, kind);
    if (!found)
        return false;
    logger.info("The folder {} is gone; its own folder is at {}", current.toString(), found.toString());
    setLocation(node, found);
    return true;
}

// The counterpart for a node without a recorded place. As the other adoption requires one, at most
// one of the two can act on a node in a given state.
template <class T>
bool adoptUnplacedFolder(URLLock& lock, Node<T> node, URLNode target, CatalogKind kind)
{
    if (node.tryGetURL())
        return false;
    lock.ensureWriteLocked(target.parent());
    const URLNode found = findOwnFolder(node, target, kind);
    if (!found)
        return false;
    logger.info("The folder {} is the one of {}, which had none", found.toString(),
                Library::forNode(node.runtimeID()).getNodeID(node.runtimeID()).toString());
    setLocation(node, found);
    return true;
}
} // namespace

// The strict test: any node and any entry on disk count, the moving node's own folder included.
bool isPathTaken(Library& library, URLNode url) { return library.getNodeByURL(url) || entryAt(url) != Entry::none; }

// The test for paths inside the owner's container. Existing plain folders can be shared and so do
// not count as taken, unlike files and the folders of other events, shoe-box folders or libraries.
bool isPathTaken(RuntimeNodeID owner, URLNode url)
{
    Library& library = Library::forNode(owner);
    if (const RuntimeNodeID node = library.getNodeByURL(url)) {
        if (node == owner)
            return false;
        // A node of any other type does not settle the question; what lies on disk does.
        const auto type = node.type();
        if (type
                == nodeTypeIndex<
                    FileNodeData> || type == nodeTypeIndex<EventNodeData> || type == nodeTypeIndex<ShoeBoxFolderNodeData>)
            return true;
    }
    switch (entryAt(url)) {
    case Entry::none:
        return false;
    case Entry::file:
        return true;
    case Entry::folder:
        break;
    }
    const NodeID ownerID = library.getNodeID(owner);
    const NodeID rootID = library.getNodeID(library.rootNode().runtimeID());
    // The catalog file tells whose folder it is, and the first kind found decides. An event
    // catalog with the owner's ID gives false, one with another ID gives true, and a folder
    // without a catalog gives false.
    return runInWorker([&, path = resolveOnDisk(url.toNativePath())] {
        if (auto event = readFolderSummary(path, CatalogKind::event))
            return event->id != ownerID;
        if (auto folder = readFolderSummary(path, CatalogKind::shoeBoxFolder))
            return folder->id != ownerID;
        if (auto root = readFolderSummary(path, CatalogKind::library))
            return root->id != rootID;
        return false;
    });
}

// Only chooses a name and creates nothing, so the caller has to keep the lock on the parent until
// the name is used.
URLNode getAvailablePath(URLLock& lock, URLNode desiredPath, Library& library, bool* nameIsExtended)
{
    lock.ensureWriteLocked(desiredPath.parent());
    const URLNode parent = desiredPath.parent();
    const std::string name = decodePercent(desiredPath.encodedName());
    for (int n = 0;; ++n) {
        const URLNode candidate = withName(parent, numberedFileName(name, n), desiredPath.encodedName());
        if (!isPathTaken(library, candidate)) {
            if (nameIsExtended)
                *nameIsExtended = n != 0;
            return candidate;
        }
    }
}

// Works down from the container one segment at a time, since renaming a folder changes the path of
// everything below it. For "sub/a.jpg" where "sub" is a regular file, "sub (1)" is chosen first
// and "sub (1)/a.jpg" is the result.
URLNode getAvailablePath(URLLock& lock, URLNode desiredPath, RuntimeNodeID owner, bool* nameIsExtended)
{
    lock.ensureWriteLocked(desiredPath.parent());
    const URLNode container = containerURL(owner);
    std::vector<URLNode> segments;
    // Collects the segments from the leaf upwards, which is why the next loop runs in reverse.
    for (URLNode at = desiredPath; at != container; at = at.parent()) {
        if (!at || !at.parent())
            throw std::runtime_error("The path " + desiredPath.toString() + " lies outside its container");
        segments.push_back(at);
    }
    URLNode current = container;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        const bool last = it + 1 == segments.rend();
        const std::string name = decodePercent(it->encodedName());
        URLNode chosen;
        int n = 0;
        for (;; ++n) {
            if (n >= maxNameTries)
                throw std::runtime_error("Could not find a free name after 1000 tries");
            // Only the last segment is a file name, with its number before the extension: "a
            // (1).jpg".
            const std::string candidateName = last ? numberedFileName(name, n) : numberedFolderName(name, n);
            chosen = withName(current, candidateName, it->encodedName());
            if (!isPathTaken(owner, chosen))
                break;
        }
        current = chosen;
        // Overwritten for every segment, so the file name decides: "sub (1)/a.jpg" ends with
        // false.
        if (nameIsExtended)
            *nameIsExtended = n != 0;
    }
    return current;
}

URLNode moveOrCopyFile(URLLock& lock, URLNode source, URLNode target, RuntimeNodeID owner, bool copy)
{
    if (!copy && source == target)
        return target;
    lock.ensureWriteLocked(target.parent());
    // A copy only reads its source, while a move takes it away and needs the write lock.
    copy ? lock.ensureReadLocked(source) : lock.ensureWriteLocked(source);
    // The name is searched anew in each round, because a failed placement means that the last
    // choice no longer holds.
    for (int attempt = 0; attempt < maxNameTries; ++attempt) {
        const URLNode chosen = getAvailablePath(lock, target, owner);
        if (!copy && chosen == source)
            return chosen;
        const bool placed = runInWorker([from = source.toNativePath(), to = chosen.toNativePath(), copy] {
            // A new folder is durable in its parent before the file goes into it.
            createFoldersDurably(to.parent_path());
            return copy ? copyWithoutReplacing(from, to) : moveWithoutReplacing(from, to);
        });
        if (placed) {
            logger.diagnostic(
                "{} file from '{}' to '{}'", copy ? "copied" : "moved", source.toString(), chosen.toString());
            return chosen;
        }
    }
    throw std::runtime_error("Could not find a free name after 1000 tries");
}

void createNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target) { createFolderOf(lock, node, target); }
void createNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target)
{
    createFolderOf(lock, node, target);
}

void moveNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target) { moveFolderOf(lock, node, target); }
void moveNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target)
{
    // A referenced folder stays where it is: moving it throws, whereas the adopting functions just
    // answer false.
    if (node.flags().referenced())
        throw std::logic_error("Attempt to move referenced shoe box folder!");
    moveFolderOf(lock, node, target);
}

bool adoptMovedNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target)
{
    return adoptMovedFolder(lock, node, target, CatalogKind::event);
}
bool adoptMovedNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target)
{
    return !node.flags().referenced() && adoptMovedFolder(lock, node, target, CatalogKind::shoeBoxFolder);
}

bool adoptUnplacedNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target)
{
    return adoptUnplacedFolder(lock, node, target, CatalogKind::event);
}
// The flag is tested first, so for a referenced folder no lock is taken and no disk is read.
bool adoptUnplacedNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target)
{
    return !node.flags().referenced() && adoptUnplacedFolder(lock, node, target, CatalogKind::shoeBoxFolder);
}

} // namespace quillo
