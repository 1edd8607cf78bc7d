#include "librarystorage/sync/LibraryStructureChanges.h"

#include <exception>
#include <string>
#include <vector>

#include "base/storage/Storage.h"
#include "base/translation/TranslationSettings.h"
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/io/FileCopy.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/sync/FolderMoves.h"
#include "librarystorage/sync/HeldFilePlaces.h"
#include "librarystorage/sync/JoinedFolderPlaces.h"
#include "librarystorage/sync/StructurePlaces.h"

namespace quillo::sync {

namespace {

constexpr LogChannel structureLog("bramo.library.sync");

// The old places of the files during the moves: each place noted before
// the update, followed through the folders the organiser moved since; a
// file found in the way of another is moved aside, and its own move then
// starts from there. Which files held a place is indexed when something is
// first moved aside.
class OldPlaces {
public:
    OldPlaces(const OldFiles& oldFiles, const FolderMoves& folderMoves)
        : m_oldFiles(oldFiles), m_folderMoves(folderMoves)
    {
    }

    URLNode of(FileNode file, const OldFileInfo& info) const
    {
        const auto moved = m_movedAside.find(file);
        return moved == m_movedAside.end() ? m_folderMoves.follow(info.url) : moved->second;
    }

    // What was at `from` now lies at `to`.
    void movedAside(URLNode from, URLNode to)
    {
        indexHolders();
        const auto holders = m_holders.find(from);
        if (holders == m_holders.end())
            return;
        std::vector<FileNode> files = std::move(holders->second);
        m_holders.erase(holders);
        for (const FileNode file : files)
            m_movedAside[file] = to;
        auto& at = m_holders[to];
        at.insert(at.end(), files.begin(), files.end());
    }

private:
    void indexHolders()
    {
        if (m_indexed)
            return;
        m_indexed = true;
        for (const auto& [file, info] : m_oldFiles)
            if (info.url)
                m_holders[m_folderMoves.follow(info.url)].push_back(file);
    }

    const OldFiles& m_oldFiles;
    const FolderMoves& m_folderMoves;
    bool m_indexed = false;
    std::unordered_map<URLNode, std::vector<FileNode>> m_holders;
    std::unordered_map<FileNode, URLNode> m_movedAside;
};

void reportMoveFailure(const SyncFileErrorCallback& onFileError, FileNode file, URLNode target,
                       const std::string& detail)
{
    structureLog.error("Failed to move remotely moved file to {}", target.toString());
    if (onFileError)
        onFileError(file,
                    Translation::translateFormatted<"Failed to move file to %s", "bramo.library.sync">(
                        target.toString()),
                    detail);
}

// A file whose bytes are not at its old place may lie at its new one
// already; else the catalog must not list it as present.
void markMissingUnlessInPlace(FileNode file, URLNode newURL, const StrongChecksum& oldChecksum)
{
    if (file.localFlags().missing())
        return;
    if (isRegularFile(newURL)) {
        const StrongChecksum there = calculateChecksum(newURL.url());
        if (there == file.checksum() || there == oldChecksum)
            return;
    }
    structureLog.warn("{} is not where it was nor at {}: it is marked missing", file.path().view(),
                      newURL.toString());
    file.localFlags().missing(true);
}

// The file's place in the catalog; for bytes held here whose container has
// no folder here, one made for it, and where none can be, the bytes are set
// aside. Null when the file is not to be moved.
URLNode placeOfHeldBytes(BramoLibraryStorageFolder& target, FileNode file, URLNode oldURL, const OldFileInfo& info,
                         const SyncFileErrorCallback& onFileError)
{
    if (const URLNode url = file.tryGetURL())
        return url;
    if (info.missing || !isRegularFile(oldURL))
        return {};
    try {
        if (const URLNode url = placeForHeldFile(target, file))
            return url;
        setAsideUnplacedBytes(target, file, oldURL, info.ownerURL);
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& error) {
        structureLog.failure(LogLevel::error, "Failed to find a place for " + oldURL.toString(), error);
        if (onFileError)
            onFileError(file,
                        Translation::translateFormatted<"Failed to move file to %s", "bramo.library.sync">(
                            std::string(file.path().view())),
                        error.what());
    }
    return {};
}

void moveRemotelyMovedFile(BramoLibraryStorageFolder& target, FileNode file, URLNode oldURL, const OldFileInfo& info,
                           const StructurePlaces& places, OldPlaces& oldPlaces,
                           const SyncFileErrorCallback& onFileError)
{
    if (!oldURL || file.flags().inTrash())
        return;
    const StrongChecksum& oldChecksum = info.checksum;
    const URLNode newURL = placeOfHeldBytes(target, file, oldURL, info, onFileError);
    if (!newURL || newURL == oldURL)
        return;
    if (!places.contains(newURL) || !places.contains(oldURL)) {
        reportMoveFailure(onFileError, file, newURL,
                          "The move from " + oldURL.toString() + " leaves the library folder and its referenced folders.");
        return;
    }
    if (!isRegularFile(oldURL)) {
        structureLog.diagnostic("Skipping moving remotely moved file {}, as it does not exist", oldURL.toString());
        markMissingUnlessInPlace(file, newURL, oldChecksum);
        return;
    }
    structureLog.diagnostic("File URL changed from {} to {}", oldURL.toString(), newURL.toString());
    try {
        URLLock lock = writeLockBoth(newURL.parent(), oldURL.parent());
        createDirectory(newURL.parent().url(), true);
        if (entryExists(newURL)) {
            const URLNode aside = getUnusedURL(newURL);
            moveFileLocked(lock, newURL, aside, true);
            oldPlaces.movedAside(newURL, aside);
        }
        moveFileLocked(lock, oldURL, newURL, true);
        // Its own bytes, present before the update: a pass that marked the
        // files of a container without a folder missing did not know them.
        if (!info.missing && file.localFlags().missing() && StrongChecksum(file.checksum()) == oldChecksum)
            file.localFlags().missing(false);
    } catch (const std::exception& error) {
        reportMoveFailure(onFileError, file, newURL, error.what());
        // Its bytes stay at the old place, which the catalog no longer names.
        if (!file.localFlags().missing() && !entryExists(newURL))
            file.localFlags().missing(true);
    }
}

} // namespace

void handleChangedLibraryStructure(BramoLibraryStorageFolder& target, const OldFiles& oldFiles,
                                   const OldEvents& oldEvents, const OldShoeBoxFolders& oldShoeBoxFolders,
                                   const SyncFileErrorCallback& onFileError)
{
    // The merge hands the places on before its save; a catalog an earlier build saved may still owe them.
    handOnJoinedShoeBoxPlaces(target.library());
    updateLocalStorageFlags(target);
    FolderMoves folderMoves(target.library());
    target.organize(false);
    folderMoves.notePass(target.library());

    if (!oldFiles.empty()) {
        const StructurePlaces places(target);
        OldPlaces oldPlaces(oldFiles, folderMoves);
        AutoYielder yielder = autoYielder();
        for (const auto& [file, info] : oldFiles) {
            moveRemotelyMovedFile(target, file, oldPlaces.of(file, info), info, places, oldPlaces, onFileError);
            yielder.checkpoint();
        }
    }

    const auto root = target.library().rootNode();
    OldEvents deletedEvents = oldEvents;
    root.events().get().forEach([&](Node<EventNodeData> event) {
        if (!event.flags().inTrash())
            deletedEvents.erase(event);
    });
    for (const auto& [event, formerURL] : deletedEvents) {
        target.clearDeletedEventFolder(event, formerURL);
        event.localPath(NodePath());
    }

    OldShoeBoxFolders deletedFolders = oldShoeBoxFolders;
    if (const auto box = root.shoeBox())
        box.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) { deletedFolders.erase(folder); });
    for (const auto& [folder, formerURL] : deletedFolders) {
        target.clearDeletedShoeBoxFolder(folder, formerURL);
        folder.localPath(NodePath());
    }

    target.organize(false);
    target.save();
}

FileList allFileHandles(Library& library)
{
    FileList files;
    for (const FileNode file : allFiles(library))
        files.push_back(file);
    return files;
}

FileList missingFiles(Library& library, const OldFiles& oldFiles)
{
    FileList files;
    AutoYielder yielder = autoYielder();
    for (const FileNode file : allFileHandles(library)) {
        yielder.checkpoint();
        if (file.localFlags().jitCache())
            continue;
        const auto old = oldFiles.find(file);
        if (file.localFlags().missing() || file.flags().inTrash() || old == oldFiles.end() || !old->second.url)
            files.push_back(file);
    }
    return files;
}

URLNode getUnusedURL(URLNode node)
{
    if (!entryExists(node))
        return node;
    const std::string name = decodePercent(node.encodedName());
    for (int counter = 1;; ++counter) {
        const URLNode sibling = node.parent() / encodePathSegment(numberedFileName(name, counter));
        if (!entryExists(sibling))
            return sibling;
    }
}

} // namespace quillo::sync
