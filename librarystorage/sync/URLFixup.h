#pragma once
// After a three-way merge a file's relative path can lead through another
// container's folder; such paths get the colliding segment renamed.
#include "librarybase/schema/NodeData.h"

namespace quillo::sync {

// Runs while the merged graph is applied, before the URL map is brought up
// to date: containers' URLs in the map are those from before the merge.
// A file whose path passes through (or ends at) a container's folder below
// its own container's folder gets the uppermost such segment renamed to
// "name (n)", the first n that names no container.
void fixupURLsAfterMerge(Node<RootNodeData> root);

} // namespace quillo::sync
