/*
 * Imports files into an event or a shoe-box folder in two phases. importFiles() plans names and
 * flags for a batch, journals the plans, creates nodes marked as importing and returns an
 * operation for each adopted file. doImportTransfer() then renames or copies the file and clears
 * the marks. m_filesInImport, keyed by source URL, ties the phases together: it keeps one source
 * from being imported twice at a time, shows whether a node was dropped meanwhile, and has to be
 * empty before a batch is synced or the journal removed.
 */
#include "librarystorage/import/ImportTransfers.h"

#include "core/bytes/AllZero.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "base/storage/Storage.h"
#include "base/storage/NativeFiles.h"
#include "base/url/URLEncoding.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/metadata/MetadataTime.h"
#include "filesystem/url/URLLock.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarystorage/import/CacheBridge.h"
#include "librarystorage/import/FileTransfer.h"
#include "librarystorage/import/WeakDuplicates.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/sync/FilePlaces.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.import");

// 0 also stands for a file that cannot be looked up.
std::uint64_t sizeOf(URLNode url)
{
    const StorageNode node = lookupFileNode(url.url());
    return node ? node.size() : 0;
}

// The file node of the container at that place, if any.
template <class T>
Node<FileNodeData> fileAt(Node<T> container, URLNode url)
{
    // forEach() runs through all files; the test on found keeps the first match.
    Node<FileNodeData> found;
    container.files().get().forEach([&](Node<FileNodeData> file) {
        if (!found && file.url() == url)
            found = file;
    });
    return found;
}

// Whether an earlier import of the same source at the same place is unchanged.
bool unchangedReimport(Node<FileNodeData> existing, const ImportedFileInfo& info, URLNode wanted)
{
    const URLNode existingURL = existing.url();
    // Sizes are compared first because that needs no file contents; checksums are calculated just
    // for files of equal size.
    if (sizeOf(existingURL) != sizeOf(info.sourceURL)) {
        logger.info("re-import {}", wanted.toString());
        return false;
    }
    WeakChecksum existingWeak = existing.weakChecksum();
    // An all-zero weak checksum means that none is recorded, so it is calculated from the file.
    if (isAllZero(existingWeak))
        existingWeak = calculateWeakChecksum(existingURL.url());
    WeakChecksum sourceWeak = info.weakChecksum;
    if (isAllZero(sourceWeak))
        sourceWeak = calculateWeakChecksum(info.sourceURL.url());
    if (existingWeak == sourceWeak)
        return true;
    logger.info("re-import {}", wanted.toString());
    return false;
}

// Ticks since 0001-01-01 UTC of a file's modification time; 0 when it cannot be read.
std::int64_t sourceStdTime(URLNode url)
{
    const StorageNode node = lookupFileNode(url.url());
    return node ? stdTimeOf(node.info().timeModified) : 0;
}

URLNode numbered(URLNode url, int n)
{
    // The number goes into the decoded name, which is then encoded again, so that percent escapes
    // are not taken for part of the name.
    return url.parent() / encodePathSegment(numberedFileName(decodePercent(url.encodedName()), n));
}

// Lowers a count when the scope ends.
struct CountedScope {
    int& count;
    ~CountedScope() { --count; }
};

} // namespace

void ImportTransfers::keepJournal(URLNode libraryFolder, std::function<bool()> catalogSaved)
{
    // For a library that is not on the local file system m_journal stays empty, and the journal
    // methods below return without doing anything.
    if (libraryFolder.schema() != "file")
        return;
    m_journal.emplace(libraryFolder.toNativePath());
    m_libraryFolder = libraryFolder;
    m_catalogSaved = std::move(catalogSaved);
}

void ImportTransfers::catalogSaved()
{
    // m_batchesPlanned covers batches whose lines may be written while their nodes are not yet in
    // m_filesInImport. Removing the journal then would lose the lines of files about to be placed.
    if (!m_journal || !m_journalMayExist || !m_filesInImport.empty() || m_batchesPlanned > 0)
        return;
    std::lock_guard lock(m_journalWrites);
    // Tested again because an import may have started while this waited for the lock.
    if (m_filesInImport.empty() && m_batchesPlanned == 0) {
        runInWorker([&] { m_journal->remove(); });
        m_journalMayExist = false;
    }
}

std::optional<URLPath> ImportTransfers::journalPath(URLNode url) const
{
    // nullopt for an empty URL or a place outside the library folder; such places are not
    // journaled.
    if (!url || !m_libraryFolder.isAncestorOf(url))
        return std::nullopt;
    return sync::pathBelow(m_libraryFolder, url);
}

void ImportTransfers::recordPlans(const std::vector<PlannedImport>& plans)
{
    if (!m_journal || plans.empty())
        return;
    std::lock_guard lock(m_journalWrites);
    // Once the catalog on disk holds everything and no other import is
    // under way, nothing recorded before is needed.
    const bool afresh = m_filesInImport.empty() && m_batchesPlanned == 1 && m_catalogSaved && m_catalogSaved();
    // Set before the write, so that catalogSaved() also cleans up after an append that failed
    // partway.
    m_journalMayExist = true;
    // Removal and append run under one lock, so no line of another task can land between them and
    // be lost.
    runInWorker([&] {
        if (afresh)
            m_journal->remove();
        m_journal->recordPlans(plans);
    });
}

void ImportTransfers::recordMove(Node<FileNodeData> file, URLNode target)
{
    // transferFile() places no file for a jit-cached node, so there is no move to record.
    if (!m_journal || file.localFlags().jitCache())
        return;
    const auto path = journalPath(target);
    if (!path)
        return;
    ImportMove move{m_library.getNodeID(file.runtimeID()), *path};
    std::lock_guard lock(m_journalWrites);
    m_journalMayExist = true;
    runInWorker([&] { m_journal->recordMove(move); });
}

std::vector<LazyFileOperation> ImportTransfers::importFiles(
    Node<EventNodeData> event, std::span<const ImportedFileInfo> files, FileImportFlags flags)
{
    return doImportFiles(event, files, flags, "event");
}

std::vector<LazyFileOperation> ImportTransfers::importFiles(
    Node<ShoeBoxFolderNodeData> folder, std::span<const ImportedFileInfo> files, FileImportFlags flags)
{
    // The counter stays raised while the batch is planned and is lowered on both ways out. It is
    // read afresh then, so changes made by others in the meantime are kept.
    folder.lockCounter(folder.lockCounter() + 1);
    try {
        auto result = doImportFiles(folder, files, flags, "shoeBoxFolder");
        folder.lockCounter(folder.lockCounter() - 1);
        return result;
    } catch (...) {
        folder.lockCounter(folder.lockCounter() - 1);
        throw;
    }
}

URLNode ImportTransfers::freeTarget(URLLock& lock, URLNode wanted, const std::unordered_set<URLNode>& chosen, bool& extended)
{
    // getAvailablePath() is not told of names given out earlier in this batch, whose files and
    // nodes do not exist yet; chosen adds them. Two sources named a.jpg both get a.jpg here, and
    // the loop moves the second one on to a numbered name.
    URLNode free = getAvailablePath(lock, wanted, m_library, &extended);
    for (int n = 1; chosen.contains(free); ++n) {
        if (n > 1000)
            throw std::runtime_error("Could not find a free name after 1000 tries");
        // Numbers the wanted name, not the last try, so numbers do not pile up in the name.
        free = numbered(wanted, n);
        if (isPathTaken(m_library, free))
            free = getAvailablePath(lock, free, m_library);
        extended = true;
    }
    return free;
}

template <class T>
std::vector<LazyFileOperation> ImportTransfers::doImportFiles(
    Node<T> container, std::span<const ImportedFileInfo> files, FileImportFlags flags, const char* kind)
{
    struct Planned {
        bool adopt = false;
        FileNodeData data;
        URLNode target;
        NodeID id;
    };
    // Runs parallel to files. An entry that is passed over keeps adopt false, and its place in the
    // result stays an empty operation.
    std::vector<Planned> planned(files.size());
    std::unordered_set<URLNode> chosen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ImportedFileInfo& info = files[i];
        URLNode folder;
        // A container whose URL throws is treated like one without a URL, so both end in the same
        // error below.
        try {
            folder = container.url();
        } catch (const std::exception&) {
        }
        if (!folder)
            throw std::runtime_error(std::string("Importing into ") + kind + " with no associated URL");
        const URLNode wanted = folder / info.subFolder / std::string(info.sourceURL.encodedName());
        // Skipping is for imports that keep their source. One that moves its source goes on, since
        // the transfer still has to take the file away.
        if (flags.keepImportSource) {
            const Node<FileNodeData> existing = fileAt(container, wanted);
            const bool present = existing && isHeldCopy(existing, flags.jitCache);
            if (present && unchangedReimport(existing, info, wanted))
                continue;
        }
        // Held for this turn alone, so the name is free now but not reserved. transferFile()
        // therefore places files without replacing and looks for another name when this one was
        // taken since.
        URLLock lock = writeLockURLNodes({info.sourceURL, wanted.parent()});
        bool extended = false;
        const URLNode target = freeTarget(lock, wanted, chosen, extended);
        WeakChecksum weak = info.weakChecksum;
        if (isAllZero(weak)) {
            // A source that cannot be found is left out without an error.
            if (!lookupFileNode(info.sourceURL.url()))
                continue;
            weak = calculateWeakChecksum(info.sourceURL.url());
        }
        if (isAllZero(weak))
            continue;
        const bool weakDuplicate = !flags.allowDuplicates && m_duplicates && hasWeakDuplicate(*m_duplicates, weak);
        // With the source kept, a duplicate of equal modification time is not imported at all;
        // other weak duplicates are imported but marked hidden below. A true weakDuplicate also
        // guarantees m_duplicates, which sameTimeDuplicate() uses unchecked.
        if (flags.keepImportSource && weakDuplicate && sameTimeDuplicate(info, weak, flags.jitCache))
            continue;
        Planned& plan = planned[i];
        plan.adopt = true;
        plan.target = target;
        chosen.insert(target);
        plan.data.flags.set(FileFlag::deduplicatedFilename, extended);
        // The node starts as missing and importing, and doImportTransfer() settles both flags when
        // the file is in place.
        plan.data.localFlags.set(LocalFileFlag::missing, true);
        plan.data.localFlags.set(LocalFileFlag::importing, true);
        plan.data.localFlags.set(LocalFileFlag::jitCache, flags.jitCache);
        plan.data.localFlags.set(LocalFileFlag::keepImportSource, flags.keepImportSource);
        plan.data.localFlags.set(LocalFileFlag::removeIfDuplicate, !flags.allowDuplicates);
        plan.data.flags.set(FileFlag::hidden, weakDuplicate);
        plan.data.localFlags.set(LocalFileFlag::checkForChanges, isAllZero(info.checksum));
        plan.data.checksum = info.checksum;
        plan.data.weakChecksum = weak;
        // Made now, ahead of the node, so that the journal line and the node created later carry
        // the same id.
        plan.id = NodeID::generate();
    }

    // The journal knows the batch before any of it is placed.
    std::vector<PlannedImport> journal;
    // Jit-cached files are left out, as nothing of theirs is placed in the library folder.
    if (m_journal && !flags.jitCache) {
        const auto containerFolder = journalPath(container.url());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Planned& plan = planned[i];
            const auto target = journalPath(plan.target);
            if (!plan.adopt || !containerFolder || !target)
                continue;
            PlannedImport line;
            line.file = plan.id;
            line.intoEvent = std::is_same_v<T, EventNodeData>;
            line.container = m_library.getNodeID(container.runtimeID());
            // Decided at compile time, as the path is asked of shoe-box folders alone; for an
            // event the field stays empty.
            if constexpr (std::is_same_v<T, ShoeBoxFolderNodeData>)
                line.containerPath = std::string(container.path().str());
            line.containerFolder = *containerFolder;
            line.target = *target;
            line.source = files[i].sourceURL.toString();
            line.keepSource = flags.keepImportSource;
            line.removeIfDuplicate = plan.data.localFlags.has(LocalFileFlag::removeIfDuplicate);
            line.hidden = plan.data.flags.has(FileFlag::hidden);
            line.deduplicatedFilename = plan.data.flags.has(FileFlag::deduplicatedFilename);
            journal.push_back(std::move(line));
        }
    }
    // Counted from before its lines are written until its nodes are registered.
    ++m_batchesPlanned;
    // Ends after the loop below has filled m_filesInImport, or when journaling throws. The batch
    // is thus covered by the count or by the map at any moment, and catalogSaved() cannot remove
    // its lines in between.
    const CountedScope planning{m_batchesPlanned};
    recordPlans(journal);

    // The test against running imports, the new nodes and their
    // registration form one step no other task interleaves.
    YieldLock noSwitch;
    std::vector<LazyFileOperation> result(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Planned& plan = planned[i];
        if (!plan.adopt)
            continue;
        const URLNode source = files[i].sourceURL;
        // Also catches a source listed twice in one batch: the first entry was registered a turn
        // earlier, and the second gets no node.
        if (m_filesInImport.contains(source)) {
            logger.warn("File '{}' is already being imported, ignoring import request.", source.toString());
            continue;
        }
        plan.data.importSourceURL = source;
        const auto node = m_library.create(std::move(plan.data), plan.id);
        container.files().add(node);
        // Gives the node its planned place, which transferFile() reads back through file.url().
        setLocation(node, plan.target);
        m_filesInImport[source] = node;
        // The operation captures this object, which therefore has to outlive the operations it
        // hands out.
        result[i] = LazyFileOperation(node, [this](Node<FileNodeData> file) { doImportTransfer(file); });
    }
    return result;
}

bool ImportTransfers::sameTimeDuplicate(const ImportedFileInfo& info, const WeakChecksum& weak, bool jitCache)
{
    // Without an image cache no times can be compared. The answer is then no, and the caller
    // imports the file as a hidden duplicate.
    if (!m_imageCache)
        return false;
    const std::int64_t sourceTime
        = info.metadata.empty() ? sourceStdTime(info.sourceURL) : info.metadata.modifiedStdTime;
    // The range reads the live index: take the candidates before any cache read.
    std::vector<Node<FileNodeData>> candidates;
    for (const auto file : m_duplicates->getWeakFiles(weak))
        if (!file.flags().hidden() && isHeldCopy(file, jitCache))
            candidates.push_back(file);
    for (const auto file : candidates) {
        const ULID& id = m_library.getNodeID(file.runtimeID()).id;
        if (cachedFileMetadata(*m_imageCache, id, getReadURLNode(file)).modifiedStdTime == sourceTime)
            return true;
    }
    return false;
}

void ImportTransfers::flush()
{
    if (m_unsynced.empty())
        return;
    std::vector<std::filesystem::path> files;
    // Swapped out before the worker runs, so paths added during the sync land in a fresh list and
    // wait for the next flush.
    files.swap(m_unsynced);
    runInWorker([&] { syncFilesAndFolders(files); });
}

// Needs the source URL that a failed doImportTransfer() leaves on the node. Registers the source
// again first, because doImportTransfer() gives up on a file that is not registered.
void ImportTransfers::retryImportTransfer(Node<FileNodeData> file)
{
    const URLNode source = file.importSourceURL();
    if (m_filesInImport.contains(source))
        throw FileAlreadyImportedException(file);
    m_filesInImport[source] = file;
    doImportTransfer(file);
}

void ImportTransfers::doImportTransfer(Node<FileNodeData> file)
{
    const URLNode source = file.importSourceURL();
    // The node is compared too, since the same source may by now be registered for another file.
    auto registered = [&] {
        const auto found = m_filesInImport.find(source);
        return found != m_filesInImport.end() && found->second == file;
    };
    auto reportDeleted = [&] {
        logger.warn("File has been deleted while still being imported: {}", file.path().view());
        QUILLO_ASSERT(!m_library.getOwner(file).runtimeID() || file.flags().inTrash(),
                      "File removed from filesInImport, without being deleted!?");
    };
    if (!registered()) {
        reportDeleted();
        return;
    }
    try {
        transferFile(file, source);
    } catch (...) {
        // The node keeps importing, missing and its source, so the
        // transfer can be retried.
        m_filesInImport.erase(source);
        if (m_filesInImport.empty())
            flush();
        throw;
    }
    // Asked again because the file may have been deleted while the transfer waited for its
    // workers.
    if (!registered()) {
        reportDeleted();
        return;
    }
    m_filesInImport.erase(source);
    // A jit-cached file has no copy in the library, so it keeps its source URL and stays missing;
    // it just stops importing.
    const bool jit = file.localFlags().jitCache();
    if (!jit)
        file.importSourceURL(URLNode());
    // Read after the transfer, so the change transferFile() made to checkForChanges is kept. The
    // flags are written back in one step.
    auto flags = file.localFlags().get();
    flags.set(LocalFileFlag::missing, jit);
    flags.set(LocalFileFlag::importing, false);
    file.localFlags(flags);
    // One sync for a batch: when no other transfer is waiting.
    if (m_filesInImport.empty())
        flush();
}

// Takes the folder's lock itself. followNode() already holds that lock and calls freeNameLocked()
// directly.
URLNode ImportTransfers::nextFreeTarget(URLNode taken, Node<FileNodeData> file)
{
    URLLock lock = writeLockURLNodes({taken.parent()});
    return freeNameLocked(lock, taken, file);
}

URLNode ImportTransfers::freeNameLocked(URLLock& lock, URLNode taken, Node<FileNodeData> file)
{
    URLNode free = getAvailablePath(lock, taken, m_library);
    // Refuses the name just found occupied and names the catalog gives to other nodes; a name that
    // belongs to this file itself is accepted. The caller must hold the write lock on the folder
    // of taken.
    for (int n = 1; free == taken || (m_library.getNodeByURL(free) && m_library.getNodeByURL(free) != file.runtimeID()); ++n)
        free = getAvailablePath(lock, numbered(taken, n), m_library);
    return free;
}

void ImportTransfers::transferFile(Node<FileNodeData> file, URLNode source)
{
    // Held until the method returns, so the source stays locked for reading while it is hashed,
    // copied or moved.
    URLLock sourceLock = readLockURLNodes({source});
    const bool jit = file.localFlags().jitCache();
    StrongChecksum checksum = file.checksum();
    if (jit) {
        // A jit-cached file is used from its source: just its checksum is filled in, and no file
        // is renamed or copied.
        QUILLO_ASSERT(!isAllZero(file.weakChecksum()), "A jit-cached file reached its transfer without weak checksum.");
        if (isAllZero(checksum))
            file.checksum(calculateChecksum(source.url()));
        auto flags = file.localFlags().get();
        flags.set(LocalFileFlag::checkForChanges, false);
        file.localFlags(flags);
        return;
    }

    // Kept apart from target, which changes when names are occupied; the two are compared after
    // the transfer.
    const URLNode planned = file.url();
    URLNode target = planned;
    // New folders are durable in their parents before the file goes into them.
    runInWorker([folder = target.parent().toNativePath()] { createFoldersDurably(folder); });
    // A source that is not a local file is copied and left where it is, even when the import was
    // not asked to keep it.
    const bool move = !file.localFlags().keepImportSource() && source.schema() == "file";
    std::optional<StagedCopy> staged;
    bool removeSource = false;
    try {
        if (move) {
            const std::filesystem::path from = source.toNativePath();
            // Calculated at the first occupied name and kept for later turns, so the source is
            // read for comparison once at most.
            std::optional<StrongChecksum> sourceSum;
            for (;;) {
                // One rename on one file system: no temporary, so nothing to sync now.
                const auto result = runInWorker(
                    [&, to = target.toNativePath()] { return renameWithoutReplacing(from, to, false); });
                if (result == MoveResult::moved) {
                    checksum = runInWorker([to = target.toNativePath()] { return fileChecksum(to); });
                    break;
                }
                if (result == MoveResult::otherFileSystem) {
                    // A rename cannot cross file systems, so the file is copied below and the
                    // source removed afterwards.
                    removeSource = true;
                    break;
                }
                if (!sourceSum)
                    sourceSum = runInWorker([&] { return fileChecksum(from); });
                const auto existing = runInWorker([to = target.toNativePath()] { return fileChecksum(to); });
                // The occupied place already holds the same bytes, so that file is taken as the
                // result. It is synced before the source is removed; the other order could lose
                // both in a power loss.
                if (existing == *sourceSum) {
                    checksum = existing;
                    runInWorker([&, to = target.toNativePath()] {
                        syncPath(to);
                        removeAndSync(from);
                    });
                    break;
                }
                target = nextFreeTarget(target, file);
                // Written before the next turn tries the new name, so the journal knows the place
                // before a file can be there.
                recordMove(file, target);
            }
        }
        if (!move || removeSource) {
            // A source about to be removed needs its copy on disk first;
            // a kept one is flushed with the rest of the batch.
            const bool durable = removeSource;
            staged = runInWorker(
                [url = source.url(), to = target.toNativePath(), durable] { return stageCopy(url, to, durable); });
            checksum = staged->checksum;
            // The staged copy is made once and offered to one name after another; an occupied name
            // costs no second copy.
            for (;;) {
                const auto result = runInWorker(
                    [&, to = target.toNativePath()] { return placeStagedCopy(*staged, to, durable); });
                if (result != PlaceResult::occupied)
                    break;
                target = nextFreeTarget(target, file);
                recordMove(file, target);
            }
            // The temporary is in place now. Forgetting it keeps the handler below from removing
            // it if deleting the source fails.
            staged.reset();
            if (removeSource)
                runInWorker([from = source.toNativePath()] { removeAndSync(from); });
        }
    } catch (...) {
        // Set just while a temporary is waiting to be placed, so a failed transfer does not leave
        // it behind.
        if (staged)
            runInWorker([path = staged->temporary] { removeQuietly(path); });
        throw;
    }
    m_unsynced.push_back(target.toNativePath());
    // The node takes the name really used, but not if it was moved or renamed during the transfer.
    // Its new place then stands, and followNode() brings the file there.
    if (target != planned && file.tryGetURL() == planned) {
        setLocation(file, target);
        file.flags().deduplicatedFilename(true);
    }
    followNode(file, target);
    // A checksum that came with the import is kept; the one found during the transfer fills the
    // gap.
    if (isAllZero(file.checksum()))
        file.checksum(checksum);
    auto flags = file.localFlags().get();
    flags.set(LocalFileFlag::checkForChanges, false);
    file.localFlags(flags);
}

// Moves the placed file until it lies where its node says. The node can be moved again while a
// worker runs, so the place is compared anew after each move.
void ImportTransfers::followNode(Node<FileNodeData> file, URLNode current)
{
    for (;;) {
        // No place (the node left its container meanwhile): nothing to follow.
        const URLNode wanted = file.tryGetURL();
        if (!wanted || wanted == current)
            return;
        // Both folders are locked in one call, and a rename within one folder names that folder
        // once.
        std::vector<URLNode> folders{current.parent()};
        if (wanted.parent() != current.parent())
            folders.push_back(wanted.parent());
        URLLock lock = writeLockURLNodes(folders);
        // The node may have moved again during the wait for the lock; the folders locked are then
        // the wrong ones, so start over.
        if (file.tryGetURL() != wanted)
            continue;
        runInWorker([folder = wanted.parent().toNativePath()] { createFoldersDurably(folder); });
        URLNode place = wanted;
        for (;;) {
            // Recorded for each name tried, ahead of the rename that may put the file there.
            recordMove(file, place);
            const auto result = runInWorker([from = current.toNativePath(), to = place.toNativePath()] {
                return renameWithoutReplacing(from, to, false);
            });
            if (result == MoveResult::moved)
                break;
            if (result == MoveResult::otherFileSystem)
                throw std::runtime_error("Cannot follow " + wanted.toString() + " to another file system");
            place = freeNameLocked(lock, place, file);
        }
        m_unsynced.push_back(place.toNativePath());
        if (place != wanted) {
            // Brings the node to the name really used. Unless it moves again, the next turn finds
            // wanted equal to current and the loop ends.
            setLocation(file, place);
            file.flags().deduplicatedFilename(true);
        }
        current = place;
    }
}

} // namespace quillo
