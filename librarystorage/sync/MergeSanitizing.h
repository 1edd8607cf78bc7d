#pragma once
// Repairs of a three-way merged catalog on its serialised nodes: repeated
// files and containers, clashing paths, twin shoe-box folders, files in two
// containers or in none, taxonomy items and the trash.
// Each sees the nodes merged so far and the node about to join them, and may
// change both. Lists naming a node that is not merged yet make them throw.
#include <memory>

#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/revision/RevisionMerge.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

// The hook handed to mergeRevisions: dispatches on the node's type. Finding
// a shoe-box folder's twin walks all merged nodes; a merge of many folders
// should use MergedNodeSanitizer. The shoe box lists each folder once, the
// root each event; at the root, merged last, a file that several events or
// shoe-box folders list stays in one of them.
void sanitizeMergedNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& node);

// The same hook keeping an index of the shoe-box folders merged so far, so
// the work stays proportional to the catalog. One per merge; copies share
// the index.
class MergedNodeSanitizer {
public:
    MergedNodeSanitizer();
    void operator()(NodeIDMap<SerializedNode>& nodes, SerializedNode& node) const;
    // The completion of the merge: files a side holds in a container and no
    // side removed, which the merged containers do not list, are placed
    // (placeDetachedFiles); then sidecars left behind follow their moved
    // photos (keepSidecarsWithMovedPhotos).
    void complete(NodeIDMap<SerializedNode>& nodes, MergeSides& sides) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The three-way merge that synchronisation and a catalog's bring-up to HEAD
// run: mergeRevisions with a MergedNodeSanitizer and its completion.
LibraryRevision mergeSanitized(const LibraryRevision& base, const RevisionDiff& baseDiff,
                               const RevisionDiff& targetDiff, bool preferTarget);

// Files listed once, with paths unique within the event.
void sanitizeMergedEventNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& event);
// Joined with an unreferenced twin of the same path when there is one, then
// files listed once with unique paths.
void sanitizeMergedShoeBoxNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& shoebox);
// Every item of a sub-collection is an item of the collection, and stays
// only in the first sub-collection that lists it.
void sanitizeTaxonomyNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& taxon);
// Merged files that are no longer in the trash leave its list.
void sanitizeTrashCanNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& node);

} // namespace quillo::sync
