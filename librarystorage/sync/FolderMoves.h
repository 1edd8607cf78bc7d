#pragma once
// The folders of a library's events and shoe-box folders before an organise
// pass and where the pass put them: a place noted before the pass is found
// again through the container folder that held it.
#include <unordered_map>
#include <unordered_set>

#include "filesystem/url/URLNode.h"
#include "librarybase/node/NodeID.h"

namespace quillo {
class Library;
}

namespace quillo::sync {

class FolderMoves {
public:
    // Notes the folders as the catalog has them now.
    explicit FolderMoves(Library& library);

    // After the pass: notes the folders that lie elsewhere now.
    void notePass(Library& library);

    // Where what lay at `place` before the pass lies now: below the new
    // folder of the innermost container folder that held it when that
    // folder moved, else the place itself.
    URLNode follow(URLNode place) const;

private:
    std::unordered_map<RuntimeNodeID, URLNode> m_before;
    std::unordered_set<URLNode> m_folders;
    std::unordered_map<URLNode, URLNode> m_moved;
};

} // namespace quillo::sync
