/*
 * Maps a slice index to a run of nodes and passes that run to the BSON or JSON writer chosen at
 * construction.
 */
#include "librarybase/revision/RevisionWirePieces.h"

#include <algorithm>

namespace quillo {

// A slice size of 0 becomes 1, since sliceCount divides by it.
RevisionWirePieces::RevisionWirePieces(std::shared_ptr<const LibraryRevision> revision, RevisionWireForm form,
                                       std::size_t nodesPerSlice)
    : m_revision(std::move(revision)), m_form(form), m_nodesPerSlice(std::max<std::size_t>(nodesPerSlice, 1))
{
}

// Rounds up: 10 nodes at 4 per slice give (10 + 3) / 4 = 3 slices, and no nodes give 0.
std::size_t RevisionWirePieces::sliceCount() const
{
    return (m_revision->nodes.size() + m_nodesPerSlice - 1) / m_nodesPerSlice;
}

// The index must be below sliceCount, or the start may pass the end and the subtraction wrap. With
// 10 nodes at 4 per slice, index 2 starts at node 8 and holds the last 2.
std::span<const SerializedNode> RevisionWirePieces::nodesOf(std::size_t index) const
{
    const std::span<const SerializedNode> all(m_revision->nodes.begin(), m_revision->nodes.size());
    const std::size_t first = index * m_nodesPerSlice;
    return all.subspan(first, std::min(m_nodesPerSlice, all.size() - first));
}

void RevisionWirePieces::appendSlice(std::string& out, std::size_t index) const
{
    if (m_form == RevisionWireForm::bson)
        revision_wire::appendBsonNodes(out, nodesOf(index), index * m_nodesPerSlice);
    else
        revision_wire::appendJsonNodes(out, nodesOf(index), index == 0);
}

std::size_t RevisionWirePieces::sliceLength(std::size_t index) const
{
    if (m_form == RevisionWireForm::bson)
        return revision_wire::bsonNodesLength(nodesOf(index), index * m_nodesPerSlice);
    std::string text;
    appendSlice(text, index);
    return text.size();
}

std::string RevisionWirePieces::head(std::uint64_t slicesLength) const
{
    if (m_form == RevisionWireForm::bson)
        return revision_wire::bsonHead(m_revision->info, slicesLength);
    return revision_wire::jsonHead(m_revision->info);
}

std::string_view RevisionWirePieces::tail() const
{
    return m_form == RevisionWireForm::bson ? revision_wire::bsonTail : revision_wire::jsonTail;
}

} // namespace quillo
