#pragma once
// The change of one node between two revisions: removed, added whole, or
// modified field by field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "librarybase/revision/ValueDiff.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

struct NodeDiffField {
    Text name;
    ValueDiff value;

    // "name: unchanged" or "name: (kind: payload)".
    std::string toString() const;
    std::size_t toHash() const noexcept;

    friend bool operator==(const NodeDiffField&, const NodeDiffField&) = default;
};

// The changes of a node present on both sides; type, version and id are
// those after the change.
struct NodeDiff {
    Text type;
    std::int32_t version_ = 0;
    NodeID id;
    std::vector<NodeDiffField> fields;
    std::vector<Text> removedFields;

    // No changed and no removed fields (type, version and id do not count).
    bool empty() const noexcept { return fields.empty() && removedFields.empty(); }

    friend bool operator==(const NodeDiff&, const NodeDiff&) = default;
};

class ChangedNode {
public:
    enum class Kind : std::int32_t { removed = 0, added = 1, modified = 2 };
    using Payload = std::variant<NodeID, SerializedNode, NodeDiff>;

    ChangedNode() = default;
    ChangedNode(const NodeID& removed) : m_payload(removed) {}
    ChangedNode(SerializedNode added) : m_payload(std::move(added)) {}
    ChangedNode(NodeDiff modified) : m_payload(std::move(modified)) {}

    Kind kind() const noexcept { return static_cast<Kind>(m_payload.index()); }
    const Payload& payload() const noexcept { return m_payload; }
    // The node the entry is about.
    const NodeID& id() const noexcept;
    const NodeID& removed() const { return std::get<NodeID>(m_payload); }
    const SerializedNode& added() const { return std::get<SerializedNode>(m_payload); }
    const NodeDiff& modified() const { return std::get<NodeDiff>(m_payload); }

    std::size_t toHash() const noexcept;

    friend bool operator==(const ChangedNode&, const ChangedNode&) = default;

private:
    Payload m_payload;
};

inline const NodeID& getID(const ChangedNode& change) noexcept { return change.id(); }

std::string_view changedNodeKindName(ChangedNode::Kind kind);

} // namespace quillo

template <>
struct std::hash<quillo::ChangedNode> {
    std::size_t operator()(const quillo::ChangedNode& change) const noexcept { return change.toHash(); }
};
template <>
struct std::hash<quillo::ValueDiff> {
    std::size_t operator()(const quillo::ValueDiff& diff) const noexcept { return diff.toHash(); }
};
template <>
struct std::hash<quillo::NodeDiffField> {
    std::size_t operator()(const quillo::NodeDiffField& field) const noexcept { return field.toHash(); }
};
