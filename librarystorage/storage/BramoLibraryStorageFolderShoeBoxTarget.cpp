// The shoe-box folder a file of a given capture date belongs in.
#include <filesystem>

#include "base/storage/NativeFiles.h"
#include "core/Assert.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/import/ShoeBoxTarget.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/LocationPatterns.h"

namespace quillo {
namespace {

// Takes the first folder in list order whose stored path equals the given one, compared as plain
// text. With withURL set, a folder that has no URL is passed over. The result is a null node when
// nothing matches.
Node<ShoeBoxFolderNodeData> folderAt(Node<RootNodeData> root, std::string_view path, bool withURL)
{
    Node<ShoeBoxFolderNodeData> found;
    root.shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
        if (!found && folder.path().str() == path && (!withURL || folder.tryGetURL()))
            found = folder;
    });
    return found;
}

void createFolder(URLNode url)
{
    runInWorker([path = url.toNativePath()] { createFoldersDurably(path); });
}

} // namespace

Node<ShoeBoxFolderNodeData> BramoLibraryStorageFolder::getShoeBoxTargetFolder(
    const Metadata& metadata, bool enforceAvailability)
{
    Library& lib = library();
    const auto root = lib.rootNode();
    // The same text serves twice: as the key by which folderAt finds the folder in the library,
    // and, parsed as a URL path, as the wanted place below m_basePath.
    const std::string rel
        = getShoeBoxMediaLocation(civilCaptureTime(metadata.captureTime), root.shoeBoxLocationPattern().str());
    const URLNode target = m_basePath / URLPath::parse(rel);
    // First look without a lock, so a folder that already has a URL costs no locking at all.
    Node<ShoeBoxFolderNodeData> folder = folderAt(root, rel, true);
    if (!folder) {
        URLLock lock = writeLockURLNodes({target.parent()});
        // Looked up again, since the folder may have been added while this call waited for the
        // lock. This time a folder without a URL counts too; otherwise a second node with the same
        // path would be created.
        folder = folderAt(root, rel, false);
        if (folder) {
            if (!folder.tryGetURL() && enforceAvailability) {
                // The free path may differ from the target when that name is taken. Only the
                // location takes the new name; the node's path stays rel, so later lookups still
                // find it.
                const URLNode free = getAvailablePath(lock, target, lib);
                createFolder(free);
                setLocation(folder, free);
                folder.runtimeFlags().dirty(true);
            }
        } else {
            const URLNode free = getAvailablePath(lock, target, lib);
            if (enforceAvailability)
                createFolder(free);
            ShoeBoxFolderNodeData data;
            data.path = NodePath(Text(rel));
            // Without enforceAvailability nothing is created on disk, and the node is marked
            // missing instead.
            data.localFlags.set(LocalShoeBoxFolderFlag::missing, !enforceAvailability);
            data.runtimeFlags.set(RuntimeShoeBoxFolderFlag::dirty, true);
            folder = lib.create(std::move(data), NodeID::generate());
            root.shoeBox().folders().add(folder);
            setLocation(folder, free);
        }
    }
    QUILLO_ASSERT(!enforceAvailability || folder.tryGetURL(), "A shoe-box folder made available has no folder.");
    // The dirty flag is cleared only after a successful store, so a folder whose file could not be
    // written is tried again by the next call that returns it.
    if (folder.runtimeFlags().dirty() && folder.tryGetURL()) {
        folder.lockCounter(folder.lockCounter() + 1);
        if (storeShoeBoxFolderFile(folder))
            folder.runtimeFlags().dirty(false);
        folder.lockCounter(folder.lockCounter() - 1);
    }
    return folder;
}

} // namespace quillo
