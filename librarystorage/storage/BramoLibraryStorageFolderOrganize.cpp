// The organize run: shoe-box folders and events at their pattern places,
// then the catalog files of whatever changed.
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FolderCleanup.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/LocationPatterns.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

// Brings folders on disk to the places that the event pattern and the recorded shoe-box paths ask
// for, then organizes the files in them. organizePass runs shoe box, events and event files in
// that order and stores the catalog files only after all three went through. A step returns false
// when the progress callback asks to stop. Steps report changes through a shared flag, and m_dirty
// carries unfinished work to the next run. The adopt and place methods apply the same target rules
// outside the pass.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

std::string nodeText(Library& library, RuntimeNodeID node) { return library.getNodeID(node).toString(); }

// Where the event's folder belongs below the library folder.
URLNode designatedFolder(URLNode base, Library& library, Node<EventNodeData> event)
{
    return base / URLPath::parse(getEventLocation(event, library.rootNode().eventLocationPattern().str()));
}

// Whether a folder at `current` may be one moved to `target`.
bool mayHaveMoved(URLNode current, URLNode target)
{
    // Nested places are ruled out in both directions: from /lib/Trip to /lib/Trip/Day the answer
    // is false, as it is the other way round. A folder without a present location gives false as
    // well.
    return current && current != target && !current.isAncestorOf(target) && !target.isAncestorOf(current);
}

// Where a shoe-box folder without a place gets its folder: its recorded
// path below the library folder, or for a referenced one, or one whose
// path leaves the layout, a folder of that name in "Scanned Folders".
URLNode unplacedShoeBoxFolderTarget(URLNode base, Node<ShoeBoxFolderNodeData> folder)
{
    // A referenced folder recorded as "x/y/Holiday" gets "Scanned Folders/Holiday": the last name
    // alone is kept, so the result stays one level below "Scanned Folders" whatever the recorded
    // path was.
    const std::string path(folder.path().str());
    if (folder.flags().referenced() || !isLayoutPath(path))
        return base / "Scanned%20Folders" / encodePathSegment(URLPath::parse(path).lastName());
    return base / URLPath::parse(path);
}

// Files in the trash keep their flag as it is.
template <class T>
void markFilesMissing(Node<T> container)
{
    for (const auto file : members<FileNodeData>(container.files()))
        if (!file.flags().inTrash())
            file.localFlags().missing(true);
}

} // namespace

// Does not let an ordinary exception out: it is logged and the pass counts as incomplete.
void BramoLibraryStorageFolder::organizePass()
{
    // Changes made while the run writes (other tasks) stay dirty for the next run.
    const bool wasDirty = std::exchange(m_dirty, false);
    bool changed = wasDirty;
    m_writeFailed = false;
    bool completed = false;
    try {
        // The chain stops at the first step that returns false, so a cancelled pass neither runs
        // the later steps nor stores anything.
        completed = organizeShoebox(changed) && organizeEvents(changed) && organizeEventImages(changed);
        if (completed) {
            // Picks up what the steps themselves marked dirty. The exchange stands on the left so
            // that it runs in any case; behind a true "changed" it would be skipped and the flag
            // would stay set after a successful store.
            changed = std::exchange(m_dirty, false) || changed;
            if (changed)
                completed = storeLibrary() && storeEvents() && storeShoeBoxFolders();
        }
    } catch (const std::exception& error) {
        completed = false;
        logger.failure(LogLevel::error, "Failed to organize the library", error);
    }
    // The set is valid for one pass and is emptied after a failed one too.
    m_freshEventFiles.clear();
    // A cancelled or failed pass, or a write that did not succeed, keeps the library dirty so that
    // the next run stores it.
    if (!completed || m_writeFailed)
        m_dirty = true;
}

// Looks for folders that already lie at their designated place while the catalog still names the
// old one. Returns how many were taken over; where adoption does not succeed, the catalog's
// location is left to organizePass.
std::size_t BramoLibraryStorageFolder::adoptMovedFolders()
{
    Library& lib = library();
    std::size_t adopted = 0;
    for (const auto event : members<EventNodeData>(lib.rootNode().events())) {
        if (event.flags().inTrash())
            continue;
        const URLNode current = event.tryGetURL();
        const URLNode target = designatedFolder(m_basePath, lib, event);
        // Tested before locking, so folders already in place cost no lock.
        if (!mayHaveMoved(current, target))
            continue;
        URLLock lock = writeLockBoth(current, target.parent());
        if (adoptMovedNodeFolder(lock, event, target))
            ++adopted;
    }
    if (const auto box = lib.rootNode().shoeBox()) {
        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders())) {
            const std::string path(folder.path().str());
            const URLNode current = folder.tryGetURL();
            // These have no place of their own below the library folder to compare with.
            if (folder.flags().referenced() || !isLayoutPath(path))
                continue;
            const URLNode target = m_basePath / URLPath::parse(path);
            if (!mayHaveMoved(current, target))
                continue;
            URLLock lock = writeLockBoth(current, target.parent());
            if (adoptMovedNodeFolder(lock, folder, target))
                ++adopted;
        }
    }
    return adopted;
}

// True means that the event has a folder on return, whether it was there before, adopted or newly
// made. False is the answer for an event without a place that is in the trash or referenced. An
// event that already has a location is accepted before those flags are looked at.
bool BramoLibraryStorageFolder::placeContainerFolder(Node<EventNodeData> event)
{
    if (event.tryGetURL())
        return true;
    if (event.flags().inTrash() || event.localFlags().referenced())
        return false;
    const URLNode target = designatedFolder(m_basePath, library(), event);
    URLLock lock = writeLockURLNodes({target.parent()});
    // A folder already lying at the target is preferred to a new one. Adoption and creation happen
    // under the same lock, so nobody who respects it can put a folder there in between.
    if (adoptUnplacedNodeFolder(lock, event, target)) {
        event.localFlags().missing(false);
        m_dirty = true;
        return true;
    }
    logger.info("Making the folder of the event '{}' at {}: this device holds files of it", event.caption().str(),
                target.toString());
    createNodeFolder(lock, event, target);
    // The event file is written while the lock is still held, so others who wait for it find the
    // folder with its file.
    writeNewEventFolderFile(event, lock);
    m_dirty = true;
    return true;
}

// Same contract as for events. Since referenced folders and paths outside the layout are refused
// here, the target is the recorded path below the library folder and not one in "Scanned Folders".
bool BramoLibraryStorageFolder::placeContainerFolder(Node<ShoeBoxFolderNodeData> folder)
{
    if (folder.tryGetURL())
        return true;
    if (folder.flags().referenced() || folder.path().empty() || !isLayoutPath(std::string(folder.path().str())))
        return false;
    const URLNode target = unplacedShoeBoxFolderTarget(m_basePath, folder);
    // Locks the library folder itself, as organizeShoebox does when it makes such a folder.
    URLLock lock = writeLockURLNodes({m_basePath});
    if (!adoptUnplacedNodeFolder(lock, folder, target)) {
        logger.info("Making the shoe-box folder {} at {}: this device holds files of it", folder.path().str(),
                    target.toString());
        createNodeFolder(lock, folder, target);
        storeShoeBoxFolderFile(folder, lock);
    }
    folder.localFlags().missing(false);
    m_dirty = true;
    return true;
}

// The counterpart of adoptMovedFolders for nodes without a location. It makes no folders: where
// nothing can be adopted at the target, the node stays unplaced.
std::size_t BramoLibraryStorageFolder::adoptUnplacedFolders()
{
    Library& lib = library();
    std::size_t adopted = 0;
    for (const auto event : members<EventNodeData>(lib.rootNode().events())) {
        if (event.tryGetURL() || event.flags().inTrash() || event.localFlags().referenced())
            continue;
        const URLNode target = designatedFolder(m_basePath, lib, event);
        URLLock lock = writeLockURLNodes({target.parent()});
        if (adoptUnplacedNodeFolder(lock, event, target)) {
            // The folder has been found, so the node no longer counts as missing on this device.
            event.localFlags().missing(false);
            ++adopted;
        }
    }
    if (const auto box = lib.rootNode().shoeBox()) {
        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders())) {
            const std::string path(folder.path().str());
            if (folder.tryGetURL() || folder.flags().referenced() || path.empty() || !isLayoutPath(path))
                continue;
            const URLNode target = m_basePath / URLPath::parse(path);
            URLLock lock = writeLockURLNodes({target.parent()});
            if (adoptUnplacedNodeFolder(lock, folder, target)) {
                folder.localFlags().missing(false);
                ++adopted;
            }
        }
    }
    // The new locations exist only in memory so far; the flag gets them stored by a later run.
    if (adopted > 0)
        m_dirty = true;
    return adopted;
}

// False is returned only for a cancel. Other errors are logged and answered with true, so a broken
// shoe box does not keep the events from being organized. The phases build on each other: place
// folders, organize their files, drop the empty ones, then move the rest.
bool BramoLibraryStorageFolder::organizeShoebox(bool& changed)
{
    if (!progress(OrganizeStep::shoebox))
        return false;
    Library& lib = library();
    const auto box = lib.rootNode().shoeBox();
    if (!box)
        return true;
    try {
        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders())) {
            // Left alone here: folders that already have a local path, and those without a
            // recorded path from which a target could be built.
            if (!folder.localPath().empty() || folder.path().empty())
                continue;
            if (!folder.runtimeFlags().storeLocally()) {
                // The flag is tested first so that an already marked folder does not set "changed"
                // in each run and cause needless writing.
                if (!folder.localFlags().missing()) {
                    logger.diagnostic("Marking non-local shoe box folder as missing");
                    folder.localFlags().missing(true);
                    changed = true;
                }
                continue;
            }
            URLLock lock = writeLockURLNodes({m_basePath});
            createNodeFolder(lock, folder, unplacedShoeBoxFolderTarget(m_basePath, folder));
            storeShoeBoxFolderFile(folder, lock);
            folder.localFlags().missing(false);
        }

        // Counts the same folders that the loop below visits, leaving out missing ones, so that
        // "done" and "total" fit together.
        std::uint64_t total = 0;
        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders()))
            if (!folder.localFlags().missing())
                total += folder.files().get().count();
        std::uint64_t done = 0;
        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders())) {
            if (folder.localFlags().missing()) {
                markFilesMissing(folder);
                continue;
            }
            for (const auto file : members<FileNodeData>(folder.files())) {
                // A file may be read whole for its checksum: a cancel is heard every 100 files.
                if (done % 100 == 0 && !progress(OrganizeStep::shoebox, done, total))
                    return false;
                ++done;
                // A file listed here may have another owner, for instance after a move during this
                // run. It counts for the progress but is left to its owner.
                if (lib.getOwner(file).runtimeID() != folder.runtimeID())
                    continue;
                try {
                    // Caught per file, so one unreadable image does not end the run for the
                    // folder.
                    if (organizeImage(file))
                        changed = true;
                } catch (const std::exception& error) {
                    logger.failure(LogLevel::error, "Failed to organize shoe box image", error);
                }
            }
        }

        // Gathered first and removed afterwards, so that no folder leaves the box while the loop
        // is walking it. The file count is taken after organizing, which may have changed it.
        std::vector<Node<ShoeBoxFolderNodeData>> empty;
        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders())) {
            if (!folder.flags().referenced() && folder.files().get().empty()) {
                empty.push_back(folder);
                changed = true;
            }
        }
        for (const auto folder : empty) {
            try {
                removeEmptyShoeBoxFolder(folder);
            } catch (const std::exception& error) {
                logger.failure(LogLevel::error, "Failed to remove empty shoe box folder", error);
            }
        }

        for (const auto folder : members<ShoeBoxFolderNodeData>(box.folders())) {
            const std::string path(folder.path().str());
            if (folder.flags().referenced() || folder.localFlags().missing() || !isLayoutPath(path))
                continue;
            const URLNode expected = m_basePath / URLPath::parse(path);
            const URLNode current = folder.tryGetURL();
            // A place that belongs to another catalog node is not taken from it; the folder then
            // stays where it is.
            if (!current || current == expected || lib.getNodeByURL(expected))
                continue;
            URLLock lock = writeLockBoth(current.parent(), expected.parent());
            // The folder may already lie at its expected place after an earlier move that the
            // catalog missed. Then updating the catalog is enough and no move is tried.
            if (adoptMovedNodeFolder(lock, folder, expected)) {
                changed = true;
                continue;
            }
            logger.info("ATTEMPT TO RENAME {} to {}", current.toString(), expected.toString());
            cleanupEmptyFolderHierarchy(m_basePath, expected);
            moveNodeFolder(lock, folder, expected);
            logger.info("RESULT: {}", folder.url().toString());
        }
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to organize shoe box", error);
    }
    return true;
}

// Checks the conditions twice, before and after waiting for the lock, because a file may arrive in
// between. A folder with a nonzero lock counter or with files is left alone.
void BramoLibraryStorageFolder::removeEmptyShoeBoxFolder(Node<ShoeBoxFolderNodeData> folder)
{
    if (folder.lockCounter() != 0 || !folder.files().get().empty())
        return;
    const auto box = library().rootNode().shoeBox();
    const URLNode url = folder.tryGetURL();
    // Without a location there is nothing on disk to delete, so removing the catalog entry is the
    // whole job.
    if (!url) {
        box.folders().remove(folder);
        return;
    }
    URLLock lock = writeLockURLNodes({url});
    // Also makes sure that the locked URL still belongs to this folder; otherwise the deletion
    // below could hit the folder of another node.
    if (library().getNodeByURL(url) != folder.runtimeID() || folder.lockCounter() != 0
        || !folder.files().get().empty()) {
        logger.diagnostic(
            "Empty shoe box folder at {} has changed during URL lock aquisition - skipping deletion", url.toString());
        return;
    }
    // The catalog lets go of the folder before the disk is touched, so an error while deleting
    // leaves a folder behind and not an entry that points to nothing.
    setLocation(folder, URLNode());
    box.folders().remove(folder);
    const auto path = url.toNativePath();
    logger.info("Removing empty shoe box folder: {}", path.string());
    // Only its own catalog file goes; a folder with anything else in it stays.
    runInWorker([&] {
        // A name that does not exist is no error for remove; other failures throw and end up in
        // organizeShoebox's log.
        for (const char* name : {"Quillo Individual Photos File.quillonode", "shoebox.sdl"})
            std::filesystem::remove(path / name);
        std::error_code ignored;
        // remove deletes a directory only when it is empty. For a folder with other content it
        // reports an error, which is ignored on purpose: that is how such a folder stays.
        std::filesystem::remove(path, ignored);
    });
    // Parents are cleaned only below the library folder. A failure here is a warning, since the
    // folder itself has been dealt with.
    if (m_basePath.isAncestorOf(url.parent())) {
        try {
            cleanupIntermediateFolders(m_basePath, url.parent());
        } catch (const std::exception& error) {
            logger.warn("Failed to clean up intermediate folder '{}': {}", url.parent().toString(), error.what());
        }
    }
}

// Sorts out the events that have no business on this device's disk and passes the others to
// organizeEvent. The order of the tests matters: a missing event that is not to be stored locally
// is handled before the trash test. False means cancelled.
bool BramoLibraryStorageFolder::organizeEvents(bool& changed)
{
    const auto events = members<EventNodeData>(library().rootNode().events());
    const std::uint64_t total = events.size();
    for (std::uint64_t index = 0; index < total; ++index) {
        const auto event = events[index];
        if (!progress(OrganizeStep::events, index, total))
            return false;
        // The event was marked missing earlier, so here its files follow.
        if (event.localFlags().missing() && !event.runtimeFlags().storeLocally()) {
            markFilesMissing(event);
            continue;
        }
        if (event.flags().inTrash())
            continue;
        // Newly found to be absent. This run marks the event alone; its files are marked by the
        // branch above in the next run.
        if (!event.runtimeFlags().storeLocally() && !event.tryGetURL()) {
            if (!event.localFlags().missing()) {
                logger.diagnostic("Marking non-local event as missing");
                event.localFlags().missing(true);
                changed = true;
            }
            continue;
        }
        // A referenced event keeps the folder it has and is not moved to the pattern's place.
        if (event.localFlags().referenced()) {
            logger.diagnostic(
                "ignore referenced event {} ({})", nodeText(library(), event.runtimeID()), event.caption().str());
            continue;
        }
        try {
            // An event that fails is logged and the loop goes on, so one blocked folder does not
            // hold up the others.
            organizeEvent(event, changed);
        } catch (const std::exception& error) {
            const URLNode url = event.tryGetURL();
            logger.error("Failed to organize event \"{}\" at {}: {}", event.caption().str(),
                url ? url.toString() : std::string("(none)"), error.what());
            logger.debug("Full error: {}", error.what());
        }
    }
    return true;
}

// Expects the event's folder to exist and the caller to hold its lock, which is passed on to the
// writing.
void BramoLibraryStorageFolder::writeNewEventFolderFile(Node<EventNodeData> event, URLLock& lock)
{
    // Written once, as the pass leaves it: no longer missing. What changes
    // in it afterwards, and a failed write, leave it dirty for the pass's
    // own writing of event files.
    const bool wasMissing = event.localFlags().missing();
    event.localFlags().missing(false);
    // Cleared before the write and not after it, so a change that arrives during the write can set
    // it again and is not lost.
    event.runtimeFlags().dirty(false);
    bool written = false;
    try {
        written = writeEventFile(event, &lock, true);
    } catch (...) {
        // An exception puts the missing flag back and marks the event dirty. A write that merely
        // returns false leaves the event not missing, because the folder does exist, and sets it
        // dirty for another try.
        event.localFlags().missing(wasMissing);
        event.runtimeFlags().dirty(true);
        throw;
    }
    // Remembers the event as freshly written for the rest of the pass; organizePass empties the
    // set at its end.
    if (written)
        m_freshEventFiles.insert(event.runtimeID().asInteger());
    else
        event.runtimeFlags().dirty(true);
}

// Handles the cases from cheap to costly: adopt a folder already at the target, create a missing
// one, leave one that is in place, and otherwise move it, in two steps if the target lies inside
// it.
void BramoLibraryStorageFolder::organizeEvent(Node<EventNodeData> event, bool& changed)
{
    logger.diagnostic("organize event {} ({})", nodeText(library(), event.runtimeID()), event.caption().str());
    URLNode target = designatedFolder(m_basePath, library(), event);
    URLNode current = event.tryGetURL();
    if (mayHaveMoved(current, target)) {
        // A move cut short before the catalog was written: the event's folder
        // already lies at the target.
        URLLock lock = writeLockBoth(current, target.parent());
        if (adoptMovedNodeFolder(lock, event, target)) {
            changed = true;
            return;
        }
    }
    // For a folder at Trip/Old whose target is Trip, the target contains the folder to be moved,
    // so a free name next to Trip is chosen instead.
    if (current && target.isAncestorOf(current)) {
        // The designated folder holds the event's own: a numbered name beside it.
        URLLock lock = writeLockURLNodes({target.parent()});
        target = getAvailablePath(lock, target, library());
    }
    if (!current) {
        URLLock lock = writeLockURLNodes({target.parent()});
        createNodeFolder(lock, event, target);
        writeNewEventFolderFile(event, lock);
        changed = true;
        return;
    }
    // Compared after the target may have been replaced above, so a folder that already has that
    // name is not moved again.
    if (current == target)
        return;
    // A folder cannot be moved into itself. To get from Trip to Trip/Day it first goes to a free
    // name beside Trip, which vacates the path, and from there to Trip/Day.
    if (current.isAncestorOf(target)) {
        URLLock lock = writeLockURLNodes({current.parent()});
        const URLNode aside = getAvailablePath(lock, current, library());
        logger.diagnostic("Moving event at {} to a temporary location at {} before moving to final location at {}",
            current.toString(), aside.toString(), target.toString());
        moveNodeFolder(lock, event, aside);
        // Read back from the event, since the second move has to start from where the first one
        // really put the folder.
        current = event.url();
    }
    logger.diagnostic("Moving event at {} to its designated location at {}", current.toString(), target.toString());
    // Taken only now because "current" may have changed; the lock for the step aside ended with
    // its block.
    URLLock lock = writeLockBoth(current, target.parent());
    moveNodeFolder(lock, event, target);
    // The folder stayed where it was, so its parents are still in use and there is nothing to
    // clean up.
    if (event.url() == current)
        return;
    // The move may have left the old parent folders empty. Only those below the library folder are
    // considered, and a failure does not undo the move, which is already done.
    if (m_basePath.isAncestorOf(current.parent())) {
        try {
            cleanupIntermediateFolders(m_basePath, current.parent());
        } catch (const std::exception& error) {
            logger.warn("Failed to clean up intermediate folder '{}': {}", current.parent().toString(), error.what());
        }
    }
    changed = true;
}

// Runs after organizeEvents, so the files are looked at in the places their folders have been
// moved to. Events in the trash or without a location are left out of both the total and the walk.
// False means cancelled.
bool BramoLibraryStorageFolder::organizeEventImages(bool& changed)
{
    if (!progress(OrganizeStep::eventFiles))
        return false;
    std::uint64_t total = 0;
    const auto events = members<EventNodeData>(library().rootNode().events());
    for (const auto event : events)
        if (!event.flags().inTrash() && event.tryGetURL())
            total += event.files().get().count();
    std::uint64_t done = 0;
    for (const auto event : events) {
        if (event.flags().inTrash() || !event.tryGetURL())
            continue;
        for (const auto file : members<FileNodeData>(event.files())) {
            // Asked at 0, 100, 200 and so on. The counter runs on across events, so many small
            // events do not cause a call each.
            if (done % 100 == 0 && !progress(OrganizeStep::eventFiles, done, total))
                return false;
            ++done;
            // Skips a file that belongs to another container by now, after counting it for the
            // progress.
            if (library().getOwner(file).runtimeID() != event.runtimeID())
                continue;
            try {
                // "changed" is only ever set here and not reset, so an unchanged file cannot hide
                // an earlier change.
                if (organizeImage(file))
                    changed = true;
            } catch (const std::exception& error) {
                // A file without a location is named by its node ID, so the log entry can still be
                // matched to it.
                const URLNode url = file.tryGetURL();
                logger.error("Failed to organize image {}: {}",
                    url ? url.toString() : library().getNodeID(file.runtimeID()).toString(), error.what());
                logger.debug("Full error: {}", error.what());
            }
        }
    }
    return true;
}

} // namespace quillo
