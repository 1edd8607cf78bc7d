// The folder store's storing and deleting of revisions.
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/revision/RevisionHeaders.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/store/Library.h"
#include "librarystorage/revisions/DurableFile.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/revisions/HeadRecordReuse.h"
#include "librarystorage/revisions/LibrarySnapshot.h"
#include "librarystorage/revisions/RevisionFile.h"
#include "librarystorage/revisions/RevisionFileNames.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.storage.folderrevstorage");

// A revision from outside: unique header names, and an id that is the hash
// of its content (computed on a worker thread).
void checkIncoming(const LibraryRevision& revision)
{
    if (revision.info.hash.isZero())
        throw std::runtime_error("Attempt to store a revision without an id");
    requireUniqueHeaderNames(revision.info);
    runInWorker([&] { revision.verifyHash(); });
}

} // namespace

// True tells the caller that nothing is left to do. skipIfUnchanged is tested before forceFull, so
// a rewrite in full needs the first false and the second true; a held id with neither flag throws.
bool FolderLibraryRevStorage::alreadyHeld(const RevisionID& id, bool skipIfUnchanged, bool forceFull) const
{
    if (id.isZero())
        throw std::runtime_error("Attempt to store a revision without an id");
    if (!m_index.contains(id))
        return false;
    if (skipIfUnchanged)
        return true;
    if (!forceFull)
        throw std::runtime_error("Adding revision that is already present");
    return false; // rewritten in full
}

// Follows the diff bases from `base` and allows one more diff only if a full revision turns up
// within maxDiffChain looks. This bounds how many diffs must be applied to rebuild a revision.
// With a maximum of 3, two diffs and then a full revision give true, and the new diff is the
// third; three diffs in a row give false.
bool FolderLibraryRevStorage::storeAsDiff(const RevisionID& base) const
{
    RevisionID current = base;
    for (int step = 1; step <= maxDiffChain; ++step) {
        const auto* entry = m_index.find(current);
        if (!entry) {
            logger.diagnostic("Parent revision not in revision storage {} - storing full revision",
                              current.toHexString());
            return false;
        }
        if (!entry->isDiff)
            return true;
        if (step == maxDiffChain)
            return false;
        current = entry->diffBase;
    }
    return false;
}

// The callers pass one of the two pointers and null for the other. `diff` is dereferenced whenever
// `full` is null.
void FolderLibraryRevStorage::writeRevisionFile(const RevisionID& id, const LibraryRevision* full,
                                                const RevisionDiff* diff)
{
    runInWorker([&] {
        const std::string bytes = full ? serializeRevisionFile(*full) : serializeRevisionFile(*diff);
        const auto path = revisionFilePath(m_basePath, id);
        if (nativeEntryExists(path))
            logger.diagnostic("Revision {} already exists - overwriting.", path.string());
        replaceFileDurably(path, revisionTemporaryPath(m_basePath, id), bytes);
    });
}

// False means that skipIfUnchanged was set and the content equals that of the first parent; then
// nothing is written. An id already held gives true under that flag. No lock is taken here:
// storeRevision, storeNewHeadRevision and deleteRevision hold m_ioMutex around the call.
bool FolderLibraryRevStorage::doStoreRevision(const LibraryRevision& revision, bool skipIfUnchanged, bool forceFull,
                                              const RevisionDiff* knownDiff)
{
    const RevisionInfo& info = revision.info;
    if (alreadyHeld(info.hash, skipIfUnchanged, forceFull))
        return true;
    const bool hasParent = !info.parents.empty();
    const RevisionID parent = hasParent ? info.parents[0] : RevisionID();
    // A lambda, so that the parent is loaded and compared only on the paths that need the diff. A
    // diff handed in by the caller spares that work.
    const auto diffToParent = [&] {
        if (knownDiff)
            return *knownDiff;
        LibraryRevision base = doLoadFullRevision(parent);
        RevisionDiff diff = runInWorker([&] { return quillo::diffRevisions(base, revision); });
        releaseOnWorker(std::move(base));
        return diff;
    };
    if (!forceFull && hasParent && storeAsDiff(parent)) {
        const RevisionDiff changes = diffToParent();
        if (skipIfUnchanged && changes.empty())
            return false;
        // The file comes before the index entry, so a write that throws leaves the index as it
        // was.
        writeRevisionFile(info.hash, nullptr, &changes);
        m_index.put({true, info, parent});
    } else {
        // Without the parent at hand there is nothing to compare with.
        const bool parentKnown = hasParent && (m_index.contains(parent) || m_head == parent);
        if (skipIfUnchanged && parentKnown && diffToParent().empty())
            return false;
        writeRevisionFile(info.hash, &revision, nullptr);
        // For an id held as a diff this replaces its entry, and deleteRevision no longer counts it
        // as a dependant.
        m_index.put({false, info, RevisionID()});
    }
    m_verified.insert(info.hash);
    return true;
}

// Proves a received diff by applying it: the result must carry the id that the diff names,
// otherwise this throws before anything is stored.
LibraryRevision FolderLibraryRevStorage::validateDiff(const RevisionDiff& changes)
{
    LibraryRevision base = doLoadFullRevision(changes.baseRevision);
    LibraryRevision result = runInWorker([&] { return patchRevision(base, changes); });
    // Taken before the base is moved away, because the error message below reports it.
    const std::size_t baseNodes = base.nodes.size();
    releaseOnWorker(std::move(base));
    if (result.info.hash != changes.info.hash) {
        logger.error("Received diff {} against base {} ({} changed nodes; the base has {} nodes) yields revision {} "
                     "({} nodes) - refused",
                     changes.info.hash.toHexString(), changes.baseRevision.toHexString(), changes.nodes.size(),
                     baseNodes, result.info.hash.toHexString(), result.nodes.size());
        throw std::runtime_error("Applying diff to base revision yielded a different hash!?");
    }
    return result;
}

bool FolderLibraryRevStorage::doStoreRevision(const RevisionDiff& changes, bool skipIfUnchanged, bool forceFull)
{
    const RevisionInfo& info = changes.info;
    if (alreadyHeld(info.hash, skipIfUnchanged, forceFull))
        return true;
    // The full revision is built even when only the diff gets written, since building it is the
    // check.
    LibraryRevision full = validateDiff(changes);
    if (skipIfUnchanged && changes.empty()) {
        releaseOnWorker(std::move(full));
        return false;
    }
    if (!forceFull && !info.parents.empty() && storeAsDiff(changes.baseRevision)) {
        releaseOnWorker(std::move(full));
        writeRevisionFile(info.hash, nullptr, &changes);
        m_index.put({true, info, changes.baseRevision});
    } else {
        writeRevisionFile(info.hash, &full, nullptr);
        releaseOnWorker(std::move(full));
        m_index.put({false, info, RevisionID()});
    }
    m_verified.insert(info.hash);
    return true;
}

void FolderLibraryRevStorage::storeRevision(const LibraryRevision& revision, bool skipIfUnchanged)
{
    checkIncoming(revision);
    {
        std::lock_guard lock(m_ioMutex);
        doStoreRevision(revision, skipIfUnchanged, false);
    }
    // Emitted once the lock is released, so a listener that calls back into the store does not run
    // under it. The signal is also sent when the revision was already held or was skipped as
    // unchanged.
    m_changed.emit();
}

void FolderLibraryRevStorage::storeRevision(const RevisionDiff& changes, bool skipIfUnchanged)
{
    // No hash is checked here; validateDiff does that under the lock, where the base can be
    // loaded.
    requireUniqueHeaderNames(changes.info);
    {
        std::lock_guard lock(m_ioMutex);
        doStoreRevision(changes, skipIfUnchanged, false);
    }
    m_changed.emit();
}

bool FolderLibraryRevStorage::storeNewHeadRevision(const LibraryRevision& revision, bool skipIfUnchanged)
{
    checkIncoming(revision);
    std::lock_guard lock(m_ioMutex);
    // A revision already held counts as stored under skipIfUnchanged, so HEAD still moves to it.
    // Only unchanged content leaves HEAD where it is.
    if (!doStoreRevision(revision, skipIfUnchanged, false))
        return false;
    doResetHead(revision.info.hash);
    rememberHeadRevision(revision);
    return true;
}

// Builds the next revision either from the remembered HEAD revision and the tracked changes or,
// when those do not fit this library and HEAD, by serialising the whole graph. An empty revision
// is returned when the library holds what HEAD holds.
LibraryRevision FolderLibraryRevStorage::storeNewHeadRevision(Library& library)
{
    // HEAD is read and moved under the lock, so two snapshots never share a parent.
    std::lock_guard lock(m_ioMutex);
    const Node<RootNodeData> root = library.rootNode();
    const NodeID rootID = library.getNodeID(root.runtimeID());
    RevisionInfo info;
    // The first revision of an empty store has no parents, and so is stored in full.
    if (!m_head.isZero())
        info.parents = SharedArray<RevisionID>{m_head};
    const auto instance = root.instance();
    addStandardHeaders(info, instance ? library.getNodeID(instance.runtimeID()) : NodeID());

    LibraryRevision revision;
    try {
        bool stored = false;
        if (m_reuse.covers(library, m_headRevision.get()) && m_headRevision->info.hash == m_head) {
            // The base gives up its records: the HEAD revision is set again below.
            LibraryRevision base = *m_headRevision;
            m_headRevision.reset();
            // Copied before `base` is moved into next(), as the unchanged case below needs HEAD's
            // own info again.
            const RevisionInfo headInfo = base.info;
            ReusedHead next = m_reuse.next(library, std::move(base), std::move(info), rootID);
            revision = std::move(next.revision);
            // The diff comes from the reuse step, so the parent is not loaded to find the changes;
            // an empty one makes this return false.
            stored = doStoreRevision(revision, true, false, &next.diff);
            if (!stored) {
                // Nothing changed: HEAD's content with HEAD's own info.
                LibraryRevision head;
                head.info = headInfo;
                head.nodes = revision.nodes;
                rememberHeadRevision(head);
            }
        } else {
            // Changes made while the graph is serialised count for the next revision.
            m_reuse.startTracking(library);
            revision.nodes = SharedArray<SerializedNode>(snapshotRecords(root));
            revision.info = std::move(info);
            revision.finalize(rootID);
            stored = doStoreRevision(revision, true, false);
        }
        if (!stored) {
            // The library holds what HEAD holds.
            m_reuse.adopt(m_head);
            return {};
        }
        doResetHead(revision.info.hash);
    } catch (...) {
        // The failure may come after the HEAD revision gave up its records or after tracking was
        // restarted. The reuse state is cleared so that it does not describe a revision that was
        // never stored.
        m_reuse.reset();
        throw;
    }
    rememberHeadRevision(revision);
    m_reuse.adopt(revision.info.hash);
    return revision;
}

void FolderLibraryRevStorage::ensureFullRevision(const RevisionID& revision)
{
    const auto* entry = m_index.find(revision);
    if (!entry || !entry->isDiff)
        return;
    // The flags lead past alreadyHeld and into the branch that writes in full. The load is
    // finished before the file it started from is replaced.
    doStoreRevision(doLoadFullRevision(revision), false, true);
}

void FolderLibraryRevStorage::deleteRevision(const RevisionID& revision)
{
    {
        std::lock_guard lock(m_ioMutex);
        if (revision == m_head)
            throw std::runtime_error("Attempting to delete HEAD revision");
        // Every diff that applies to the revision, or names it as a parent,
        // is rewritten in full first.
        std::vector<RevisionID> dependants;
        // The ids are copied out first because ensureFullRevision changes entries of this same
        // index.
        for (const auto& entry : m_index.entries()) {
            const auto& parents = entry.info.parents;
            if (entry.isDiff
                && (entry.diffBase == revision || std::ranges::find(parents, revision) != parents.end()))
                dependants.push_back(entry.info.hash);
        }
        // This must happen while the revision can still be loaded, as a dependant is rebuilt from
        // its base. If B is a diff on A and C a diff on B with B as its only parent, deleting A
        // rewrites B, while C stays a diff.
        for (const RevisionID& dependant : dependants)
            ensureFullRevision(dependant);
        // An unknown id ends here, without the signal.
        if (!m_index.contains(revision))
            return;
        m_index.remove(revision);
        m_verified.erase(revision);
        runInWorker([&] {
            const auto path = revisionFilePath(m_basePath, revision);
            // A file that is already gone is no error: remove then returns false instead of
            // throwing.
            std::filesystem::remove(path);
            syncDirectory(m_basePath);
        });
    }
    m_changed.emit();
}

} // namespace quillo
