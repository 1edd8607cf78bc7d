#include "librarystorage/sync/HeadUpdate.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "library/keywords/KeywordTree.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"
#include "librarystorage/revisions/LibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/sync/DeletedAndModifiedFiles.h"
#include "librarystorage/sync/JoinedFolderPlaces.h"
#include "librarystorage/sync/LibraryStructureChanges.h"
#include "librarystorage/sync/MergeBase.h"
#include "librarystorage/sync/OverriddenVersions.h"
#include "librarystorage/sync/PendingMoves.h"
#include "librarystorage/sync/SanitizeNodes.h"
#include "librarystorage/sync/SyncMerge.h"
#include "librarystorage/sync/URLFixup.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

// HEAD names only what the catalog files hold: a save that did not write
// everything ends the update before HEAD moves.
void saveCatalogForHead(BramoLibraryStorageFolder& target)
{
    target.save();
    if (!target.lastSaveSucceeded())
        throw std::runtime_error("The library catalog could not be saved, so its HEAD stays where it was; the "
                                 "synchronization is tried again later");
}

// The local-only state an attempt changes besides the records: the flags of
// the files it marks, the sync marks of the source's instance and the
// places joined twins handed on.
struct LocalStateBefore {
    struct FileFlags {
        FileNode file;
        bool missing = false;
        bool notDownloaded = false;
    };
    std::vector<FileFlags> files;
    Node<InstanceNodeData> source;
    FixedBytes<64> lastSyncRev{};
    FixedBytes<64> lastSyncMergeRev{};
    std::vector<HandedOnPlace> handedOn;
};

// The files the merge brought, and those whose content changed elsewhere,
// have no data here until they are fetched. They are marked missing (the
// changed ones also not downloaded) before the catalog is saved, so that no
// kill leaves a catalog that takes them for present. The flags of the old
// files it marks are noted first.
void markFilesWithoutDataMissing(Library& library, const OldFiles& oldFiles, LocalStateBefore& before)
{
    for (const auto file : allFiles(library)) {
        if (file.localFlags().jitCache())
            continue;
        const auto old = oldFiles.find(file);
        if (old == oldFiles.end()) {
            file.localFlags().missing(true);
        } else if (changedElsewhere(file, old->second)) {
            before.files.push_back({file, file.localFlags().missing(), file.localFlags().notDownloaded()});
            markAwaitingContent(file);
        }
    }
}

NodeID localInstanceIDOf(Library& library)
{
    const auto own = library.rootNode().instance();
    return own ? library.getNodeID(own.runtimeID()) : NodeID();
}

// lastSyncRev names the source HEAD taken in, lastSyncMergeRev the local
// HEAD it was taken into; set before the new HEAD is stored.
Node<InstanceNodeData> instanceWithID(Library& library, const NodeID& id)
{
    Node<InstanceNodeData> found;
    library.rootNode().instances().get().forEach([&](Node<InstanceNodeData> instance) {
        if (!found && library.getNodeID(instance.runtimeID()) == id)
            found = instance;
    });
    return found;
}

void adjustForNewRev(
    Library& library, const LibraryRevStorage& revisions, const NodeID& sourceInstance, const RevisionID& sourceHead)
{
    const Node<InstanceNodeData> source = instanceWithID(library, sourceInstance);
    if (!source) {
        logger.warn(
            "Could not find source instance {} for updating last known head revision", sourceInstance.toString());
        return;
    }
    const RevisionID head = revisions.head();
    logger.diagnostic("Update last sync revisions to {}/{}", sourceHead.toHexString(), head.toHexString());
    source.lastSyncRev(sourceHead.bytes);
    source.lastSyncMergeRev(head.bytes);
}

// Hands the revision to a worker when the scope ends, however it ends.
class ReleasedOnWorker {
public:
    explicit ReleasedOnWorker(LibraryRevision& revision) : m_revision(revision) {}
    ~ReleasedOnWorker() { releaseOnWorker(std::move(m_revision)); }
    ReleasedOnWorker(const ReleasedOnWorker&) = delete;
    ReleasedOnWorker& operator=(const ReleasedOnWorker&) = delete;

private:
    LibraryRevision& m_revision;
};

void markEveryFileMissing(Library& library)
{
    for (const auto file : allFiles(library))
        file.localFlags().missing(true);
}

// The records of the merged graph that differ from the target revision,
// and its root, without this device's own instance, whose node the source
// must not overwrite here. The library holds the target revision's graph
// (nothing changed since its snapshot), so reading every record would write
// no more than these, while decoding all of them with task switches held.
std::vector<SerializedNode> recordsToApply(
    const LibraryRevision& merged, const LibraryRevision& targetRevision, const NodeID& own)
{
    std::unordered_set<NodeID> changed;
    for (const ChangedNode& change : diffRevisions(targetRevision, merged).nodes) {
        if (change.kind() != ChangedNode::Kind::removed)
            changed.insert(change.id());
    }
    const std::span<const SerializedNode> all = merged.nodes.span();
    std::vector<SerializedNode> nodes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].id == own) {
            logger.debug("Removing local instance from revision before applying");
            continue;
        }
        if (i + 1 == all.size() || changed.contains(all[i].id))
            nodes.push_back(all[i]);
    }
    return nodes;
}

void applyToEmptyTarget(BramoLibraryStorageFolder& target, LibraryRevStorage& revisions, const NodeID& sourceInstance,
    const RevisionInfo& sourceHead)
{
    Library& library = target.library();
    logger.diagnostic("Applying source revision to empty target library");
    const LibraryRevision revision = revisions.loadFullRevision(sourceHead.hash);
    deserializeNodeGraph(revision.nodes.span(), library);
    logger.debug("Applied HEAD revision");
    markEveryFileMissing(library);
    logger.debug("Set missing flags for all files");
    adjustForNewRev(library, revisions, sourceInstance, sourceHead.hash);
    // A clone whose catalog could not be saved is removed; any other target
    // reads the same records again at the next attempt.
    saveCatalogForHead(target);
    revisions.resetHead(sourceHead.hash);
}

class HeadMerge {
public:
    HeadMerge(BramoLibraryStorageFolder& target, LibraryRevStorage& revisions, const NodeID& sourceInstance,
        const RevisionInfo& sourceHead)
        : m_target(target),
          m_library(target.library()),
          m_revisions(revisions),
          m_sourceInstance(sourceInstance),
          m_sourceHead(sourceHead),
          m_startHead(revisions.head())
    {}
    ~HeadMerge()
    {
        if (m_sourceRevision)
            releaseOnWorker(std::move(*m_sourceRevision));
    }
    HeadMerge(const HeadMerge&) = delete;
    HeadMerge& operator=(const HeadMerge&) = delete;

    // False when the source HEAD is in the target's history already: nothing to merge.
    bool needed() const { return getMergeBase(m_revisions, m_startHead, m_sourceHead.hash) != m_sourceHead.hash; }

    void nothingToMerge(OldFiles& oldFiles, OldEvents& oldEvents, OldShoeBoxFolders& oldShoeBoxFolders)
    {
        logger.diagnostic("No need to merge since HEAD revisions match");
        recordExistingFiles(m_library, oldFiles, oldEvents, oldShoeBoxFolders);
        adjustForNewRev(m_library, m_revisions, m_sourceInstance, m_sourceHead.hash);
    }

    enum class Outcome { applied, upToDate, retry };

    Outcome attempt(OldFiles& oldFiles, OldEvents& oldEvents, OldShoeBoxFolders& oldShoeBoxFolders)
    {
        // The catalog first: the snapshot below may become HEAD.
        saveCatalogForHead(m_target);
        m_changed = false;
        recordExistingFiles(m_library, oldFiles, oldEvents, oldShoeBoxFolders);
        LibraryRevision targetRevision = m_revisions.storeNewHeadRevision(m_library);
        const ReleasedOnWorker releaseTarget(targetRevision);
        if (targetRevision.info.hash.isZero())
            targetRevision = m_revisions.loadFullRevision(m_revisions.head());
        const RevisionID base = getMergeBase(m_revisions, targetRevision.info.hash, m_sourceHead.hash);
        // Another task may have brought the source HEAD in meanwhile.
        if (base == m_sourceHead.hash) {
            nothingToMerge(oldFiles, oldEvents, oldShoeBoxFolders);
            return Outcome::upToDate;
        }
        LibraryRevision merged = mergeWith(targetRevision, base);
        const ReleasedOnWorker releaseMerged(merged);
        const NodeID own = localInstanceIDOf(m_library);
        const std::vector<SerializedNode> nodes
            = runInWorker([&] { return recordsToApply(merged, targetRevision, own); });
        if (m_revisions.head() != targetRevision.info.hash) {
            logger.diagnostic("HEAD changed while merging remote changes - retrying.");
            return Outcome::retry;
        }
        {
            YieldLock noSwitch;
            if (m_changed) {
                logger.diagnostic("Library changed while merging remote changes - retrying.");
                return Outcome::retry;
            }
            std::unordered_set<NodeID> written;
            for (const SerializedNode& node : nodes)
                written.insert(node.id);
            NodeGraphReadOptions options;
            options.onFixupURLs = [&written](Node<RootNodeData> root) { fixupURLsAfterMerge(root, written); };
            deserializeNodeGraph(nodes, m_library, options);
            cleanUpKeywordTree(m_library);
        }
        LocalStateBefore before = noteSyncMarks();
        before.handedOn = handOnJoinedShoeBoxPlaces(m_library);
        adjustForNewRev(m_library, m_revisions, m_sourceInstance, m_sourceHead.hash);
        noteBaseChecksums(oldFiles);
        markFilesWithoutDataMissing(m_library, oldFiles, before);
        try {
            recordPendingMoves(m_target, oldFiles);
            saveCatalogForHead(m_target);
        } catch (...) {
            restore(targetRevision, before);
            throw;
        }
        if (m_revisions.getRevision(merged.info.hash))
            m_revisions.resetHead(merged.info.hash);
        else
            m_revisions.storeNewHeadRevision(merged, false);
        return Outcome::applied;
    }

    void watchChanges()
    {
        m_watch += m_library.gobalChangeSignal().connect([this](const GenericNodeChange&) { m_changed = true; });
    }
    void stopWatching() { m_watch.clear(); }

private:
    LocalStateBefore noteSyncMarks()
    {
        LocalStateBefore before;
        before.source = instanceWithID(m_library, m_sourceInstance);
        if (before.source) {
            before.lastSyncRev = before.source.lastSyncRev();
            before.lastSyncMergeRev = before.source.lastSyncMergeRev();
        }
        return before;
    }

    // Puts the library back as it was before the attempt (the target
    // revision's records and the noted local state), so that the merge
    // runs whole at a later synchronisation: the files it moves, sets
    // aside or fetches follow from the state before it.
    void restore(const LibraryRevision& targetRevision, const LocalStateBefore& before)
    {
        logger.warn("The merged catalog could not be saved; the library is put back as it was before the merge");
        deserializeNodeGraph(targetRevision.nodes.span(), m_library);
        takeBackHandedOnPlaces(m_library, before.handedOn);
        for (const auto& file : before.files) {
            file.file.localFlags().missing(file.missing);
            file.file.localFlags().notDownloaded(file.notDownloaded);
        }
        if (before.source) {
            before.source.lastSyncRev(before.lastSyncRev);
            before.source.lastSyncMergeRev(before.lastSyncMergeRev);
        }
    }

    // The merge base's checksums of the files this device's catalog changed since.
    static std::unordered_map<NodeID, StrongChecksum> baseChecksumsOf(
        const LibraryRevision& baseRevision, const RevisionDiff& targetDiff)
    {
        std::unordered_set<NodeID> changed;
        for (const ChangedNode& change : targetDiff.nodes) {
            if (change.kind() == ChangedNode::Kind::modified)
                changed.insert(change.id());
        }
        return fileChecksumsIn(baseRevision.nodes.span(), changed);
    }

    void noteBaseChecksums(OldFiles& oldFiles) const
    {
        for (const auto& [id, checksum] : m_baseChecksums) {
            const auto file = m_library.getNode<FileNodeData>(id);
            if (const auto old = oldFiles.find(file); file && old != oldFiles.end())
                old->second.baseChecksum = checksum;
        }
    }

    LibraryRevision mergeWith(const LibraryRevision& targetRevision, const RevisionID& base)
    {
        m_baseChecksums.clear();
        if (!m_sourceRevision)
            m_sourceRevision = m_revisions.loadFullRevision(m_sourceHead.hash);
        // The source's history holds HEAD, on its first-parent line or through
        // a merge made elsewhere that took HEAD as its other parent.
        if (getMergeBase(m_revisions, m_startHead, m_sourceHead.hash) == m_revisions.head() ||
            descendsFrom(m_revisions, m_sourceHead.hash, m_revisions.head())) {
            logger.diagnostic("Fast-forward merging to source revision {}", m_sourceHead.hash.toHexString());
            m_baseChecksums = overriddenVersionBases(m_revisions, targetRevision, *m_sourceRevision);
            return *m_sourceRevision;
        }
        const LibraryRevision& sourceRevision = *m_sourceRevision;
        if (runInWorker([&] { return holdSameRecords(targetRevision, sourceRevision); })) {
            // Both devices keep the same one of the two, as for a conflict.
            const LibraryRevision& kept
                = targetWinsConflicts(targetRevision.info, m_sourceHead) ? targetRevision : sourceRevision;
            logger.diagnostic("Source {} holds the records of target {}: HEAD becomes {}",
                m_sourceHead.hash.toHexString(), targetRevision.info.hash.toHexString(), kept.info.hash.toHexString());
            return kept;
        }
        logger.diagnostic(
            "Merging source {} with target {}", m_sourceHead.hash.toHexString(), m_startHead.toHexString());
        LibraryRevision baseRevision = m_revisions.loadFullRevision(base);
        // Revisions are values: the diffs and the merge run on a worker while the loop goes on.
        LibraryRevision merged = runInWorker([&] {
            const RevisionDiff sourceDiff = diffRevisions(baseRevision, sourceRevision);
            const RevisionDiff targetDiff = diffRevisions(baseRevision, targetRevision);
            m_baseChecksums = baseChecksumsOf(baseRevision, targetDiff);
            return mergeSourceIntoTarget(baseRevision, sourceDiff, targetDiff, m_sourceHead, targetRevision.info);
        });
        releaseOnWorker(std::move(baseRevision));
        return merged;
    }

    BramoLibraryStorageFolder& m_target;
    Library& m_library;
    LibraryRevStorage& m_revisions;
    NodeID m_sourceInstance;
    const RevisionInfo& m_sourceHead;
    RevisionID m_startHead;
    std::optional<LibraryRevision> m_sourceRevision;
    bool m_changed = false;
    std::unordered_map<NodeID, StrongChecksum> m_baseChecksums;
    ConnectionContainer m_watch;
};

} // namespace

OldFileInfo describeOldFile(Library& library, Node<FileNodeData> file)
{
    OldFileInfo info;
    info.path = file.path().str();
    info.checksum = file.checksum();
    info.missing = file.localFlags().missing();
    // A URL that cannot be derived leaves both null; asked without throwing,
    // since a library may hold many such files.
    std::string error;
    const URLNode url = tryGetURLNode(file, error);
    if (!error.empty())
        return info;
    const URLNode ownerURL
        = library.getOwner(file).visit([&](auto owner) { return owner ? tryGetURLNode(owner, error) : URLNode(); });
    if (error.empty()) {
        info.url = url;
        info.ownerURL = ownerURL;
    }
    return info;
}

void recordExistingFiles(
    Library& library, OldFiles& oldFiles, OldEvents& oldEvents, OldShoeBoxFolders& oldShoeBoxFolders)
{
    oldFiles.clear();
    oldEvents.clear();
    oldShoeBoxFolders.clear();
    // The handles first, then their URLs with turns for other tasks between them.
    const FileList files = allFileHandles(library);
    oldFiles.reserve(files.size());
    AutoYielder yielder = autoYielder();
    for (const auto file : files) {
        oldFiles[file] = describeOldFile(library, file);
        yielder.checkpoint();
    }
    const auto root = library.rootNode();
    root.events().get().forEach([&](Node<EventNodeData> event) {
        if (event.flags().inTrash())
            return;
        if (URLNode url = event.tryGetURL())
            oldEvents[event] = url;
    });
    if (const auto shoeBox = root.shoeBox()) {
        shoeBox.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            if (URLNode url = folder.tryGetURL())
                oldShoeBoxFolders[folder] = url;
        });
    }
}

void updateHeadRevision(BramoLibraryStorageFolder& target, LibraryRevStorage& revisions, const NodeID& sourceInstance,
    const RevisionInfo& sourceHead, OldFiles& oldFiles, OldEvents& oldEvents, OldShoeBoxFolders& oldShoeBoxFolders,
    const std::function<void()>& onLibrarySynchronized, const MergeAttempts& attempts)
{
    oldFiles.clear();
    oldEvents.clear();
    oldShoeBoxFolders.clear();
    const auto synchronized = [&] {
        if (onLibrarySynchronized)
            onLibrarySynchronized();
    };
    if (revisions.head().isZero()) {
        applyToEmptyTarget(target, revisions, sourceInstance, sourceHead);
        synchronized();
        return;
    }
    HeadMerge merge(target, revisions, sourceInstance, sourceHead);
    if (!merge.needed()) {
        merge.nothingToMerge(oldFiles, oldEvents, oldShoeBoxFolders);
        synchronized();
        return;
    }
    logger.diagnostic("Merging source HEAD with target revision {}", revisions.head().toHexString());
    merge.watchChanges();
    for (int attempt = 1; attempt <= attempts.limit; ++attempt) {
        if (attempt > 1)
            sleep(attempts.pause * (attempt - 1));
        if (merge.attempt(oldFiles, oldEvents, oldShoeBoxFolders) != HeadMerge::Outcome::retry) {
            merge.stopWatching();
            synchronized();
            return;
        }
    }
    throw std::runtime_error("Library kept changing while merging remote changes");
}

} // namespace quillo::sync
