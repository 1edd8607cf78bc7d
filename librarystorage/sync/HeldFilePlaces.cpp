/*
 * Finds a catalog place for held bytes of a file that has none here, or moves them aside. The
 * first step may give the file's container a folder; the second works on the disk under a lock.
 */
#include "librarystorage/sync/HeldFilePlaces.h"

#include "core/log/Log.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/DeletedAndModifiedFiles.h"
#include "librarystorage/sync/FilePlaces.h"
#include "librarystorage/sync/SetAside.h"

namespace quillo::sync {

namespace {

constexpr LogChannel heldLog("bramo.library.sync");

} // namespace

URLNode placeForHeldFile(BramoLibraryStorageFolder& storage, FileNode file)
{
    if (const URLNode url = file.tryGetURL())
        return url;
    // Turned away before any folder is made, so that no container gets one for a file that may not
    // use it.
    if (file.flags().inTrash() || !ownedByRootNode(file.runtimeID()))
        return {};
    const RuntimeNodeID owner = storage.library().getOwner(file).runtimeID();
    bool placed = false;
    if (const auto event = as<EventNodeData>(owner))
        placed = storage.placeContainerFolder(event);
    else if (const auto folder = as<ShoeBoxFolderNodeData>(owner))
        placed = storage.placeContainerFolder(folder);
    // Asked for again, because the container's new folder is what can give the file a URL.
    return placed ? file.tryGetURL() : URLNode();
}

URLNode setAsideUnplacedBytes(BramoLibraryStorageFolder& storage, FileNode file, URLNode held, URLNode heldOwner)
{
    // Checked before anything is locked or moved: a throw here leaves the bytes where they are.
    requireLibraryPlace(storage, held);
    const URLNode target = setAsideTarget(storage.basePath(), held, heldOwner);
    URLLock lock = lockForSetAside(held, target);
    const URLNode placed = moveAside(lock, held, target);
    if (placed)
        heldLog.info("{} has no place on this device since another device's change; its bytes at {} were set aside "
                     "as {}",
                     file.path().view(), plainPath(held), plainPath(placed));
    return placed;
}

} // namespace quillo::sync
