#pragma once
// After a three-way merge a file's relative path can lead through another
// container's folder; such paths get the colliding segment renamed.
#include <unordered_set>

#include "librarybase/node/NodeID.h"
#include "librarybase/schema/NodeData.h"

namespace quillo::sync {

// Runs while the merged graph is applied, before the URL map is brought up
// to date: containers' URLs in the map are those from before the merge.
// A file whose path passes through (or ends at) a container's folder below
// its own container's folder gets the uppermost such segment renamed to
// "name (n)", the first n that names no container.
void fixupURLsAfterMerge(Node<RootNodeData> root);
// The same where the merge wrote only the records `written`: only their
// files and the files of their events and shoe-box folders can meet a
// container's folder anew, since the folders are this device's own and no
// record moves them; the other files are not visited.
void fixupURLsAfterMerge(Node<RootNodeData> root, const std::unordered_set<NodeID>& written);

} // namespace quillo::sync
