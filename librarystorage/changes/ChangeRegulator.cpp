/*
 * Each entry from the detector runs through one chain of type checks that edits the catalog,
 * announces an automatic action or queues an ambiguous change. processDetections drives it: it
 * hands a step callback to consumeChanges, and step calls processDetection inside logFailures, so
 * an entry that throws is logged and the run goes on. Newly adopted nodes gather in a local list,
 * which applyAddedFiles empties before a periodic save and again at the end of the run. The list
 * of ambiguous changes lasts until the next run starts, and its signal is raised after the added
 * files are dealt with. After shutdown no new run may start.
 */
#include "librarystorage/changes/ChangeRegulator.h"

#include <fmt/format.h>

#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "core/text/PathText.h"
#include "filesystem/FileType.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/node/LocalDateTime.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"
#include "base/storage/NativeFiles.h"
#include "base/url/URLEncoding.h"
#include "library/relations/WorkspacePrefill.h"
#include "librarystorage/changes/ContainerDuplicates.h"
#include "librarystorage/changes/ContainerFileMarker.h"
#include "librarystorage/changes/LogFailures.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/storage/LibraryFeatures.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.changeregulator");
constexpr auto saveInterval = std::chrono::minutes(5);

RuntimeNodeID idOf(const FolderOwner& owner)
{
    return std::visit([](auto node) { return node.runtimeID(); }, owner);
}

// The kind for a container found in the root, a shoe-box folder or an
// event: the root's kind and the two after it.
AmbiguousKind containerKind(const FolderOwner& target, AmbiguousKind rootKind)
{
    // This relies on the order of AmbiguousKind: for each root kind the shoe-box and event
    // variants must follow directly. With eventCopiedToRoot and an event as target, the result is
    // that value plus 2. Reordering the enum would pick wrong kinds without any compile error.
    const auto base = static_cast<std::uint32_t>(rootKind);
    if (std::holds_alternative<Node<ShoeBoxFolderNodeData>>(target))
        return static_cast<AmbiguousKind>(base + 1);
    if (std::holds_alternative<Node<EventNodeData>>(target))
        return static_cast<AmbiguousKind>(base + 2);
    return rootKind;
}

bool isScannedFolder(const FolderOwner& target)
{
    // Events and the root give a null pointer here and count as not scanned, and so does an empty
    // shoe-box node.
    const auto* folder = std::get_if<Node<ShoeBoxFolderNodeData>>(&target);
    return folder && *folder && folder->flags().referenced();
}

// Whatever node holds the folder's place gives it up; false when that is
// not a container.
bool freePlace(Library& library, URLNode folder)
{
    const RuntimeNodeID occupant = library.getNodeByURL(folder);
    if (!occupant)
        return true;
    // The occupant stays in the catalog and only loses its location, so that two nodes never claim
    // the same folder.
    if (occupant.type() == nodeTypeIndex<EventNodeData>) {
        setLocation(Node<EventNodeData>(occupant), URLNode());
        return true;
    }
    if (occupant.type() == nodeTypeIndex<ShoeBoxFolderNodeData>) {
        setLocation(Node<ShoeBoxFolderNodeData>(occupant), URLNode());
        return true;
    }
    logger.error("Cannot move event because target directory is occupied by {}",
                 library.getNodeID(occupant).toString());
    return false;
}

} // namespace

void ChangeRegulator::moveEvent(const MoveEvent& entry)
{
    // When the place can't be freed the event keeps its old location and nothing is announced;
    // freePlace has already logged the reason.
    if (!freePlace(m_library, entry.folder))
        return;
    setLocation(entry.originalEvent, entry.folder);
    // An event that was already referenced stays so wherever it lands; any other becomes
    // referenced only by landing in a scanned folder. Setting the flag again in the first case
    // changes nothing.
    if (isScannedFolder(entry.targetContainer) || entry.originalEvent.localFlags().referenced()) {
        entry.originalEvent.localFlags().referenced(true);
        emitChange(AutoAppliedChange::Action::keepReferencedEvent, entry, entry.originalEvent.runtimeID());
    } else {
        emitChange(AutoAppliedChange::Action::moveBackEventFolder, entry, entry.originalEvent.runtimeID());
    }
}

void ChangeRegulator::moveShoeBox(const MoveShoeBox& entry)
{
    const auto folder = entry.originalShoeBox;
    // Read before freePlace and setLocation, since the location set below overwrites the only
    // record of where the folder came from.
    const URLNode previous = folder.tryGetURL();
    if (!freePlace(m_library, entry.folder))
        return;
    // The catalog first follows the folder to where it lies now. If the move back throws later on,
    // the node still points at the real place.
    setLocation(folder, entry.folder);
    if (isScannedFolder(entry.targetContainer)) {
        logger.info("A shoe-box folder moved into a scanned folder is left there: {}", entry.folder.toString());
        return;
    }
    // A referenced folder may stay where the user put it, and without an earlier location there is
    // nowhere to move it back to. Neither case is announced.
    if (folder.flags().referenced() || !previous)
        return;
    // A folder moved by hand goes back to its previous place, under a free
    // name when that is taken; nothing is replaced.
    URLLock lock = writeLockBoth(entry.folder, previous.parent());
    const auto from = entry.folder.toNativePath();
    // Decoded first because the number is added to the plain name and the whole is encoded again:
    // "My%20Trip" becomes "My Trip", then "My Trip (1)", then one encoded segment. Adding to the
    // encoded form would encode its percent signs twice.
    const std::string name = decodePercent(previous.encodedName());
    // Number 0 tries the previous place itself; after that come "Trip (1)", "Trip (2)" and so on,
    // beside it in the same parent folder.
    for (int number = 0;; ++number) {
        const URLNode candidate =
            number == 0 ? previous : previous.parent() / encodePathSegment(fmt::format("{} ({})", name, number));
        // A numbered name can be free on disk and still belong to a catalog node whose folder is
        // missing, so the catalog is asked as well. The previous place needs no such check, as it
        // was this folder's own.
        if (number > 0 && m_library.getNodeByURL(candidate))
            continue;
        const auto to = candidate.toNativePath();
        const bool moved = runInWorker([&] {
            // The old parent may have been deleted since the folder left it, and the move needs it
            // to exist.
            createFoldersDurably(to.parent_path());
            return moveWithoutReplacing(from, to);
        });
        if (moved) {
            // Recorded only once the move has succeeded, so that the catalog never names a place
            // the folder did not reach.
            setLocation(folder, candidate);
            break;
        }
    }
    emitChange(AutoAppliedChange::Action::moveBackShoeBoxFolder, entry, folder.runtimeID());
}

// Changes about deleted files are queued without a current location; for those the text falls back
// to the file node.
std::string describe(const AmbiguousChange& change)
{
    return fmt::format("ambiguous change {} at {}", static_cast<std::uint32_t>(change.kind),
                       change.currentLocation ? change.currentLocation.toString() : change.file.toString());
}

ChangeRegulator::ChangeRegulator(Library& library, ChangeDetector& detector, std::function<void()> save,
                                 RegulatorServices services)
    : m_library(library), m_detector(detector), m_save(std::move(save)), m_services(std::move(services))
{
}

void ChangeRegulator::emitChange(AutoAppliedChange::Action action, const DetectedChange& change, RuntimeNodeID node,
                                 RuntimeNodeID replaced)
{
    m_autoApplied.emit(AutoAppliedChange{action, change, node, replaced});
}

void ChangeRegulator::applyAddedFiles(std::vector<Node<FileNodeData>>& addedFiles)
{
    // Nodes can have been deleted between their adoption and this call, so null ones are dropped
    // before anything uses them.
    std::vector<Node<FileNodeData>> files;
    for (const auto file : addedFiles)
        if (file)
            files.push_back(file);
    // Works per owner, not per file: ten files added to one event cost one computation of its
    // relations. Owners other than events and shoe-box folders are skipped.
    if (m_services.features) {
        for (const RuntimeNodeID owner : ownersOf(files)) {
            if (owner.type() != nodeTypeIndex<EventNodeData> && owner.type() != nodeTypeIndex<ShoeBoxFolderNodeData>)
                continue;
            // Guarded inside the loop, so a failure for one container does not keep the others
            // from getting their relations.
            logFailures(logger, LogLevel::error, "Failed to compute file relations of added files", [&] {
                m_services.features->computeFileRelations(owner, FileRelationComputationMode::fullAdditive);
            });
        }
    }
    // Their strong checksums were left out of the run; the organize that follows
    // computes the missing ones, so that the files can be synchronised.
    for (const auto file : files) {
        // Set by adopt for added files only; copies were hashed there and pass by.
        if (!file.localFlags().deferChecksum())
            continue;
        file.localFlags().deferChecksum(false);
        // A file whose checksum the detector did supply needs no second look; only one still
        // without a checksum is marked for checking.
        if (isAllZero(file.checksum()))
            file.localFlags().checkForChanges(true);
    }
    if (!files.empty())
        prefillWorkspace(files, m_library.rootNode());
    // Clearing makes it harmless to call this several times in a run, and it also restarts the
    // count that checkVariant is given.
    addedFiles.clear();
}

void ChangeRegulator::checkVariant(const DetectedChange& change, Node<FileNodeData> file, std::size_t addedCount)
{
    // Bounds the cost of a bulk import. The count includes the file at hand, so the 1st to the
    // 100th added file are checked and the 101st is not, until applyAddedFiles empties the list
    // and counting starts again.
    constexpr std::size_t variantCheckLimit = 100;
    if (!m_services.checkAddedFile || addedCount > variantCheckLimit)
        return;
    logFailures(logger, LogLevel::error, "Failed to check added file for variant status", [&] {
        // The callback gets the source first, but the announcement names the variant as the node
        // and the source as the one replaced, hence the swapped order.
        m_services.checkAddedFile(file, [&](Node<FileNodeData> source, Node<FileNodeData> variant) {
            emitChange(AutoAppliedChange::Action::variantReplacedInWorkspace, change, variant.runtimeID(),
                       source.runtimeID());
        });
    });
}

void ChangeRegulator::checkModifiedVariant(const DetectedChange& change, Node<FileNodeData> file)
{
    // Unlike the check for added files this one has no upper limit; it runs for each modified or
    // recovered file that reaches it.
    if (!m_services.checkModifiedFile)
        return;
    logFailures(logger, LogLevel::error, "Failed to check modified file for variant status", [&] {
        m_services.checkModifiedFile(file, [&](Node<FileNodeData> source, Node<FileNodeData> variant) {
            emitChange(AutoAppliedChange::Action::variantReplacedInWorkspace, change, variant.runtimeID(),
                       source.runtimeID());
        });
    });
}

void ChangeRegulator::shutdown()
{
    if (m_shutdown)
        return;
    // Set before the cleanup, so a second call returns at once even if the cleanup threw; a failed
    // cleanup is logged and not tried again.
    m_shutdown = true;
    if (!m_services.cleanUpEditedFiles)
        return;
    logFailures(logger, LogLevel::error, "Failed to clean up edit copies", [&] { m_services.cleanUpEditedFiles(); });
}

bool ChangeRegulator::inWrongShoeBox(URLNode file, const FolderOwner& target, Node<FileNodeData> catalogued)
{
    const auto* folder = std::get_if<Node<ShoeBoxFolderNodeData>>(&target);
    // Only media files in a managed folder are judged by date. Referenced folders keep whatever
    // the user put there, and without the service no file counts as misplaced.
    if (!folder || !*folder || folder->flags().referenced() || !m_services.expectedShoeBoxFolder ||
        !isMediaFile(file.encodedName()))
        return false;
    const auto expected = m_services.expectedShoeBoxFolder(file, catalogued);
    // An unknown folder counts as right: if null comes back, the file is accepted where it lies;
    // if folder A comes back for a file lying in B, the result is true.
    return expected && expected != *folder;
}

void ChangeRegulator::copyShoeBox(const CopyShoeBox& entry)
{
    if (!m_services.storage) {
        logger.info("A copied shoe-box folder is left where it lies: {}", entry.folder.toString());
        return;
    }
    // If the merge throws, the announcement below is skipped and the error passes to the caller;
    // within a run, step logs it.
    mergeBack(*m_services.storage, entry.originalShoeBox, entry.folder);
    emitChange(AutoAppliedChange::Action::moveBackShoeBoxFolder, entry, entry.originalShoeBox.runtimeID());
}

bool ChangeRegulator::processDetections(const ProgressCallback& progress)
{
    QUILLO_ASSERT(!m_shutdown, "Change regulation after shutdown.");
    const ContainerFileMarker marker(m_library);
    // Emptied at the start and not at the end, so that ambiguousChanges() can still be read after
    // the run, up to the next one.
    m_ambiguous.clear();
    std::vector<Node<FileNodeData>> addedFiles;
    MonoTime lastStore = MonoClock::now();
    bool needScan = false;
    bool result = false;

    // Returning false asks the detector to stop. The shutdown flag is tested before each entry, so
    // a run ends between two changes and not in the middle of one.
    auto step = [&](DetectedChange& change, std::size_t index, std::size_t count) {
        if (m_shutdown)
            return false;
        if (progress && !progress({ProgressStep::processChanges, index, count})) {
            logger.diagnostic("Cancelling change regulation ({} of {} done)", index, count);
            return false;
        }
        // The interval is only looked at when a change arrives. If the last save was six minutes
        // ago, the pending files are finished and the catalog is saved before this change is
        // handled.
        if (MonoClock::now() - lastStore > saveInterval) {
            // Must come before the save, so that the written catalog holds the relations and the
            // checksum flags of the files adopted so far.
            applyAddedFiles(addedFiles);
            if (m_save)
                m_save();
            lastStore = MonoClock::now();
        }
        logger.diagnostic("Processing change: {}", describe(change));
        // The lambda's result is kept in needScan because logFailures wraps the call; after an
        // exception the flag stays as it was and step still returns true.
        logFailures(logger, LogLevel::error, "Failed to process change detection", [&] {
            if (processDetection(change, addedFiles))
                needScan = true;
        });
        return true;
    };
    // The detector's own figures are ignored; the callback reports 0 of 0 and serves mainly to let
    // the user cancel during a scan.
    auto scanProgress = [&](const ChangeDetector::ScanProgress&) {
        return !progress || progress({ProgressStep::collectChanges, 0, 0});
    };
    // One pass is usually enough. A second follows when a change created an event for a new media
    // folder, whose files then have to be found; needScan is reset each time so that the loop can
    // end.
    for (;;) {
        needScan = false;
        if (progress && !progress({ProgressStep::collectChanges, 0, 0}))
            break;
        if (m_detector.consumeChanges(step, scanProgress) != ChangeDetector::Status::ok)
            break;
        result = true;
        if (!needScan)
            break;
        m_detector.scanOutstandingURLs();
    }
    if (!m_ambiguous.empty()) {
        std::string lines;
        for (const auto& change : m_ambiguous)
            lines += "\n    " + describe(change);
        logger.diagnostic("The following changes were ambiguous:{}", lines);
    }
    // Also reached after a cancelled pass, so files adopted before the stop still get their
    // relations, checksum marks and workspace entry.
    applyAddedFiles(addedFiles);
    // Raised last, so that listeners find the list complete and the added files already processed.
    if (!m_ambiguous.empty())
        m_ambiguousSignal.emit();
    return result;
}

// The alternatives of the change exclude each other, so the order of the branches does not matter;
// the order of the tests within a branch does. Only a new media folder returns true. An ambiguous
// case leaves the catalog as it was, except for a deleted file, which is marked missing first.
bool ChangeRegulator::processDetection(const DetectedChange& change, std::vector<Node<FileNodeData>>& addedFiles)
{
    using Action = AutoAppliedChange::Action;
    const auto root = m_library.rootNode();
    if (const auto* move = std::get_if<MoveFile>(&change)) {
        // An earlier entry of the run, or the user, may have deleted the node by now; takeOver
        // needs an owner to remove it from.
        if (!m_library.getOwner(move->originalFileNode)) {
            logger.warn("Moved file node has no owner. Deleted before the change could be handled? {}",
                        move->file.toString());
            return false;
        }
        if (std::holds_alternative<Node<RootNodeData>>(move->targetContainer)) {
            ambiguous({isMediaFile(move->file.encodedName()) ? AmbiguousKind::libraryMediaFileMovedToRoot
                                                             : AmbiguousKind::libraryNonMediaFileMovedToRoot,
                       move->file, move->originalFileNode, {}, {}, {}, root});
            return false;
        }
        // Tested before takeOver, so a misplaced file keeps its old owner and location in the
        // catalog until the ambiguity is resolved.
        if (inWrongShoeBox(move->file, move->targetContainer, move->originalFileNode)) {
            ambiguous({AmbiguousKind::libraryMediaFileMovedToWrongShoeBox, move->file, move->originalFileNode, {}, {},
                       {}, move->targetContainer});
            return false;
        }
        takeOver(*move);
        const bool intoEvent = std::holds_alternative<Node<EventNodeData>>(move->targetContainer);
        emitChange(intoEvent ? Action::keepFileInEventFolder : Action::keepFileInShoeBoxFolder, change,
                   move->originalFileNode.runtimeID());
        return false;
    }
    if (const auto* copy = std::get_if<CopyFile>(&change)) {
        if (std::holds_alternative<Node<RootNodeData>>(copy->targetContainer)) {
            ambiguous({AmbiguousKind::libraryMediaFileCopiedToRoot, copy->file, copy->originalFileNode, {}, {}, {},
                       root});
            return false;
        }
        if (inWrongShoeBox(copy->file, copy->targetContainer, copy->originalFileNode)) {
            ambiguous({AmbiguousKind::libraryMediaFileCopiedToWrongShoeBox, copy->file, copy->originalFileNode, {}, {},
                       {}, copy->targetContainer});
            return false;
        }
        // Hashed at once where the detector gave no checksum, in contrast to added files, whose
        // hashing is put off.
        const auto node = adopt(copy->file, copy->targetContainer, copy->checksum, copy->weakChecksum, false);
        addedFiles.push_back(node);
        const bool intoEvent = std::holds_alternative<Node<EventNodeData>>(copy->targetContainer);
        emitChange(intoEvent ? Action::keepFileInEventFolder : Action::keepFileInShoeBoxFolder, change,
                   node.runtimeID());
        return false;
    }
    if (const auto* add = std::get_if<AddFile>(&change)) {
        const bool media = isMediaFile(add->file.encodedName());
        // The file may have vanished between detection and now. Only media files are worth a
        // warning; others are skipped silently.
        if (!isRegularFile(add->file)) {
            if (media)
                logger.warn("File detected as added is missing before the change got processed: {}",
                            add->file.toString());
            return false;
        }
        if (std::holds_alternative<Node<RootNodeData>>(add->targetContainer)) {
            if (!media) {
                ambiguous({AmbiguousKind::nonMediaFileAddedToRoot, add->file, {}, {}, {}, {}, root});
            } else if (m_services.importRootFile) {
                const auto imported = m_services.importRootFile(add->file);
                emitChange(Action::addFileToShoeBoxFolder, change, imported.runtimeID());
            } else {
                logger.info("A media file at the library root is left in place: {}", add->file.toString());
            }
            return false;
        }
        // A new file has no catalog node yet, so the expected folder has to be found from the file
        // alone.
        if (inWrongShoeBox(add->file, add->targetContainer, {})) {
            ambiguous({AmbiguousKind::mediaFileAddedToWrongShoeBox, add->file, {}, {}, {}, {}, add->targetContainer});
            return false;
        }
        // Hashing is deferred to keep the run short; the flag set in adopt lets applyAddedFiles
        // mark the files that still need it.
        const auto node = adopt(add->file, add->targetContainer, add->checksum, add->weakChecksum, true);
        addedFiles.push_back(node);
        // Used three times below: for the hidden items, the announced action and, with media, the
        // one combination kept out of the hidden items, a non-media file added to an event.
        const bool intoEvent = std::holds_alternative<Node<EventNodeData>>(add->targetContainer);
        // The workspace prefill of the run shows what the user prefers.
        if (const auto hidden = m_library.rootNode().hiddenItems(); hidden && (media || !intoEvent))
            hidden.items().add(node);
        emitChange(intoEvent ? Action::addFileToEventFolder : Action::addFileToShoeBoxFolder, change,
                   node.runtimeID());
        checkVariant(change, node, addedFiles.size());
        return false;
    }
    if (const auto* changed = std::get_if<ChangeFile>(&change)) {
        // Nothing is hashed here; the flag only requests a later check of the content.
        changed->fileNode.localFlags().checkForChanges(true);
        checkModifiedVariant(change, changed->fileNode);
        return false;
    }
    if (const auto* removed = std::get_if<RemoveFile>(&change)) {
        fileGone(*removed);
        return false;
    }
    if (const auto* recovered = std::get_if<RecoverFile>(&change)) {
        // Presence alone is not enough: a file with other bytes stays missing and is not checked
        // as a variant.
        if (!holdsCatalogContent(recovered->fileNode))
            return false;
        markContentInPlace(recovered->fileNode);
        checkModifiedVariant(change, recovered->fileNode);
        return false;
    }
    if (const auto* copy = std::get_if<CopyEvent>(&change)) {
        // A copied event refers to its original node. The foreign and returned containers below
        // leave that slot empty and pass on the id they carry, events also their caption.
        ambiguous({containerKind(copy->targetContainer, AmbiguousKind::eventCopiedToRoot), copy->folder, {},
                   copy->originalEvent, {}, {}, copy->targetContainer});
        return false;
    }
    if (const auto* loose = std::get_if<AddForeignEvent>(&change)) {
        ambiguous({containerKind(loose->targetContainer, AmbiguousKind::foreignEventAddedToRoot), loose->folder, {}, {},
                   loose->id, loose->caption, loose->targetContainer});
        return false;
    }
    if (const auto* loose = std::get_if<ReturnEvent>(&change)) {
        ambiguous({containerKind(loose->targetContainer, AmbiguousKind::returnedEventAddedToRoot), loose->folder, {},
                   {}, loose->id, loose->caption, loose->targetContainer});
        return false;
    }
    if (const auto* loose = std::get_if<AddForeignShoeBox>(&change)) {
        ambiguous({containerKind(loose->targetContainer, AmbiguousKind::foreignShoeBoxAddedToRoot), loose->folder, {},
                   {}, loose->id, {}, loose->targetContainer});
        return false;
    }
    if (const auto* loose = std::get_if<ReturnShoeBox>(&change)) {
        ambiguous({containerKind(loose->targetContainer, AmbiguousKind::returnedShoeBoxAddedToRoot), loose->folder,
                   {}, {}, loose->id, {}, loose->targetContainer});
        return false;
    }
    if (const auto* move = std::get_if<MoveEvent>(&change)) {
        moveEvent(*move);
        return false;
    }
    if (const auto* move = std::get_if<MoveShoeBox>(&change)) {
        moveShoeBox(*move);
        return false;
    }
    if (const auto* copy = std::get_if<CopyShoeBox>(&change)) {
        copyShoeBox(*copy);
        return false;
    }
    if (const auto* media = std::get_if<AddMediaFolder>(&change)) {
        EventNodeData data;
        // The folder name is percent-encoded in the URL, so "Summer%20Trip" gives the caption
        // "Summer Trip".
        data.caption = Text(decodePercent(media->folder.encodedName()));
        // Dated now, like an event made by hand; organisation places its folder by this date.
        const LocalDateTime now = LocalDateTime::currTime();
        data.startTime = now;
        data.keyTime = now.toDateTime();
        const auto event = m_library.create(std::move(data));
        root.events().add(event);
        setLocation(event, media->folder);
        emitChange(Action::createEvent, change, event.runtimeID());
        // The new event starts without files. Marking the folder and returning true makes
        // processDetections scan again, and the folder's files then arrive as changes of their
        // own.
        m_detector.markFolderForScan(media->folder);
        return true;
    }
    // Removal marks the container and its files as missing. Recovery clears only the container's
    // flag: each file has to come back through its own RecoverFile entry, which compares the
    // content first.
    if (const auto* entry = std::get_if<RemoveEvent>(&change))
        setMissingOfContainer(entry->event, true, true);
    else if (const auto* entry = std::get_if<RecoverEvent>(&change))
        setMissingOfContainer(entry->event, false, false);
    else if (const auto* entry = std::get_if<RemoveShoeBox>(&change))
        setMissingOfContainer(entry->shoeBox, true, true);
    else if (const auto* entry = std::get_if<RecoverShoeBox>(&change))
        setMissingOfContainer(entry->shoeBox, false, false);
    return false;
}

void ChangeRegulator::takeOver(const MoveFile& entry)
{
    const auto file = entry.originalFileNode;
    const RuntimeNodeID owner = m_library.getOwner(file).runtimeID();
    const RuntimeNodeID target = idOf(entry.targetContainer);
    // Ownership changes hands only when the container differs; after a plain rename inside one
    // folder, removing and adding again would be needless work.
    if (owner != target) {
        removeFromContainer(owner, file);
        addToContainer(target, file);
        setLocation(file, entry.file);
    }
    if (lastSegment(file.path().str()) != entry.file.encodedName())
        file.flags().deduplicatedFilename(false);
    setLocation(file, entry.file);
    markContentInPlace(file);
}

Node<FileNodeData> ChangeRegulator::adopt(URLNode file, const FolderOwner& container, const ChangeChecksum& checksum,
                                          const ChangeWeakChecksum& weakChecksum, bool deferChecksum)
{
    FileNodeData data;
    data.checksum = checksum;
    data.weakChecksum = weakChecksum;
    if (!deferChecksum) {
        // A copy always carries both checksums.
        if (data.checksum == ChangeChecksum{})
            data.checksum = calculateChecksum(file.url());
        if (data.weakChecksum == ChangeWeakChecksum{})
            data.weakChecksum = calculateWeakChecksum(file.url());
    }
    const auto node = m_library.create(std::move(data));
    if (deferChecksum)
        node.localFlags().deferChecksum(true);
    addToContainer(idOf(container), node);
    setLocation(node, file);
    // Called last, when the node has its owner and location. A failure here is only a warning, and
    // the file stays adopted.
    if (m_services.fileAdopted) {
        logFailures(logger, LogLevel::warn, "Failed to read the metadata of an adopted file",
                    [&] { m_services.fileAdopted(node, file); });
    }
    return node;
}

void ChangeRegulator::fileGone(const RemoveFile& entry)
{
    const auto file = entry.fileNode;
    // The entry can be out of date: if a regular file lies at the place again, nothing is marked.
    // A node without a location counts as gone.
    if (const URLNode url = file.tryGetURL(); url && isRegularFile(url))
        return;
    file.localFlags().missing(true);
    const NodeID id = m_library.getNodeID(file.runtimeID());
    // For these files the absence is no decision of the user's, so they are marked but no question
    // is queued. Files in the trash are treated the same way below.
    if (file.localFlags().notDownloaded() || file.localFlags().importing()) {
        logger.verboseDebug("Just settings missing flag for not yet downloaded/imported file {}", id.toString());
        return;
    }
    if (file.flags().inTrash()) {
        logger.verboseDebug("Just settings missing flag for trash file {}", id.toString());
        return;
    }
    const auto owner = m_library.getOwner(file);
    // Holding the type is not enough, since the owner may hold an empty node; that case ends in
    // the warning.
    if (owner.holds<EventNodeData>() && owner.get<EventNodeData>()) {
        ambiguous({AmbiguousKind::fileDeletedFromEvent, {}, file, {}, {}, {}, owner.get<EventNodeData>()});
    } else if (owner.holds<ShoeBoxFolderNodeData>() && owner.get<ShoeBoxFolderNodeData>()) {
        ambiguous({AmbiguousKind::fileDeletedFromShoeBox, {}, file, {}, {}, {}, owner.get<ShoeBoxFolderNodeData>()});
    } else {
        logger.warn("Deleted file {} ({}) not owned by an event or shoe box folder!?", id.toString(),
                    file.path().str());
    }
}

bool ChangeRegulator::holdsCatalogContent(Node<FileNodeData> file)
{
    // Not hashed yet: the organize hashes it once it is back.
    if (isAllZero(file.checksum()))
        return true;
    const URLNode url = file.tryGetURL();
    if (!url)
        return false;
    try {
        // Hashes the bytes on disk anew. A read error is caught and counts as no match, so the
        // file stays missing and the run is not disturbed.
        if (calculateChecksum(url.url()) == file.checksum())
            return true;
        logger.info("A missing file is back with other content than the catalog's and stays missing: {}",
                    url.toString());
    } catch (const std::exception& error) {
        logger.warn("A missing file that is back could not be read and stays missing: {} ({})", url.toString(),
                    error.what());
    }
    return false;
}

// Flags are written only where they differ, so nodes already in the wanted state are not touched.
template <class T>
void ChangeRegulator::setMissingOfContainer(Node<T> container, bool missing, bool withFiles)
{
    if (container.localFlags().missing() != missing)
        container.localFlags().missing(missing);
    if (!withFiles)
        return;
    for (const auto file : filesOf(container))
        if (file.localFlags().missing() != missing)
            file.localFlags().missing(missing);
}

} // namespace quillo
