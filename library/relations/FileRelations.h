#pragma once
// File relations: the relation nodes filed in the root's fileRelations under
// the NodeID of the family both files belong to, and the queries over them.
// Everything runs on the library's thread and never yields.
#include <functional>
#include <vector>

#include "librarybase/schema/NodeData.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {

using FileNode = Node<FileNodeData>;
using FileRelationNode = Node<FileRelationNodeData>;

// Only materialization goes both ways.
constexpr bool isBidiRelation(FileRelation kind) { return kind == FileRelation::materialization; }

// The relation nodes filed under the file's family, copied so that the
// caller may change the map while walking them; empty without a family or root.
std::vector<FileRelationNode> familyRelations(FileNode file);

// Whether a relation of the kind links from to to (either way for
// materialization). Read-only.
bool hasRelation(FileNode from, FileNode to, FileRelation kind);

// Calls callback with every file related to file by the kind: for
// materialization the partner; otherwise the "to" files of the file's
// relations, or with invertDirection the "from" files of relations to it.
// The callback must not throw.
template <class Callback>
void iterateRelatedFiles(FileNode file, FileRelation kind, Callback&& callback, bool invertDirection)
{
    if (!file)
        return;
    const auto family = file.family();
    if (!family)
        return;
    Library& library = Library::forNode(file.runtimeID());
    const auto root = library.rootNode();
    if (!root)
        return;
    for (const FileRelationNode relation : familyRelations(file)) {
        if (relation.relation() != kind)
            continue;
        const FileNode from = relation.from();
        const FileNode to = relation.to();
        if (isBidiRelation(kind)) {
            FileNode other;
            if (from == file)
                other = to;
            else if (to == file)
                other = from;
            else
                continue;
            if (other && other != file)
                callback(other);
        } else if (!invertDirection) {
            if (from == file && to)
                callback(to);
        } else if (to == file && from) {
            callback(from);
        }
    }
}

// The same with a run-time callback.
void iterateRelatedFiles(FileNode file, FileRelation kind, const std::function<void(FileNode)>& callback,
                         bool invertDirection);

// Files the relation under the family of both files, creating or merging
// families as needed; returns the relation already filed when there is an
// equal one. Both files must be set.
FileRelationNode addRelation(Library& library, FileNode from, FileNode to, FileRelation relation);

} // namespace quillo
