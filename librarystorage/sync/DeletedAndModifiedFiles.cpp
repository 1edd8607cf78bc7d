#include "librarystorage/sync/DeletedAndModifiedFiles.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/storage/Storage.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/io/FileCopy.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/sync/FileLocks.h"
#include "librarystorage/sync/FilePlaces.h"
#include "librarystorage/sync/FileSyncTexts.h"
#include "librarystorage/sync/LibraryStructureChanges.h"
#include "librarystorage/sync/SidecarCopies.h"

namespace quillo::sync {
namespace {

constexpr LogChannel deletedFilesLog("bramo.library.sync");

enum class DeletionKind { none, foreignTrash, ownerEventTrashed, detached };

bool inOwnTrash(FileNode file)
{
    const auto root = Library::forNode(file.runtimeID()).rootNode();
    const auto instance = root ? root.instance() : Node<InstanceNodeData>();
    const auto trashCan = instance ? instance.trashCan() : Node<TrashCanNodeData>();
    return trashCan && trashCan.files().get().contains(file);
}

DeletionKind classifyDeletion(FileNode file)
{
    if (file.flags().inTrash())
        return inOwnTrash(file) ? DeletionKind::none : DeletionKind::foreignTrash;
    if (const auto event = as<EventNodeData>(ownerID(file)); event && event.flags().inTrash())
        return DeletionKind::ownerEventTrashed;
    if (!ownedByRootNode(file.runtimeID()))
        return DeletionKind::detached;
    return DeletionKind::none;
}

// Where the file's data went; null when nothing lay at its place.
URLNode setAsideFile(BramoLibraryStorageFolder& storage, const OldFileInfo& old, URLNode target)
{
    // Only files of the library's own folders are set aside.
    requireLibraryPlace(storage, old.url);
    URLLock lock = lockForSetAside(old.url, target);
    return moveAside(lock, old.url, target);
}

// The checksum of the bytes at the file's old place; none when nothing lies there.
std::optional<StrongChecksum> bytesAtOldPlace(const OldFileInfo& old)
{
    const StorageNode found = lookupFileNode(old.url.url());
    if (!found || found.isDirectory())
        return std::nullopt;
    return calculateChecksum(old.url.url());
}

// Whether the bytes here are a version of its own: neither the content the
// merge base knew nor the one that replaces them.
bool changedHere(FileNode file, const OldFileInfo& old, const StrongChecksum& here)
{
    return here != old.baseChecksum.value_or(old.checksum) && here != StrongChecksum(file.checksum());
}

// A version made here that the synchronisation replaces goes to
// "remotely-deleted" first, so that both stay.
void setAsideLocalVersion(BramoLibraryStorageFolder& storage, FileNode file, const OldFileInfo& old,
                          const StrongChecksum& here)
{
    const URLNode base = storage.basePath();
    URLNode destination = base / remotelyDeletedFolderName;
    try {
        if (!changedHere(file, old, here))
            return;
        destination = setAsideTarget(base, old.url, old.ownerURL);
        if (const URLNode placed = setAsideFile(storage, old, destination))
            deletedFilesLog.warn("{} changed here and on another device; the version made here was set aside as {}",
                                 plainPath(old.url), plainPath(placed));
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        deletedFilesLog.failure(LogLevel::error,
                                "Failed to set aside the version of " + plainPath(old.url) + " made here as " +
                                    plainPath(destination),
                                e);
    }
}

// The line telling why a file's data left its place and where it went.
void reportSetAside(DeletionKind kind, URLNode from, URLNode placed)
{
    switch (kind) {
    case DeletionKind::foreignTrash:
        deletedFilesLog.info("{} was put into the trash on another device; it was set aside as {}", plainPath(from),
                             plainPath(placed));
        return;
    case DeletionKind::ownerEventTrashed:
        deletedFilesLog.info("The event of {} was put into the trash on another device; the file was set aside as {}",
                             plainPath(from), plainPath(placed));
        return;
    case DeletionKind::detached:
        deletedFilesLog.info("{} was removed from the library on another device; it was set aside as {}",
                             plainPath(from), plainPath(placed));
        return;
    case DeletionKind::none:
        return;
    }
}

// Takes a file whose event went into the trash out of the catalog. Its data
// was set aside; whatever lies at its current URL is not its data and stays.
void dropFromCatalog(BramoLibraryStorageFolder& storage, FileNode file)
{
    const std::vector<FixedBytes<16>> unchecked(1);
    const URLNode url = file.tryGetURL();
    if (!url) {
        storage.deleteFiles({file}, FileDeletionMode::permanent, unchecked);
        return;
    }
    URLLock lock = writeLockURLNodes({url});
    if (lookupStorageNode(url.url())) {
        // Its own data went aside: what lies at its place is not its content.
        file.localFlags().missing(true);
        throw std::runtime_error("Refusing to delete " + url.toString() + ", which another file took meanwhile");
    }
    storage.deleteFiles(lock, {file}, FileDeletionMode::permanent, unchecked);
}

} // namespace

bool ownedByRootNode(RuntimeNodeID node)
{
    // File, folder, shoe box, root: the chain is at most four links long.
    while (node) {
        if (const auto root = as<RootNodeData>(node))
            return root == Library::forNode(node).rootNode();
        if (const auto file = as<FileNodeData>(node))
            node = ownerID(file);
        else if (const auto event = as<EventNodeData>(node))
            node = ownerID(event);
        else if (const auto folder = as<ShoeBoxFolderNodeData>(node))
            node = ownerID(folder);
        else if (const auto shoeBox = as<ShoeBoxNodeData>(node))
            node = ownerID(shoeBox);
        else
            return false;
    }
    return false;
}

void handleDeletedFiles(BramoLibraryStorageFolder& target, const OldFiles& oldFiles,
                        const SyncFileErrorCallback& onFileError)
{
    const URLNode base = target.basePath();
    AutoYielder yielder = autoYielder();
    for (const auto& [file, old] : oldFiles) {
        yielder.checkpoint();
        if (old.url.isNull())
            continue;
        const DeletionKind kind = classifyDeletion(file);
        if (kind == DeletionKind::none)
            continue;
        if (kind != DeletionKind::ownerEventTrashed) {
            if (file.tryGetURL())
                throw std::runtime_error("Owner-less file has URL!?");
            // Without a place here its data is not here, whatever becomes of the bytes.
            file.localFlags().missing(true);
        }
        deletedFilesLog.diagnostic("File URL changed from {} to none", old.url.toString());
        URLNode destination = base / remotelyDeletedFolderName;
        URLNode placed;
        try {
            destination = setAsideTarget(base, old.url, old.ownerURL);
            placed = setAsideFile(target, old, destination);
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& e) {
            deletedFilesLog.failure(LogLevel::error, "Failed to move remotely deleted file to " + destination.toString(),
                                    e);
            if (onFileError)
                onFileError(file,
                            fileStageTextFormatted<"Failed to move remotely deleted file to %s">(
                                std::string(remotelyDeletedFolderName)),
                            e.what());
            continue;
        }
        if (placed) {
            reportSetAside(kind, old.url, placed);
            copySidecarsAside(file, old.url, placed);
        }
        if (kind == DeletionKind::ownerEventTrashed)
            dropFromCatalog(target, file);
    }
}

bool changedElsewhere(FileNode file, const OldFileInfo& old)
{
    return !old.url.isNull() && StrongChecksum(file.checksum()) != old.checksum;
}

void handleModifiedFiles(BramoLibraryStorageFolder& target, const OldFiles& oldFiles, ModifiedFiles& modifiedFiles)
{
    AutoYielder yielder = autoYielder();
    for (const auto& [file, old] : oldFiles) {
        yielder.checkpoint();
        if (!changedElsewhere(file, old))
            continue;
        deletedFilesLog.diagnostic("Remote file has changed: {}", old.url.toString());
        std::optional<StrongChecksum> here;
        try {
            here = bytesAtOldPlace(old);
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& e) {
            deletedFilesLog.failure(LogLevel::error,
                                    "Failed to set aside the version of " + plainPath(old.url) + " made here as " +
                                        plainPath(target.basePath() / remotelyDeletedFolderName),
                                    e);
        }
        // A merge that went back to a version this device holds finds its bytes in place:
        // no device would offer them while it waits for them.
        if (here && *here == StrongChecksum(file.checksum()) && !file.localFlags().jitCache()) {
            markContentInPlace(file);
            continue;
        }
        markAwaitingContent(file);
        modifiedFiles.insert(file);
        if (here)
            setAsideLocalVersion(target, file, old, *here);
    }
}

} // namespace quillo::sync
