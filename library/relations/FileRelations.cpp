/*
 * Keeps relation nodes filed under the family that their two files share, and answers queries from
 * that one family's entries. The rule throughout is that both files of a relation point to the
 * family whose ID the relation is filed under; addRelation sets this up by creating, extending or
 * merging families. The queries rely on it and treat files of different families as unrelated.
 */
#include "library/relations/FileRelations.h"

#include "core/Assert.h"

namespace quillo {

namespace {

std::vector<FileRelationNode> relationsUnder(Node<RootNodeData> root, const NodeID& familyID)
{
    std::vector<FileRelationNode> result;
    for (const FileRelationNode relation : root.fileRelations().getItems(familyID))
        result.push_back(relation);
    return result;
}

bool sameRelation(FileRelationNode relation, FileNode from, FileNode to, FileRelation kind)
{
    if (relation.relation() != kind)
        return false;
    const FileNode storedFrom = relation.from();
    const FileNode storedTo = relation.to();
    if (storedFrom == from && storedTo == to)
        return true;
    // A pair stored as JPEG to RAW also matches a question for RAW to JPEG, but a derivedFrom
    // relation matches in its stored direction alone.
    return isBidiRelation(kind) && storedFrom == to && storedTo == from;
}

// Files every relation of the family of "from" under the family of "to"
// and drops the first family.
void mergeFamilies(Node<RootNodeData> root, Node<FileFamilyNodeData> gone, Node<FileFamilyNodeData> kept)
{
    const NodeID goneID = id(gone);
    // The copy must come before removeAll, which empties the entries it is read from.
    const auto moved = relationsUnder(root, goneID);
    root.fileRelations().removeAll(goneID);
    root.fileFamilies().remove(gone);
    for (const FileRelationNode relation : moved) {
        // Several moved relations can name the same file, so a file already in the kept family is
        // not written again.
        if (const FileNode from = relation.from(); from && from.family() != kept)
            from.family(kept);
        if (const FileNode to = relation.to(); to && to.family() != kept)
            to.family(kept);
        root.fileRelations().add(id(kept), relation);
    }
}

} // namespace

std::vector<FileRelationNode> familyRelations(FileNode file)
{
    if (!file)
        return {};
    const auto family = file.family();
    if (!family)
        return {};
    const auto root = Library::forNode(file.runtimeID()).rootNode();
    if (!root)
        return {};
    return relationsUnder(root, id(family));
}

bool hasRelation(FileNode from, FileNode to, FileRelation kind)
{
    if (!from || !to)
        return false;
    // Relations exist only within a family, so a missing or different family settles the answer
    // without a search.
    const auto family = from.family();
    if (!family || family != to.family())
        return false;
    const auto root = Library::forNode(from.runtimeID()).rootNode();
    if (!root)
        return false;
    for (const FileRelationNode relation : root.fileRelations().getItems(id(family)))
        if (sameRelation(relation, from, to, kind))
            return true;
    return false;
}

void iterateRelatedFiles(FileNode file, FileRelation kind, const std::function<void(FileNode)>& callback,
                         bool invertDirection)
{
    iterateRelatedFiles<const std::function<void(FileNode)>&>(file, kind, callback, invertDirection);
}

FileRelationNode addRelation(Library& library, FileNode from, FileNode to, FileRelation relation)
{
    QUILLO_ASSERT(from && to, "addRelation called with a null file.");
    const auto root = library.rootNode();
    QUILLO_ASSERT(root, "addRelation called on a library without root.");

    auto fromFamily = from.family();
    const auto toFamily = to.family();
    // The family of "to" survives. If A and B share family 1 and C is in family 2, relating A to C
    // files the A-B relation under family 2 and moves both files there.
    if (fromFamily && toFamily && fromFamily != toFamily) {
        mergeFamilies(root, fromFamily, toFamily);
        // The merge moves files through their relations, so a "from" file that none of them names
        // still has the old family here.
        if (from.family() != toFamily)
            from.family(toFamily);
        fromFamily = toFamily;
    }

    // When just one file has a family the other joins it; a new family is made only when neither
    // has one.
    auto family = fromFamily ? fromFamily : toFamily;
    if (!family) {
        family = library.create(FileFamilyNodeData{}, NodeID::generate());
        root.fileFamilies().add(family);
    }
    if (!from.family())
        from.family(family);
    if (!to.family())
        to.family(family);

    const NodeID familyID = id(family);
    // This check makes a repeated call harmless, and handing back the existing node lets the
    // relation computation recognise it.
    for (const FileRelationNode existing : root.fileRelations().getItems(familyID))
        if (sameRelation(existing, from, to, relation))
            return existing;

    const auto created = library.create(FileRelationNodeData{from, to, relation}, NodeID::generate());
    root.fileRelations().add(familyID, created);
    return created;
}

} // namespace quillo
