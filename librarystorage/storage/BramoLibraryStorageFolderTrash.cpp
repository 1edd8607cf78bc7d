// The library trash: files moved into ".trash" and back.
#include <sys/stat.h>

#include <stdexcept>

#include "base/storage/NativeFiles.h"
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

} // namespace

void BramoLibraryStorageFolder::moveToLibraryTrash(const std::vector<Node<FileNodeData>>& files)
{
    // Holds nothing, so deleteIntoLibraryTrash takes a lock of its own for each file.
    URLLock none;
    deleteIntoLibraryTrash(none, files);
}

// A locked callerLock is used for all files as it is, so it must cover each file's folder and the
// trash folder. An exception stops the loop: files handled before it stay moved and flagged, and
// the files without a URL are then not yet removed from the library.
void BramoLibraryStorageFolder::deleteIntoLibraryTrash(URLLock& callerLock, const std::vector<Node<FileNodeData>>& files)
{
    if (files.empty())
        return;
    const auto instance = library().rootNode().instance();
    const auto trash = instance ? instance.trashCan() : Node<TrashCanNodeData>();
    const URLNode trashFolder = trash ? getURLNode(trash) : URLNode();
    if (!trashFolder)
        throw std::runtime_error("No URL for library trash");
    // Durable in its parent before a file moves into it.
    runInWorker([path = trashFolder.toNativePath()] { createFoldersDurably(path); });
    std::vector<Node<FileNodeData>> withoutURL;
    for (const auto file : files) {
        const URLNode url = file.tryGetURL();
        if (!url) {
            logger.warn("Node {} ({}) has no URL, just deleting from library.",
                library().getNodeID(file.runtimeID()).toString(), file.path().str());
            withoutURL.push_back(file);
            continue;
        }
        const std::string name = URLPath::parse(file.path().str()).lastName();
        // Named by node ID, so two files called "a.jpg" from different events do not collide in
        // the trash. Only the extension is kept from the old name; the node's path is left alone,
        // and restoreFiles takes the name back from there.
        const URLNode target = trashFolder
            / encodePathSegment(library().getNodeID(file.runtimeID()).toString() + splitName(name).extension);
        URLLock lock = callerLock.locked() ? callerLock : writeLockBoth(url, trashFolder);
        // A file whose bytes are already gone from disk skips the move but still goes into the
        // trash as a node.
        if (entryExists(url)) {
            const bool moved = runInWorker(
                [from = url.toNativePath(), to = target.toNativePath()] { return moveWithoutReplacing(from, to); });
            if (!moved)
                throw std::runtime_error("The library trash already holds " + target.toString());
        }
        // Flagged only now: its URL names the place in the trash where the bytes are.
        trash.files().add(file);
        file.flags().hidden(true);
        file.flags().inTrash(true);
    }
    handleDeletedFiles(withoutURL);
}

// Each file is restored on its own: a failure is noted and the loop goes on. The exception at the
// end carries one line per failed file, so a caller that catches it must expect the other files to
// be back in place. Files not in the trash are skipped.
void BramoLibraryStorageFolder::restoreFiles(const std::vector<Node<FileNodeData>>& files)
{
    const auto instance = library().rootNode().instance();
    const auto trash = instance ? instance.trashCan() : Node<TrashCanNodeData>();
    std::string failures;
    for (const auto file : files) {
        if (!file.flags().inTrash())
            continue;
        try {
            // A trashed event has to come back before its file, because the owner's location is
            // read below and becomes the base of the target.
            if (const auto event = as<EventNodeData>(ownerOf(file)); event && event.flags().inTrash())
                restoreEvent(event, false);
            // Read while the inTrash flag is still set, since the flag decides that the URL points
            // into the trash.
            const URLNode inTrash = file.url();
            const RuntimeNodeID owner = ownerOf(file);
            const URLNode ownerLocation = containerURL(owner);
            const URLPath stored = URLPath::parse(file.path().str());
            URLNode place = ownerLocation / stored;
            // Keeps the subfolders of the stored path and drops a number added by an earlier name
            // clash. With the deduplicated flag set, "x/b (2).jpg" aims at "x/b.jpg" below the
            // owner's folder.
            const URLNode target = place.parent() / encodePathSegment(plainFilename(file, stored.lastName()));
            URLLock lock = writeLockBoth(inTrash, ownerLocation);
            // Stands as the location when the trash holds no bytes for the file; the node is then
            // restored without a move.
            URLNode placed = target;
            if (entryExists(inTrash))
                placed = moveOrCopyFile(lock, inTrash, target, owner, false);
            file.flags().inTrash(false);
            file.flags().hidden(false);
            setLocation(file, placed);
            // Set anew from the outcome: true only if the wanted name was not the one given.
            // plainFilename relies on this to tell an added number from one that belongs to the
            // name.
            file.flags().deduplicatedFilename(placed != target);
            if (trash)
                trash.files().remove(file);
        } catch (const std::exception& error) {
            // The bytes stayed in the trash, and so does the file.
            logger.warn("Failed to move file from trash back to owner folder: {}", error.what());
            logger.debug("Full error: {}", error.what());
            failures += (failures.empty() ? "" : "\n") + std::string(file.path().str()) + ": " + error.what();
        }
    }
    if (!failures.empty())
        throw std::runtime_error(failures);
}

} // namespace quillo
