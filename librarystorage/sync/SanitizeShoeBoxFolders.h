#pragma once
// Twin shoe-box folders in a merged catalog: two devices that each made a
// folder for the same disk folder. The folder with the smaller node ID takes
// the files of both, whichever was merged first, so that both devices'
// merges keep the same one; referenced folders are never joined.
#include <memory>
#include <string>
#include <unordered_map>

#include "core/hash/KeyedHash.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

// The merged, unreferenced shoe-box folder with the folder's path and the
// smallest node ID; null when there is none or the folder is referenced.
// Walks all merged nodes.
SerializedNode* findTwinShoeBoxFolder(NodeIDMap<SerializedNode>& nodes, const SerializedNode& folder);

// The same lookup through an index of the folders seen so far (per path
// the smallest ID): read from the merged nodes at the first call, then kept
// up by add.
class ShoeBoxFolderIndex {
public:
    SerializedNode* findTwin(NodeIDMap<SerializedNode>& nodes, const SerializedNode& folder);
    // The folder is about to join the merged nodes.
    void add(const SerializedNode& folder);

private:
    bool m_filled = false;
    std::unordered_map<std::string, NodeID, KeyedHash, std::equal_to<>> m_byPath;
};

// Moves the files of the twin with the larger ID into the other: both lists
// joined, sorted by ID (the oldest file keeps a contested path), repeats
// dropped, paths made unique. The twin with the larger ID keeps an empty
// list.
void joinTwinShoeBoxFolders(NodeIDMap<SerializedNode>& nodes, SerializedNode& one, SerializedNode& other);

// Whether the folder may be joined with a twin at all.
bool isJoinableShoeBoxFolder(const SerializedNode& folder);

} // namespace quillo::sync
