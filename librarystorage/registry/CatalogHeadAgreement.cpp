#include "librarystorage/registry/CatalogHeadAgreement.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/revision/RevisionStream.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/KnownFileStates.h"
#include "librarystorage/revisions/CatalogRecordsID.h"
#include "librarystorage/revisions/LibraryRevStorage.h"
#include "librarystorage/revisions/LibrarySnapshot.h"
#include "librarystorage/revisions/SnapshotBase.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/HeadUpdate.h"
#include "librarystorage/sync/JoinedFolderPlaces.h"
#include "librarystorage/sync/MergeSanitizing.h"
#include "librarystorage/sync/PendingMoves.h"
#include "librarystorage/sync/URLFixup.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibrary");

// Hands the revisions to a worker and has the store let go of the HEAD it
// read, however the scope ends; declared after the revisions it holds.
class RevisionsReleasedAtEnd {
public:
    explicit RevisionsReleasedAtEnd(LibraryRevStorage& revisions) : m_revisions(revisions) {}
    ~RevisionsReleasedAtEnd()
    {
        for (LibraryRevision* revision : m_held)
            releaseOnWorker(std::move(*revision));
        m_revisions.releaseHeadRevision();
    }
    RevisionsReleasedAtEnd(const RevisionsReleasedAtEnd&) = delete;
    RevisionsReleasedAtEnd& operator=(const RevisionsReleasedAtEnd&) = delete;

    void add(LibraryRevision& revision) { m_held.push_back(&revision); }

private:
    LibraryRevStorage& m_revisions;
    std::vector<LibraryRevision*> m_held;
};

RevisionID catalogIDWith(std::span<const SerializedNode> nodes, const RevisionInfo& info)
{
    return runInWorker([&] { return computeRevisionID(info, nodes); });
}

// The catalog's records in the order of a finalised revision. The serialiser
// writes that order already; the ordering checks it.
LibraryRevision orderedCatalogRevision(std::vector<SerializedNode> records, const NodeID& rootID)
{
    LibraryRevision revision;
    revision.nodes = runInWorker([&] {
        std::vector<SerializedNode> taken = std::move(records);
        return SharedArray<SerializedNode>(std::move(taken));
    });
    SharedArray<SerializedNode> unordered = revision.nodes;
    revision.finalize(rootID);
    freeOnWorker(std::move(unordered));
    return revision;
}

LibraryRevision orderedCatalogRevision(Library& library)
{
    const Node<RootNodeData> root = library.rootNode();
    return orderedCatalogRevision(snapshotRecords(root), library.getNodeID(root.runtimeID()));
}

// The revisions the catalog's instances were synchronised at: the catalog
// was saved after each of them was taken in, so it descends from them.
std::vector<RevisionID> catalogSyncMarks(Library& library)
{
    std::vector<RevisionID> marks;
    library.rootNode().instances().get().forEach([&](Node<InstanceNodeData> instance) {
        for (const auto& bytes : {instance.lastSyncRev(), instance.lastSyncMergeRev()}) {
            RevisionID id;
            id.bytes = bytes;
            if (!id.isZero())
                marks.push_back(id);
        }
    });
    return marks;
}

CatalogHeadComparison placeCatalogInHistory(Library& library, LibraryRevStorage& revisions,
                                            const LibraryRevision& snapshot, std::optional<std::int64_t> writtenAt)
{
    const RevisionID head = revisions.head();
    SnapshotNodes state = runInWorker([&] { return indexSnapshot(snapshot.nodes.span()); });
    const std::vector<RevisionID> marks = catalogSyncMarks(library);
    const RevisionID base = findSnapshotBase(revisions, state, SnapshotOrigin{marks, writtenAt, snapshot.nodes.span()});
    freeOnWorker(std::move(state));
    if (base == head)
        return {CatalogHeadState::aheadOfHead, base};
    if (const auto info = revisions.getRevision(base); info && catalogIDWith(snapshot.nodes.span(), *info) == base)
        return {CatalogHeadState::behindHead, base};
    return {CatalogHeadState::divergedFromHead, base};
}

// What HEAD's state brings to the catalog: its records that differ from the
// catalog's and the root, and the files the catalog lacked.
struct RecordsToBring {
    std::vector<SerializedNode> nodes;
    std::vector<NodeID> newFiles;
};

RecordsToBring recordsReachingTarget(const LibraryRevision& target, const LibraryRevision& snapshot)
{
    RecordsToBring brought;
    std::unordered_set<NodeID> changed;
    for (const ChangedNode& change : diffRevisions(snapshot, target).nodes) {
        if (change.kind() == ChangedNode::Kind::removed)
            continue;
        changed.insert(change.id());
        if (change.kind() == ChangedNode::Kind::added && change.added().type.view() == "file")
            brought.newFiles.push_back(change.id());
    }
    const std::span<const SerializedNode> all = target.nodes.span();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + 1 == all.size() || changed.contains(all[i].id))
            brought.nodes.push_back(all[i]);
    }
    return brought;
}

// A file's place in the trash comes from the trash can's list, whose record
// HEAD's records apply after the file's: a file they moved to the trash is
// left without a URL then. Derived again once both are applied.
void placeTrashedFiles(Library& library)
{
    const auto instance = library.rootNode().instance();
    const auto trash = instance ? instance.trashCan() : Node<TrashCanNodeData>();
    if (!trash)
        return;
    std::vector<Node<FileNodeData>> unplaced;
    trash.files().get().forEach([&](Node<FileNodeData> file) {
        if (!file.tryGetURL())
            unplaced.push_back(file);
    });
    AutoYielder yielder;
    for (const auto file : unplaced) {
        yielder.checkpointUninterruptible();
        library.updateURLMap(file);
    }
}

// A file brought to the catalog and what its place must hold to count as it.
struct BroughtFile {
    Node<FileNodeData> file;
    std::filesystem::path place;
    std::optional<std::uint64_t> size;
    std::optional<StrongChecksum> checksum;
};

// Whether a regular file (not a link) of the size and checksum, where they are known, lies at the place.
bool heldAtPlace(const BroughtFile& brought)
{
    struct stat info {};
    if (::lstat(brought.place.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (brought.size && static_cast<std::uint64_t>(info.st_size) != *brought.size)
        return false;
    if (!brought.checksum)
        return true;
    try {
        return calculateChecksumNoThread(URL::fromNativePath(brought.place)) == *brought.checksum;
    } catch (const std::exception&) {
        return false;
    }
}

// The files HEAD brought are missing unless their place holds their bytes;
// those found there are handed to the change check.
void markBroughtFiles(Library& library, std::span<const NodeID> ids, const KnownFileStates* fileStates)
{
    AutoYielder yielder;
    std::vector<BroughtFile> files;
    for (const NodeID& id : ids) {
        yielder.checkpointUninterruptible();
        const auto file = library.getNode<FileNodeData>(id);
        if (!file || file.localFlags().jitCache())
            continue;
        const URLNode url = file.tryGetURL();
        if (!url || url.schema() != "file") {
            file.localFlags().missing(true);
            continue;
        }
        BroughtFile brought{file, url.toNativePath(), std::nullopt, std::nullopt};
        if (const StrongChecksum checksum = file.checksum(); checksum != StrongChecksum{})
            brought.checksum = checksum;
        if (fileStates) {
            if (const auto known = fileStates->stateOf(file))
                brought.size = known->size;
        }
        files.push_back(std::move(brought));
    }
    const std::vector<bool> held = runInWorker([&] {
        std::vector<bool> found;
        found.reserve(files.size());
        for (const BroughtFile& brought : files)
            found.push_back(heldAtPlace(brought));
        return found;
    });
    for (std::size_t i = 0; i < files.size(); ++i) {
        yielder.checkpointUninterruptible();
        if (held[i])
            files[i].file.localFlags().checkForChanges(true);
        else
            files[i].file.localFlags().missing(true);
    }
    freeOnWorker(std::move(files));
}

// HEAD's changes since the base with the catalog's; HEAD's side wins a node both changed.
LibraryRevision mergeCatalogIntoHead(LibraryRevStorage& revisions, const RevisionID& base,
                                     const LibraryRevision& head, const LibraryRevision& snapshot)
{
    LibraryRevision baseRevision = revisions.loadFullRevision(base);
    LibraryRevision merged = runInWorker([&] {
        const RevisionDiff headChanges = diffRevisions(baseRevision, head);
        const RevisionDiff catalogChanges = diffRevisions(baseRevision, snapshot);
        return sync::mergeSanitized(baseRevision, headChanges, catalogChanges, false);
    });
    releaseOnWorker(std::move(baseRevision));
    return merged;
}

} // namespace

struct CatalogHeadCheck::Pending {
    LibraryRevStorage& revisions;
    std::optional<std::int64_t> catalogWrittenAt;
    RevisionID head;
    std::optional<RevisionInfo> headInfo;
    Library* library = nullptr;
    // The id of the records read from the catalog file, on a worker.
    Task catalogTask;
    bool catalogAgreed = false;
    // The library's graph, when the catalog's records did not agree.
    Task libraryTask;
    std::vector<SerializedNode> records;
    bool agreed = true;
    std::exception_ptr failure;

    void join()
    {
        catalogTask.joinUninterruptible();
        libraryTask.joinUninterruptible();
    }
};

CatalogHeadCheck::CatalogHeadCheck(LibraryRevStorage& revisions, std::optional<std::int64_t> catalogWrittenAt)
    : m_pending(new Pending{revisions, catalogWrittenAt, revisions.head(), std::nullopt, nullptr, {}, false, {}, {},
                            true, nullptr})
{
    Pending& pending = *m_pending;
    if (pending.head.isZero())
        return;
    pending.headInfo = revisions.getRevision(pending.head);
    if (!pending.headInfo)
        logger.error("The HEAD revision {} is not in the revision store; the catalog is not compared with it",
                     pending.head.toHexString());
}

CatalogHeadCheck::~CatalogHeadCheck()
{
    if (m_pending) {
        m_pending->join();
        freeOnWorker(std::move(m_pending->records));
    }
}

void CatalogHeadCheck::checkCatalogRecords(std::shared_ptr<const std::vector<SerializedNode>> records)
{
    Pending& pending = *m_pending;
    if (!pending.headInfo || !records || records->empty())
        return;
    pending.catalogTask = runTask([&pending, held = std::move(records)]() mutable {
        try {
            pending.catalogAgreed = runInWorker([&] {
                const std::vector<SerializedNode>& catalog = *held;
                const NodeID rootID = catalog.back().id;
                const bool agreed = catalogRecordsID(catalog, rootID, *pending.headInfo) == pending.head;
                // The last holder frees them here, away from the loop.
                held.reset();
                return agreed;
            });
        } catch (const std::exception& error) {
            // The library's graph is compared instead.
            logger.diagnostic("The catalog's records were not compared with HEAD: {}", error.what());
        }
    });
}

void CatalogHeadCheck::checkLibrary(Library& library)
{
    Pending& pending = *m_pending;
    pending.library = &library;
    if (!pending.headInfo)
        return;
    pending.libraryTask = runTask([&pending] {
        pending.catalogTask.joinUninterruptible();
        if (pending.catalogAgreed)
            return;
        try {
            // Load-time repairs may have changed the graph the records gave.
            pending.records = snapshotRecords(pending.library->rootNode());
            // Records that agree are freed there and then, while the caller goes on.
            pending.agreed = runInWorker([&pending] {
                const bool agreed = computeRevisionID(*pending.headInfo, pending.records) == pending.head;
                if (agreed)
                    std::vector<SerializedNode>().swap(pending.records);
                return agreed;
            });
        } catch (...) {
            pending.failure = std::current_exception();
        }
    });
}

CatalogHeadComparison CatalogHeadCheck::result()
{
    const std::unique_ptr<Pending> pending = std::move(m_pending);
    pending->join();
    if (pending->failure)
        std::rethrow_exception(pending->failure);
    if (!pending->headInfo || pending->catalogAgreed || pending->agreed)
        return {};
    Library& library = *pending->library;
    LibraryRevStorage& revisions = pending->revisions;
    const NodeID rootID = library.getNodeID(library.rootNode().runtimeID());
    LibraryRevision snapshot = orderedCatalogRevision(std::move(pending->records), rootID);
    RevisionsReleasedAtEnd released(revisions);
    released.add(snapshot);
    if (catalogIDWith(snapshot.nodes.span(), *pending->headInfo) == pending->head)
        return {};
    return placeCatalogInHistory(library, revisions, snapshot, pending->catalogWrittenAt);
}

CatalogHeadComparison compareCatalogWithHead(Library& library, LibraryRevStorage& revisions,
                                             std::optional<std::int64_t> catalogWrittenAt)
{
    CatalogHeadCheck check(revisions, catalogWrittenAt);
    check.checkLibrary(library);
    return check.result();
}

namespace {

// HEAD's records that the library lacks, read and compared on workers.
RecordsToBring recordsOfHead(Library& library, LibraryRevStorage& revisions, const CatalogHeadComparison& comparison)
{
    LibraryRevision snapshot = orderedCatalogRevision(library);
    LibraryRevision target;
    RevisionsReleasedAtEnd released(revisions);
    released.add(snapshot);
    released.add(target);
    target = revisions.loadFullRevision(revisions.head());
    if (comparison.state == CatalogHeadState::divergedFromHead) {
        if (comparison.base.isZero()) {
            logger.warn("The catalog descends from no revision of its HEAD's history that was found; "
                        "it takes HEAD's state");
        } else {
            LibraryRevision merged = mergeCatalogIntoHead(revisions, comparison.base, target, snapshot);
            releaseOnWorker(std::exchange(target, std::move(merged)));
        }
    }
    return runInWorker([&] { return recordsReachingTarget(target, snapshot); });
}

// Applies the records; the ids of the files they brought.
std::vector<NodeID> applyRecords(Library& library, RecordsToBring brought)
{
    std::unordered_set<NodeID> written;
    for (const SerializedNode& node : brought.nodes)
        written.insert(node.id);
    NodeGraphReadOptions options;
    options.onFixupURLs = [&written](Node<RootNodeData> root) { sync::fixupURLsAfterMerge(root, written); };
    deserializeNodeGraph(brought.nodes, library, options);
    freeOnWorker(std::move(brought.nodes));
    placeTrashedFiles(library);
    return std::move(brought.newFiles);
}

// The places, before the records apply, of the files whose place they may
// change: files whose own record changes, and the files of events and
// shoe-box folders whose records change (a file that moved between them).
sync::OldFiles placesBefore(Library& library, std::span<const SerializedNode> records)
{
    sync::OldFiles places;
    AutoYielder yielder;
    const auto note = [&](Node<FileNodeData> file) {
        if (!places.contains(file))
            places.emplace(file, sync::describeOldFile(library, file));
        yielder.checkpointUninterruptible();
    };
    for (const SerializedNode& record : records) {
        const RuntimeNodeID node = library.getRuntimeNodeID(record.id);
        if (const auto file = as<FileNodeData>(node))
            note(file);
        else if (const auto event = as<EventNodeData>(node))
            event.files().get().forEach(note);
        else if (const auto folder = as<ShoeBoxFolderNodeData>(node))
            folder.files().get().forEach(note);
    }
    return places;
}

} // namespace

void bringCatalogToHead(Library& library, LibraryRevStorage& revisions, const CatalogHeadComparison& comparison,
                        const KnownFileStates* fileStates)
{
    std::vector<NodeID> newFiles = applyRecords(library, recordsOfHead(library, revisions, comparison));
    markBroughtFiles(library, newFiles, fileStates);
    freeOnWorker(std::move(newFiles));
}

void bringCatalogToHead(BramoLibraryStorageFolder& storage, LibraryRevStorage& revisions,
                        const CatalogHeadComparison& comparison, const KnownFileStates* fileStates)
{
    Library& library = storage.library();
    RecordsToBring records = recordsOfHead(library, revisions, comparison);
    const sync::OldFiles before = placesBefore(library, records.nodes);
    std::vector<NodeID> newFiles = applyRecords(library, std::move(records));
    // Containers first: their files' places follow from their folders.
    if (const std::size_t adopted = storage.adoptUnplacedFolders())
        logger.info("{} events and shoe-box folders that HEAD brought took their folders in {}", adopted,
                    storage.basePath().toNativePath().string());
    sync::handOnJoinedShoeBoxPlaces(library);
    markBroughtFiles(library, newFiles, fileStates);
    freeOnWorker(std::move(newFiles));
    sync::recordPendingMoves(storage, before);
}

} // namespace quillo::registry
