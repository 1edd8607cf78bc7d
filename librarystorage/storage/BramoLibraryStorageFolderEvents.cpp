// Creating, deleting and restoring events.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FolderCleanup.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/LocationPatterns.h"
#include "librarystorage/storage/UserTrash.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Creates events with their folders, deletes them in one of three modes, and brings them back from
// the library trash. Deletion hides the event first, then deals with its files and folder on disk,
// and finally updates the catalog; an exception takes back the hiding. Two folder walkers do the
// disk work, one deleting and one moving to the user's trash, and both leave entries they do not
// recognize in place. Before the deleting one runs, the folder's catalog file must carry the
// container's own id.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

DateTime localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // std::tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 is January
    // 2000.
    return DateTime{static_cast<std::int16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
        static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_hour),
        static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_sec)};
}

// The files of the event or shoe-box folder that are not in the trash.
std::vector<Node<FileNodeData>> ownFiles(RuntimeNodeID container)
{
    std::vector<Node<FileNodeData>> files;
    for (const auto file : filesOf(container))
        if (!file.flags().inTrash())
            files.push_back(file);
    return files;
}

// A test for entries of the event folder: whether one is a place of the files.
auto placeOfAny(const std::vector<Node<FileNodeData>>& files)
{
    // The paths are gathered up front and owned by the returned test, so it can run in a worker
    // without touching the nodes. Files without a URL match nothing, and paths are compared
    // exactly.
    std::vector<fs::path> places;
    for (const auto file : files)
        if (const URLNode url = file.tryGetURL())
            places.push_back(url.toNativePath());
    return [places = std::move(places)](const fs::path& entry) {
        return std::find(places.begin(), places.end(), entry) != places.end();
    };
}

bool isCatalogFileName(const std::string& name)
{
    return name == "Quillo Event File.quillonode" || name == "event.sdl"
        || name == "Quillo Individual Photos File.quillonode" || name == "shoebox.sdl";
}

// Removes what of a deleted container's folder tree belongs to it: its
// files and catalog files are deleted, hidden entries go to the user's
// trash, anything else stays with the folders that hold it. No link is followed.
void safeRemoveContainerFolder(const fs::path& root, const std::function<bool(const fs::path&)>& belongs)
{
    // Depth first, with each folder met twice: once to handle its entries, and again, when the
    // flag is set and its subfolders are done, to remove it. For root/a/b the removals run b, a,
    // root.
    std::vector<std::pair<fs::path, bool>> stack{{root, false}};
    while (!stack.empty()) {
        // Copies on purpose: emplace_back below may reallocate the stack, and the folder is still
        // needed after pop_back.
        auto [folder, visited] = stack.back();
        if (!visited) {
            stack.back().second = true;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                const fs::path path = entry.path();
                const std::string name = path.filename().string();
                try {
                    // is_directory() follows links, so the second test keeps a linked folder from
                    // being entered. Such a link is then judged like a file, and removing it
                    // leaves its target alone.
                    if (entry.is_directory() && !entry.is_symlink()) {
                        if (name.starts_with("."))
                            moveToUserTrash(path);
                        else
                            stack.emplace_back(path, false);
                    } else if (isCatalogFileName(name) || belongs(path)) {
                        // Tested before the hidden names, so one of the container's own files that
                        // starts with a dot is deleted here, not moved to the trash.
                        fs::remove(path);
                    } else if (name.starts_with(".") || name.ends_with(".tmp")) {
                        moveToUserTrash(path);
                    }
                } catch (const std::exception& failure) {
                    // One entry that fails does not stop the walk; it simply keeps its folder from
                    // being empty.
                    logger.debug("Could not delete '{}': {}", path.string(), failure.what());
                }
            }
            continue;
        }
        stack.pop_back();
        // rmdir removes only empty folders, and this is what keeps a folder with foreign files.
        // Not empty and already gone are therefore expected results and not logged.
        if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
            logger.debug("Could not delete directory '{}': {}", folder.string(), std::strerror(errno));
    }
}

// Moves a deleted container's folder to the user's trash when everything in
// it may go (its files, catalog files, hidden entries); otherwise only the
// entries that may go, keeping the folders that hold anything else. No
// link is followed.
void safeMoveContainerFolderToTrash(const fs::path& root, const std::function<bool(const fs::path&)>& belongs)
{
    // The whole tree is looked at before anything moves, because a single foreign entry decides
    // whether the root can go as one piece.
    std::vector<fs::path> mayGo;
    bool keepsSomething = false;
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const fs::path path = entry.path();
            const std::string name = path.filename().string();
            // Comes before the folder test, so a hidden folder is taken whole, without a look at
            // what is inside.
            if (name.starts_with(".") || isCatalogFileName(name) || belongs(path))
                mayGo.push_back(path);
            else if (entry.is_directory() && !entry.is_symlink())
                folders.push_back(path);
            else
                keepsSomething = true;
        }
        // A folder that cannot be read may hold anything, so it counts as holding something to
        // keep.
        if (error)
            keepsSomething = true;
    }
    try {
        if (!keepsSomething) {
            moveToUserTrash(root);
            return;
        }
    } catch (const std::exception& failure) {
        // Falls through to the loop below, which tries the entries one by one.
        logger.debug("Could not move '{}' to the trash: {}", root.string(), failure.what());
    }
    for (const fs::path& path : mayGo) {
        try {
            moveToUserTrash(path);
        } catch (const std::exception& failure) {
            logger.debug("Could not move '{}' to the trash: {}", path.string(), failure.what());
        }
    }
}

std::string_view modeName(FileDeletionMode mode)
{
    switch (mode) {
    case FileDeletionMode::libraryTrash: return "libraryTrash";
    case FileDeletionMode::systemTrash: return "systemTrash";
    case FileDeletionMode::permanent: return "permanent";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new mode is not handled.
    return "unknown";
}

} // namespace

Node<EventNodeData> BramoLibraryStorageFolder::createEvent(std::string_view caption)
{
    EventNodeData data;
    data.caption = Text(std::string(caption));
    data.keyTime = localNow();
    // The node has to exist first, since the folder's location is worked out from it.
    const auto event = library().create(std::move(data), NodeID::generate());
    const URLNode folder
        = m_basePath / URLPath::parse(getEventLocation(event, library().rootNode().eventLocationPattern().str()));
    // The new folder is an entry of its parent, so the parent is what gets locked.
    URLLock lock = writeLockURLNodes({folder.parent()});
    library().rootNode().events().add(event);
    createNodeFolder(lock, event, folder);
    storeEventFile(event, lock);
    return event;
}

// Here the caller picks the folder: it is set as the event's location instead of being derived
// from the pattern, and the lock is on the folder itself.
Node<EventNodeData> BramoLibraryStorageFolder::createEvent(std::string_view caption, URLNode destinationFolder)
{
    EventNodeData data;
    data.caption = Text(std::string(caption));
    data.keyTime = localNow();
    const auto event = library().create(std::move(data), NodeID::generate());
    URLLock lock = writeLockURLNodes({destinationFolder});
    library().rootNode().events().add(event);
    setLocation(event, destinationFolder);
    storeEventFile(event, lock);
    return event;
}

void BramoLibraryStorageFolder::clearDeletedEventFolder(Node<EventNodeData> event, URLNode folder)
{
    clearDeletedContainerFolder(event.runtimeID(), folder);
}

void BramoLibraryStorageFolder::clearDeletedShoeBoxFolder(Node<ShoeBoxFolderNodeData> shoeBoxFolder, URLNode folder)
{
    clearDeletedContainerFolder(shoeBoxFolder.runtimeID(), folder);
}

// Shared by events and shoe-box folders. Ids and file places are read from the library before the
// worker starts, so the worker deals only with the disk.
void BramoLibraryStorageFolder::clearDeletedContainerFolder(RuntimeNodeID container, URLNode folder)
{
    const bool event = container.type() == nodeTypeIndex<EventNodeData>;
    const NodeID id = library().getNodeID(container);
    const fs::path path = folder.toNativePath();
    const auto belongs = placeOfAny(ownFiles(container));
    runInWorker([&] {
        const auto summary = readFolderSummary(path, event ? CatalogKind::event : CatalogKind::shoeBoxFolder);
        // Another container's folder may lie at this path by now. Unless the id in the catalog
        // file matches, nothing is removed, and the caller gets only a log entry, no exception.
        if (!summary || summary->id != id) {
            logger.warn("Failed to determine folder characteristic for deleted {}, not attempting to delete {} "
                        "catalog files", event ? "event" : "shoe box folder", event ? "event" : "shoe box folder");
            return;
        }
        safeRemoveContainerFolder(path, belongs);
    });
}

void BramoLibraryStorageFolder::deleteEventToLibraryTrash(Node<EventNodeData> event)
{
    URLLock none;
    deleteEvent(none, event, FileDeletionMode::libraryTrash);
}

void BramoLibraryStorageFolder::deleteEvent(Node<EventNodeData> event, FileDeletionMode mode)
{
    URLLock none;
    deleteEvent(none, event, mode);
}

// Does nothing for an event already in the trash. The caller's lock is used only by the modes that
// bypass the library trash, and it may be unlocked.
void BramoLibraryStorageFolder::deleteEvent(URLLock& eventLock, Node<EventNodeData> event, FileDeletionMode mode)
{
    if (event.flags().inTrash())
        return;
    logger.diagnostic("Deleting event {} ({}) with mode {}...", library().getNodeID(event.runtimeID()).toString(),
        event.caption().str(), modeName(mode));
    // Remembered for the rollback, so that an event hidden before the call stays hidden if
    // deletion fails.
    const bool wasHidden = event.flags().hidden();
    event.flags().hidden(true);
    try {
        const URLNode url = event.tryGetURL();
        const std::vector<Node<FileNodeData>> files = ownFiles(event.runtimeID());
        // With no folder, or with no files to keep, the library trash has nothing to hold. An
        // empty event deleted with libraryTrash thus takes the other branch and leaves the catalog
        // altogether. The test counts files already in the trash, while the list above leaves them
        // out.
        if (!url || (mode == FileDeletionMode::libraryTrash && event.files().get().empty()))
            mode = FileDeletionMode::permanent;
        if (mode == FileDeletionMode::libraryTrash) {
            std::vector<FixedBytes<16>> checksums;
            for (const auto file : files) {
                try {
                    checksums.push_back(determineWeakChecksum(file));
                } catch (const std::exception& error) {
                    const URLNode fileURL = file.tryGetURL();
                    logger.diagnostic("Failed to determine weak checksum for file to be deleted ({}): {}",
                        fileURL ? fileURL.toString() : std::string(), error.what());
                    // A placeholder keeps the list as long as the files, which deleteFiles insists
                    // on.
                    checksums.emplace_back();
                }
            }
            URLLock none;
            deleteFiles(none, files, FileDeletionMode::libraryTrash, checksums);
            // Must follow deleteFiles: clearing deletes for good whatever files of the event are
            // not yet in the trash.
            clearDeletedEventFolder(event, url);
            event.flags().inTrash(true);
            event.flags().hidden(true);
        } else {
            URLLock lock;
            if (eventLock.locked()) {
                // The caller's lock may cover other places, so it is made to include this folder
                // before being used.
                if (url)
                    eventLock.ensureWriteLocked(url);
                lock = eventLock;
            } else if (url) {
                lock = writeLockURLNodes({url});
            }
            if (url && entryExists(url)) {
                // Built while the files are still in the catalog; handleDeletedFiles takes them
                // out further down.
                const auto belongs = placeOfAny(files);
                // Only this mode deletes the event's files outright. What is left of the folder
                // then goes through the trash step below, which in systemTrash mode handles
                // everything.
                if (mode == FileDeletionMode::permanent)
                    clearDeletedEventFolder(event, url);
                runInWorker([&] {
                    const fs::path path = url.toNativePath();
                    struct stat info {};
                    // lstat does not follow links, so a link in place of the folder is left alone,
                    // as is a folder that the clearing has already removed.
                    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                        safeMoveContainerFolderToTrash(path, belongs);
                });
            }
            handleDeletedFiles(files);
            // Files that were in the trash before are not in the list just handled and still
            // belong to the event. It then stays as their owner, marked as trashed, instead of
            // being removed.
            if (event.files().get().empty()) {
                library().rootNode().pinnedEvents().remove(event);
                library().rootNode().events().remove(event);
            } else {
                event.flags().inTrash(true);
                event.flags().hidden(true);
            }
        }
        // Applies only to folders below the base path. The event is already deleted at this point,
        // so a failed cleanup is logged and not thrown.
        if (url && m_basePath.isAncestorOf(url.parent())) {
            try {
                cleanupIntermediateFolders(m_basePath, url.parent());
            } catch (const std::exception& error) {
                logger.warn("Failed to clean up intermediate folder '{}': {}", url.parent().toString(), error.what());
            }
        }
        event.localPath(NodePath());
    } catch (...) {
        // Only the hiding is taken back; changes already made on disk remain.
        if (!wasHidden)
            event.flags().hidden(false);
        throw;
    }
}

// Acts only on events in the trash. The flags are cleared and the event organized before its files
// are restored, so the files return to an event that is in use again. Without restoreTheFiles they
// stay in the trash.
void BramoLibraryStorageFolder::restoreEvent(Node<EventNodeData> event, bool restoreTheFiles)
{
    if (!event.flags().inTrash())
        return;
    event.flags().inTrash(false);
    event.flags().hidden(false);
    bool changed = false;
    organizeEvent(event, changed);
    if (restoreTheFiles) {
        // Collected first, so that restoring cannot change the file list while it is being walked.
        std::vector<Node<FileNodeData>> files;
        event.files().get().forEach([&](Node<FileNodeData> file) {
            if (file.flags().inTrash())
                files.push_back(file);
        });
        restoreFiles(files);
    }
}

} // namespace quillo
