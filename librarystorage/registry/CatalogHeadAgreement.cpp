#include "librarystorage/registry/CatalogHeadAgreement.h"

#include <unordered_set>
#include <vector>

#include "core/runtime/WorkerPool.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/store/Library.h"
#include "librarystorage/revisions/LibraryRevStorage.h"
#include "librarystorage/sync/URLFixup.h"

namespace quillo::registry {

namespace {

LibraryRevision snapshotOf(Library& library)
{
    const Node<RootNodeData> root = library.rootNode();
    std::vector<SerializedNode> nodes;
    serializeNodeGraph(nodes, root);
    LibraryRevision revision;
    revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
    revision.finalize(library.getNodeID(root.runtimeID()));
    return revision;
}

bool sameNodes(const LibraryRevision& a, const LibraryRevision& b)
{
    return runInWorker([&] { return diffRevisions(a, b).nodes.empty(); });
}

// HEAD's records that differ from the snapshot, and the root.
std::vector<SerializedNode> recordsToApply(const LibraryRevision& head, const LibraryRevision& snapshot)
{
    std::unordered_set<NodeID> changed;
    for (const ChangedNode& change : diffRevisions(snapshot, head).nodes) {
        if (change.kind() != ChangedNode::Kind::removed)
            changed.insert(change.id());
    }
    const std::span<const SerializedNode> all = head.nodes.span();
    std::vector<SerializedNode> nodes;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + 1 == all.size() || changed.contains(all[i].id))
            nodes.push_back(all[i]);
    }
    return nodes;
}

} // namespace

CatalogHeadState compareCatalogWithHead(Library& library, LibraryRevStorage& revisions)
{
    const RevisionID head = revisions.head();
    if (head.isZero())
        return CatalogHeadState::agreed;
    const LibraryRevision snapshot = snapshotOf(library);
    LibraryRevision revision = revisions.loadFullRevision(head);
    if (sameNodes(revision, snapshot))
        return CatalogHeadState::agreed;
    // Walks HEAD's first parents: a lag of a few revisions at most.
    for (std::size_t generation = 0; generation < catalogLagGenerations; ++generation) {
        if (revision.info.parents.empty())
            break;
        const RevisionID parent = revision.info.parents[0];
        if (!revisions.getRevision(parent))
            break;
        revision = revisions.loadFullRevision(parent);
        if (sameNodes(revision, snapshot))
            return CatalogHeadState::behindHead;
    }
    return CatalogHeadState::aheadOfHead;
}

void bringCatalogUpToHead(Library& library, LibraryRevStorage& revisions)
{
    const LibraryRevision head = revisions.loadFullRevision(revisions.head());
    const LibraryRevision snapshot = snapshotOf(library);
    const std::vector<SerializedNode> nodes = runInWorker([&] { return recordsToApply(head, snapshot); });
    std::unordered_set<RuntimeNodeID> before;
    for (const auto file : allFiles(library))
        before.insert(file.runtimeID());
    NodeGraphReadOptions options;
    options.onFixupURLs = [](Node<RootNodeData> root) { sync::fixupURLsAfterMerge(root); };
    deserializeNodeGraph(nodes, library, options);
    for (const auto file : allFiles(library)) {
        if (!before.contains(file.runtimeID()) && !file.localFlags().jitCache())
            file.localFlags().missing(true);
    }
}

} // namespace quillo::registry
