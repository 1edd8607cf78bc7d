#include "librarybase/deserialize/NodeGraphDeserializer.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "librarybase/deserialize/detail/GraphPlan.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace {

const graphreader::NodeTypeReader& readerOf(const graphreader::NodeTypeReaderTable& readers, std::string_view type)
{
    for (const graphreader::NodeTypeReader* reader : readers)
        if (reader->type == type)
            return *reader;
    throw std::runtime_error(fmt::format("Unknown node type: {}", type));
}

} // namespace

RuntimeNodeID readNodeGraph(std::span<const SerializedNode> records, Library& library, NodeGraphScope scope,
                            std::size_t resultType, const NodeGraphReadOptions& options)
{
    // The yield lock keeps every other task out from the first look at the
    // store to the last change.
    const Library::URLMapLock lock = library.lockURLUpdates();
    graphreader::GraphPlan plan(library, scope, options);
    const auto& readers = graphreader::nodeTypeReaders(scope);
    std::vector<std::unique_ptr<graphreader::PlannedRecord>> planned;
    planned.reserve(records.size());
    for (const SerializedNode& record : records) {
        planned.push_back(readerOf(readers, record.type.view()).decode(record, plan));
        planned.back()->planOwners(plan);
    }
    plan.checkOwnerCycles();

    RuntimeNodeID result;
    RuntimeNodeID root;
    for (const auto& record : planned) {
        const RuntimeNodeID node = record->apply(library);
        if (node.type() == resultType)
            result = node;
        if (node.type() == nodeTypeIndex<RootNodeData>)
            root = node;
        if (options.onNode)
            options.onNode(node);
    }
    if (root && options.onFixupURLs)
        options.onFixupURLs(Node<RootNodeData>(root));
    return result;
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
