#include "librarybase/deserialize/NodeGraphDeserializer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "librarybase/deserialize/detail/GraphPlan.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace {

// The type index of a record's reader; nodeTypeCount for an unknown type.
std::uint16_t readerIndexOf(const graphreader::NodeTypeReaderTable& readers, std::string_view type)
{
    for (std::size_t index = 0; index < readers.size(); ++index)
        if (readers[index]->type == type)
            return static_cast<std::uint16_t>(index);
    return nodeTypeCount;
}

using PlannedRecords = std::vector<std::unique_ptr<graphreader::PlannedRecord>>;

// The first pass: every record decoded and its owner changes planned.
PlannedRecords planRecords(std::span<const SerializedNode> records, graphreader::GraphPlan& plan,
                           AutoYielder* yielder)
{
    const auto& readers = graphreader::nodeTypeReaders(plan.scope());
    // The records' types first, counted, so that the plan is sized once.
    std::vector<std::uint16_t> types;
    types.reserve(records.size());
    std::array<std::size_t, nodeTypeCount> perType{};
    for (const SerializedNode& record : records) {
        types.push_back(readerIndexOf(readers, record.type.view()));
        if (types.back() < nodeTypeCount)
            ++perType[types.back()];
    }
    PlannedRecords planned;
    planned.reserve(records.size());
    plan.reserve(perType);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // An unknown type fails where the record stands, after the faults of the records before it.
        if (types[i] == nodeTypeCount)
            throw std::runtime_error(fmt::format("Unknown node type: {}", records[i].type.view()));
        planned.push_back(readers[types[i]]->decode(records[i], plan));
        planned.back()->planOwners(plan);
        if (yielder)
            yielder->checkpoint();
    }
    plan.checkOwnerCycles(yielder);
    // One block per type for a large graph, instead of growing step by step
    // (each step moves every slot while nothing else may run).
    plan.reserveNewNodes();
    return planned;
}

// The second pass: the records' changes, in order.
RuntimeNodeID applyRecords(const PlannedRecords& planned, const graphreader::GraphPlan& plan, Library& library,
                           std::size_t resultType, const NodeGraphReadOptions& options)
{
    RuntimeNodeID result;
    RuntimeNodeID root;
    for (const auto& record : planned) {
        const RuntimeNodeID node = record->apply(library, plan.idsReserved());
        if (node.type() == resultType)
            result = node;
        if (node.type() == nodeTypeIndex<RootNodeData>)
            root = node;
        if (options.onNode)
            options.onNode(node);
        if (options.yielder)
            options.yielder->checkpointUninterruptible();
    }
    if (root && options.onFixupURLs)
        options.onFixupURLs(Node<RootNodeData>(root));
    return result;
}

} // namespace

RuntimeNodeID readNodeGraph(std::span<const SerializedNode> records, Library& library, NodeGraphScope scope,
                            std::size_t resultType, const NodeGraphReadOptions& options)
{
    if (options.yielder) {
        // Nobody else reaches the library, so the store the plan looked at
        // is still the same when the second pass begins.
        graphreader::GraphPlan plan(library, scope, options);
        PlannedRecords planned = planRecords(records, plan, options.yielder);
        const Library::PrivateYielderScope privateScope(library, options.yielder);
        RuntimeNodeID result;
        {
            const Library::URLMapLock lock = library.lockURLUpdates();
            result = applyRecords(planned, plan, library, resultType, options);
        }
        // A million planned records take long to free: a few at a time.
        for (auto& record : planned) {
            record.reset();
            options.yielder->checkpointUninterruptible();
        }
        return result;
    }
    // The yield lock keeps every other task out from the first look at the
    // store to the last change.
    const Library::URLMapLock lock = library.lockURLUpdates();
    graphreader::GraphPlan plan(library, scope, options);
    const PlannedRecords planned = planRecords(records, plan, nullptr);
    return applyRecords(planned, plan, library, resultType, options);
}

Node<RootNodeData> deserializeNodeGraph(std::span<const SerializedNode> records, Library& library,
                                        const NodeGraphReadOptions& options)
{
    bool hasRoot = false;
    for (const SerializedNode& record : records)
        hasRoot = hasRoot || record.type.view() == NodeTypeTraits<RootNodeData>::kind;
    if (!hasRoot)
        throw std::runtime_error("Root node not found.");
    return readNodeGraph<RootNodeData>(records, library, NodeGraphScope::shared, options);
}

RuntimeNodeID deserializeNode(const SerializedNode& record, Library& library, NodeGraphScope scope,
                              std::size_t type, const NodeGraphReadOptions& options)
{
    if (record.type.view() != nodeKindName(type))
        throw std::runtime_error(fmt::format("Expected a {} record: {}", nodeKindName(type), record.type.view()));
    return readNodeGraph(std::span<const SerializedNode>(&record, 1), library, scope, type, options);
}

} // namespace quillo
