/*
 * Handles a second copy of an event or shoe-box folder in two ways: it is kept as a container of
 * its own, or merged back into the original. Keeping clones the catalog data and the file nodes
 * and writes a catalog file at the new place. Merging compares the clone's files on disk with the
 * original's, moves over what is new and gets rid of the rest with the clone. When only a folder
 * location is known, a duplicate is made first, so that the merge has nodes to work on.
 */
#include "librarystorage/changes/ContainerDuplicates.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/NodeReferences.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.changeregulator");

template <class T>
Node<T> duplicateContainer(ResolutionStorage& storage, Node<T> original, URLNode location)
{
    Library& library = storage.library();
    if (const RuntimeNodeID occupant = library.getNodeByURL(location)) {
        // Asking twice for the same location returns the node made the first time. A node of
        // another type there is an error, since its place must not be taken over.
        if (occupant.type() == nodeTypeIndex<T>)
            return Node<T>(occupant);
        throw std::runtime_error("Path for duplicate node is already occupied by another node: " +
                                 location.toString());
    }
    if (original.tryGetURL() && original.tryGetURL().toString() == location.toString())
        throw std::invalid_argument("A container cannot be a duplicate of itself");

    T data = library.getData<T>(original.runtimeID());
    // The cloned data still names the original's files and path. Both are emptied, as the copy
    // gets its own file nodes and its own location below.
    data.files = {};
    data.localPath = NodePath();
    const auto copy = library.create(std::move(data));
    // A copy outside the library's base path is marked as referenced. Events keep that mark in
    // their local flags, shoe-box folders in their shared ones, hence the two branches.
    const bool outside = !storage.basePath().isAncestorOf(location);
    if constexpr (std::is_same_v<T, EventNodeData>) {
        if (outside)
            copy.localFlags().referenced(true);
    } else if (outside) {
        copy.flags().referenced(true);
    }
    for (const auto file : filesOf(original)) {
        // An absolute path does not depend on the container's folder, so the copied folder holds
        // no second file for it.
        if (file.path().absolute())
            continue;
        const auto duplicate = library.create(library.getData<FileNodeData>(file.runtimeID()));
        copy.files().add(duplicate);
        duplicateAssociativeReferencesTo(library, file, duplicate);
    }
    if constexpr (std::is_same_v<T, EventNodeData>)
        library.rootNode().events().add(copy);
    else
        library.rootNode().shoeBox().folders().add(copy);
    // Location and files must be in place before the catalog file is stored, as it is written from
    // this node.
    setLocation(copy, location);
    storage.storeCatalogFile(copy);
    logger.diagnostic("Kept duplicate {} at {} as {} (referenced={})", NodeTypeTraits<T>::kind, location.toString(),
                      library.getNodeID(copy.runtimeID()).toString(), outside);
    return copy;
}

struct MergePlan {
    std::vector<Node<FileNodeData>> toMove;
    std::vector<Node<FileNodeData>> toDrop;
};

// Sorts the clone's files: new to the original, or dropped (no file on
// disk, or the original has it; a missing original gets the copy's bytes).
template <class T>
MergePlan planMerge(Node<T> original, Node<T> clone)
{
    // More than planning happens here: a file missing from the original is restored from the
    // clone's bytes during the loop.
    MergePlan plan;
    const auto originals = filesOf(original);
    for (const auto file : filesOf(clone)) {
        const URLNode url = file.tryGetURL();
        if (!url || !isRegularFile(url)) {
            plan.toDrop.push_back(file);
            continue;
        }
        // Computed from the bytes on disk, because a duplicated node carries the original's stored
        // checksum and would match even if the copy had been edited.
        const auto checksum = calculateChecksum(url.url(), IOPriority{0});
        Node<FileNodeData> known;
        // An empty checksum proves nothing, so such a file counts as new and is moved, not
        // dropped.
        if (checksum != decltype(checksum){}) {
            // Path and content must both agree. The same bytes under another name, say "b.jpg"
            // beside "a.jpg", count as new and are moved.
            for (const auto candidate : originals)
                if (candidate.path() == file.path() && candidate.checksum() == checksum) {
                    known = candidate;
                    break;
                }
        }
        if (!known) {
            plan.toMove.push_back(file);
            continue;
        }
        const URLNode place = known.tryGetURL();
        // The original knows the file but its place on disk is empty, so the clone's bytes fill
        // the gap. If another file gets there first, the move returns false and the known node is
        // left unmarked.
        if (place && !entryExists(place)) {
            URLLock lock = writeLockBoth(original.tryGetURL(), clone.tryGetURL());
            const auto from = url.toNativePath();
            const auto to = place.toNativePath();
            const bool moved = runInWorker([&] {
                createFoldersDurably(to.parent_path());
                return moveWithoutReplacing(from, to);
            });
            if (moved)
                markContentInPlace(known);
        }
        // Dropped whether or not its bytes were moved; the shoe-box merge later trashes only what
        // still exists on disk.
        plan.toDrop.push_back(file);
    }
    return plan;
}

template <class T>
void checkMergeable(Node<T> original, Node<T> clone)
{
    // Merging into itself would delete the only copy. The locations are compared too, since two
    // nodes can name one folder; an original without a location is compared by node alone.
    if (original == clone || (original.tryGetURL() && original.tryGetURL() == clone.tryGetURL()))
        throw std::invalid_argument("A container cannot be merged back into itself");
    Library& library = Library::forNode(original.runtimeID());
    logger.diagnostic("Merging back {} {} into {}...", NodeTypeTraits<T>::kind,
                      library.getNodeID(clone.runtimeID()).toString(),
                      library.getNodeID(original.runtimeID()).toString());
}

// Empty folders of the tree go, deepest first; anything still holding an
// entry stays.
void removeEmptyFolders(const std::filesystem::path& root)
{
    // The walk lists a folder before its subfolders, as in Trip, Trip/a, Trip/a/b. Read backwards,
    // b goes first and a can then be empty in its turn.
    std::vector<std::filesystem::path> folders{root};
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path());
    // rmdir refuses a folder that is not empty, so its failure is the check itself and the result
    // is not looked at.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        ::rmdir(folder->c_str());
}

} // namespace

Node<EventNodeData> keepAsDuplicate(ResolutionStorage& storage, Node<EventNodeData> original, URLNode location)
{
    return duplicateContainer(storage, original, location);
}

Node<ShoeBoxFolderNodeData> keepAsDuplicate(ResolutionStorage& storage, Node<ShoeBoxFolderNodeData> original,
                                            URLNode location)
{
    return duplicateContainer(storage, original, location);
}

void mergeBack(ResolutionStorage& storage, Node<EventNodeData> original, Node<EventNodeData> clone)
{
    checkMergeable(original, clone);
    const MergePlan plan = planMerge(original, clone);
    // The move comes before the deletion, so that the new files belong to the original when the
    // clone goes.
    if (!plan.toMove.empty())
        storage.moveTo(plan.toMove, original);
    storage.deleteEvent(clone);
}

void mergeBack(ResolutionStorage& storage, Node<ShoeBoxFolderNodeData> original, Node<ShoeBoxFolderNodeData> clone)
{
    checkMergeable(original, clone);
    Library& library = storage.library();
    // Taken now because the clone's node is removed from the catalog before its folder is cleaned
    // up.
    const URLNode folder = clone.tryGetURL();
    const MergePlan plan = planMerge(original, clone);
    if (!plan.toMove.empty())
        storage.moveTo(plan.toMove, original);
    // What goes to the trash is listed before the nodes lose their places.
    std::vector<URLNode> trashed;
    for (const auto file : plan.toDrop)
        if (const URLNode url = file.tryGetURL(); url && entryExists(url))
            trashed.push_back(url);
    // The folder's own catalog file belongs to no file node. Left behind, it would keep the folder
    // from being empty and so from being removed.
    if (folder)
        if (const URLNode catalog = existsAnyFile(folder, shoeBoxFolderFilename, shoeBoxFolderLegacyFilenames))
            trashed.push_back(catalog);
    // File nodes lose their references first, then the clone leaves the library, and only then
    // does anything go to the trash.
    removeAllReferencesTo(library, plan.toDrop);
    library.rootNode().shoeBox().folders().remove(clone);
    for (const URLNode item : trashed)
        storage.moveToUserTrash(item);
    if (folder) {
        const auto path = folder.toNativePath();
        runInWorker([&] { removeEmptyFolders(path); });
    }
}

void mergeBack(ResolutionStorage& storage, Node<ShoeBoxFolderNodeData> original, URLNode location)
{
    // If the location is the original's own, keepAsDuplicate returns the original itself and
    // checkMergeable then throws.
    mergeBack(storage, original, keepAsDuplicate(storage, original, location));
}

} // namespace quillo
