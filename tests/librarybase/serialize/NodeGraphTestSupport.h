/*
 * Serialises the graph under one top node into an in-memory sink and hands back the records in the
 * order they were put. The small readers beside it reduce a record, or a run of them, to names or
 * IDs that a test can compare with one plain vector.
 */
#pragma once
// Runs of the node-graph serialiser for tests, and views of their records.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/store/Library.h"

namespace quillo::test {

class RecordingSink final : public CatalogNodeSink {
public:
    void put(SerializedNode record) override
    {
        records.push_back(std::move(record));
        // The callback is optional and runs after the push, so it sees the stored record. Its
        // reference holds only until the next put, which may move the vector's storage.
        if (onPut)
            onPut(records.back());
    }

    std::vector<SerializedNode> records;
    std::function<void(const SerializedNode&)> onPut;
};

template <NodeGraphScope Scope, class T>
std::vector<SerializedNode> serialize(Node<T> top)
{
    RecordingSink sink;
    serializeNodeGraphFrom<Scope>(sink, top.runtimeID());
    return sink.records;
}

// NodeIDs whose order follows n.
inline NodeID idN(int n) { return NodeID::fromString(fmt::format("{:026d}", n)); }

inline std::vector<std::string> fieldNames(const SerializedNode& record)
{
    std::vector<std::string> names;
    for (const auto& field : record.fields)
        names.push_back(field.name.str());
    return names;
}

inline std::vector<NodeID> recordIDs(const std::vector<SerializedNode>& records)
{
    std::vector<NodeID> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    return ids;
}

inline std::vector<NodeID> nodeListField(const SerializedNode& record, std::string_view name)
{
    return record.getField<SerializedValue::NodeList>(name).toVector();
}

template <class T>
NodeID idOf(Node<T> node)
{
    return id(node);
}

} // namespace quillo::test
