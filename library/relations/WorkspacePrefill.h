#pragma once
// Decides which newly added files the workspace shows: of a RAW+JPEG pair
// only the half of the preferred kind, the other goes into the library's
// hidden items; files inside package folders are hidden too.
#include <string>
#include <unordered_set>
#include <vector>

#include "core/hash/KeyedHash.h"
#include "filesystem/FileType.h"
#include "library/relations/FileRelations.h"

namespace quillo {

namespace detail {

// The per-call memory of package folders found.
class PrefillPass {
public:
    explicit PrefillPass(Node<RootNodeData> root);
    void apply(FileNode file);

private:
    bool insidePackage(FileNode file);
    void show(FileNode file);
    void hide(FileNode file);

    Node<RootNodeData> m_root;
    ImageFileClass m_preferred;
    std::unordered_set<std::string, KeyedHash> m_packageFolders;
};

} // namespace detail

// files: any sequence of file nodes. Failures are logged.
template <class Files>
void prefillWorkspace(const Files& files, Node<RootNodeData> root)
{
    detail::PrefillPass pass(root);
    for (const FileNode file : files)
        pass.apply(file);
}

} // namespace quillo
