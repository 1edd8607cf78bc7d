#pragma once
// A revision's peer form cut into pieces that can be encoded apart, on any
// thread: a head, the nodes in slices, a tail. Joined in order, the pieces
// are byte for byte what revisionToBson or revisionToJson give. Lets a large
// reply be encoded as it is sent instead of whole before it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

enum class RevisionWireForm { bson, json };

class RevisionWirePieces {
public:
    RevisionWirePieces(std::shared_ptr<const LibraryRevision> revision, RevisionWireForm form,
                       std::size_t nodesPerSlice);

    RevisionWireForm form() const { return m_form; }
    std::size_t sliceCount() const;
    // Appends slice "index": BSON array elements keyed by each node's index,
    // or JSON nodes with their separating commas.
    void appendSlice(std::string& out, std::size_t index) const;
    // The length appendSlice adds: counted without encoding for BSON, encoded
    // and dropped for JSON.
    std::size_t sliceLength(std::size_t index) const;
    // The bytes before the first slice. A BSON head holds the document's
    // length, so it needs the slices' total length; throws "The BSON document
    // is too large." beyond what BSON can hold. JSON ignores the length.
    std::string head(std::uint64_t slicesLength) const;
    std::string_view tail() const;

private:
    std::span<const SerializedNode> nodesOf(std::size_t index) const;

    std::shared_ptr<const LibraryRevision> m_revision;
    RevisionWireForm m_form;
    std::size_t m_nodesPerSlice;
};

namespace revision_wire {

// The form-specific parts, written beside the whole-record writers.
std::string bsonHead(const RevisionInfo& info, std::uint64_t nodesLength);
void appendBsonNodes(std::string& out, std::span<const SerializedNode> nodes, std::size_t firstIndex);
std::size_t bsonNodesLength(std::span<const SerializedNode> nodes, std::size_t firstIndex);
inline constexpr std::string_view bsonTail{"\0\0", 2}; // the nodes array's end, the document's end
std::string jsonHead(const RevisionInfo& info);
void appendJsonNodes(std::string& out, std::span<const SerializedNode> nodes, bool first);
inline constexpr std::string_view jsonTail = "]}";

} // namespace revision_wire

} // namespace quillo
