#include "librarystorage/registry/CatalogHeadAgreement.h"

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/revision/RevisionMerge.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/revision/RevisionStream.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarystorage/revisions/CatalogRecordsID.h"
#include "librarystorage/revisions/LibraryRevStorage.h"
#include "librarystorage/revisions/LibrarySnapshot.h"
#include "librarystorage/revisions/SnapshotBase.h"
#include "librarystorage/sync/MergeSanitizing.h"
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
    const RevisionID base = findSnapshotBase(revisions, state, SnapshotOrigin{marks, writtenAt});
    freeOnWorker(std::move(state));
    if (base == head)
        return {CatalogHeadState::aheadOfHead, base};
    if (const auto info = revisions.getRevision(base); info && catalogIDWith(snapshot.nodes.span(), *info) == base)
        return {CatalogHeadState::behindHead, base};
    return {CatalogHeadState::divergedFromHead, base};
}

// The target's records that differ from the snapshot, and the root.
std::vector<SerializedNode> recordsReachingTarget(const LibraryRevision& target, const LibraryRevision& snapshot)
{
    std::unordered_set<NodeID> changed;
    for (const ChangedNode& change : diffRevisions(snapshot, target).nodes) {
        if (change.kind() != ChangedNode::Kind::removed)
            changed.insert(change.id());
    }
    const std::span<const SerializedNode> all = target.nodes.span();
    std::vector<SerializedNode> nodes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + 1 == all.size() || changed.contains(all[i].id))
            nodes.push_back(all[i]);
    }
    return nodes;
}

// HEAD's changes since the base with the catalog's; HEAD's side wins a node both changed.
LibraryRevision mergeCatalogIntoHead(LibraryRevStorage& revisions, const RevisionID& base,
                                     const LibraryRevision& head, const LibraryRevision& snapshot)
{
    LibraryRevision baseRevision = revisions.loadFullRevision(base);
    LibraryRevision merged = runInWorker([&] {
        const RevisionDiff headChanges = diffRevisions(baseRevision, head);
        const RevisionDiff catalogChanges = diffRevisions(baseRevision, snapshot);
        return mergeRevisions(baseRevision, headChanges, catalogChanges, false, sync::MergedNodeSanitizer());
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

void bringCatalogToHead(Library& library, LibraryRevStorage& revisions, const CatalogHeadComparison& comparison)
{
    std::vector<SerializedNode> nodes;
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
        nodes = runInWorker([&] { return recordsReachingTarget(target, snapshot); });
    }

    std::unordered_set<RuntimeNodeID> before;
    for (const auto file : allFiles(library))
        before.insert(file.runtimeID());
    NodeGraphReadOptions options;
    options.onFixupURLs = [](Node<RootNodeData> root) { sync::fixupURLsAfterMerge(root); };
    deserializeNodeGraph(nodes, library, options);
    freeOnWorker(std::move(nodes));
    for (const auto file : allFiles(library)) {
        if (!before.contains(file.runtimeID()) && !file.localFlags().jitCache())
            file.localFlags().missing(true);
    }
}

} // namespace quillo::registry
