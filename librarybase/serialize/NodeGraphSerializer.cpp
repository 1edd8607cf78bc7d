/*
 * Walks the node graph from one top node and hands a sink one record per node reached, children
 * before parents. NodeGraphRun pushes a Frame when it enters a node, converts fields until one
 * names an unvisited node, descends there and later resumes the parent where it stopped; a frame
 * with no fields left becomes a record. How a field is converted comes from the writer tables,
 * which are built once and shared by the runs. serializeNodeRecord uses the same tables for one
 * node without descending.
 */
#include "librarybase/serialize/NodeGraphSerializer.h"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/Assert.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "librarybase/node/NodeSet.h"
#include "librarybase/serialize/NodeGraphWriters.h"
#include "librarybase/serialize/RegionListAllocator.h"
#include "librarybase/store/Library.h"

namespace quillo {

const NodeTypeWriterTable& nodeTypeWriters(NodeGraphScope scope)
{
    // Built on the first call and kept until the program ends, so a run may hold a reference into
    // it. The scope's numeric value is the index: shared is 0, local is 1. Types that no group
    // adds keep the null pointer of the value-initialised array.
    static const auto tables = [] {
        std::array<NodeTypeWriterTable, 2> result{};
        for (NodeGraphScope s : {NodeGraphScope::shared, NodeGraphScope::local}) {
            NodeTypeWriterTable& table = result[static_cast<std::size_t>(s)];
            addLibraryNodeWriters(s, table);
            addMediaNodeWriters(s, table);
            addOrganisationNodeWriters(s, table);
        }
        return result;
    }();
    return tables[static_cast<std::size_t>(scope)];
}

namespace {

constexpr std::uint64_t yieldEvery = 64;

// A node-valued field's value from the nodes it names.
SerializedValue nodeValue(const FieldWriter& field, const std::vector<NodeTarget>& targets)
{
    if (field.singleNode)
        return targets.empty() ? SerializedValue::null_() : SerializedValue(targets.front().id);
    // An empty container is still a node list, whereas an empty single handle gives null_.
    if (targets.empty())
        return SerializedValue(SerializedValue::NodeList());
    auto ids = std::make_shared<NodeID[]>(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i)
        ids[i] = targets[i].id;
    return SerializedValue(SerializedValue::NodeList(std::move(ids), targets.size()));
}

SerializedNode makeRecord(const NodeTypeWriter& writer, const NodeID& id,
                          std::shared_ptr<SerializedNodeField[]> fields, std::size_t filled)
{
    SerializedNode record;
    record.type = writer.type;
    record.version_ = writer.version;
    record.id = id;
    // The array has a slot for every field of the writer, but fields left out at their initial
    // value take none: with 10 fields and 3 left out, filled is 7.
    record.fields = SharedArray<SerializedNodeField>(std::move(fields), filled);
    return record;
}

const NodeTypeWriter& writerOf(const NodeTypeWriterTable& writers, RuntimeNodeID node)
{
    const NodeTypeWriter* writer = writers[node.type()];
    QUILLO_ASSERT(writer, "Serialising a node of a type that has no writer.");
    return *writer;
}

// One node whose writer has started and not finished.
struct Frame {
    RuntimeNodeID node;
    const NodeTypeWriter* writer = nullptr;
    NodeID id;
    // Fields are converted from this copy, so a change made to the node while the run has yielded
    // does not reach its record.
    std::unique_ptr<NodeDataCopy> copy;
    std::shared_ptr<SerializedNodeField[]> fields;
    std::size_t filled = 0;
    std::size_t nextField = 0;
    // The node-valued field under way: its nodes and the next one to write.
    bool collecting = false;
    std::vector<NodeTarget> targets;
    std::size_t nextTarget = 0;
};

// One run: the visited set, the current path (the frames, outermost first)
// and the allocator of the records' field arrays.
template <NodeGraphScope Scope>
class NodeGraphRun {
public:
    explicit NodeGraphRun(SerializedNodeSink& sink) : m_sink(sink), m_writers(nodeTypeWriters(Scope)) {}

    void run(RuntimeNodeID top)
    {
        QUILLO_ASSERT(top, "Serialising the node graph of a null node.");
        if constexpr (Scope == NodeGraphScope::local)
            m_yielder.start();
        enter(top);
        while (!m_path.empty()) {
            // True means a child frame now lies on top and has to be worked off first; false means
            // the innermost node has no fields left.
            if (advance(m_path.back()))
                continue;
            finish();
        }
    }

private:
    // The visited test; starts the node's writer unless it has been written.
    // Returns whether a frame was pushed.
    bool enter(RuntimeNodeID node)
    {
        // A visited node still on the path is its own ancestor, which is a cycle. One that has
        // left the path already has its record: if A names B and C, and both name D, the order is
        // D, B, C, A, and the second meeting with D pushes nothing.
        if (m_visited.contains(node)) {
            if (m_onPath.contains(node))
                throw std::runtime_error("Cyclic node dependency detected.");
            return false;
        }
        const NodeTypeWriter* writer = &writerOf(m_writers, node);
        addTo(m_visited, node);
        addTo(m_onPath, node);
        ++m_visitedCount;

        Frame frame;
        frame.node = node;
        frame.writer = writer;
        frame.id = Library::forNode(node).getNodeID(node);
        frame.copy = writer->copyData(node);
        frame.fields = m_allocator.makeArray<SerializedNodeField>(writer->fields.size());
        m_path.push_back(std::move(frame));
        return true;
    }

    // Converts the frame's fields until one of them reaches a node still to
    // be written (returns true once its frame is pushed) or all are done.
    bool advance(Frame& frame)
    {
        const std::span<const FieldWriter> fields = frame.writer->fields;
        const void* data = frame.copy->data();
        while (frame.nextField < fields.size()) {
            const FieldWriter& field = fields[frame.nextField];
            // Skipped when the walk comes back from a child: the targets are already collected and
            // nextTarget points past that child.
            if (!frame.collecting) {
                if (field.atDefault && field.atDefault(data)) {
                    ++frame.nextField;
                    continue;
                }
                if (!field.nodeValued()) {
                    frame.fields[frame.filled++] = SerializedNodeField{field.name, field.convert(data)};
                    ++frame.nextField;
                    continue;
                }
                // The collectors append, and the one for sets sorts the whole vector, so leftovers
                // of the previous field would mix into this one.
                frame.targets.clear();
                field.targets(data, frame.targets);
                frame.nextTarget = 0;
                frame.collecting = true;
            }
            while (frame.nextTarget < frame.targets.size()) {
                // The index moves on before enter, because frame may dangle after the push and the
                // parent must resume at the following target.
                const RuntimeNodeID target = frame.targets[frame.nextTarget++].node;
                if (enter(target))
                    return true; // frame is no longer valid: the path has grown
            }
            frame.fields[frame.filled++] = SerializedNodeField{field.name, nodeValue(field, frame.targets)};
            frame.collecting = false;
            ++frame.nextField;
        }
        return false;
    }

    // Hands the innermost node's record to the sink and ends its writer.
    void finish()
    {
        Frame& frame = m_path.back();
        m_sink.put(makeRecord(*frame.writer, frame.id, std::move(frame.fields), frame.filled));
        if constexpr (Scope == NodeGraphScope::local)
            m_yielder.checkpoint();
        if (m_visitedCount % yieldEvery == 0)
            yield();
        const RuntimeNodeID node = m_path.back().node;
        m_onPath.remove(node);
        m_path.pop_back();
    }

    static void addTo(AnyNodeSet& set, RuntimeNodeID node)
    {
        // The set takes typed handles, so the runtime type is turned back into a static one first.
        withNodeType(node.type(), [&](auto type) { set.add(Node<typename decltype(type)::type>(node)); });
    }

    SerializedNodeSink& m_sink;
    const NodeTypeWriterTable& m_writers;
    AnyNodeSet m_visited;
    // Holds the nodes of the frames in m_path, a subset of m_visited. A node must leave it
    // together with its frame, or a later shared reference would be taken for a cycle.
    AnyNodeSet m_onPath;
    std::uint64_t m_visitedCount = 0;
    std::vector<Frame> m_path;
    RegionListAllocator m_allocator;
    AutoYielder m_yielder;
};

class RecordListSink final : public SerializedNodeSink {
public:
    explicit RecordListSink(std::vector<SerializedNode>& records) : m_records(records) {}
    void put(SerializedNode record) override { m_records.push_back(std::move(record)); }

private:
    std::vector<SerializedNode>& m_records;
};

} // namespace

bool hasNodeRecords(NodeGraphScope scope, std::size_t nodeType)
{
    // The range test comes first because it guards the array access; an index of nodeTypeCount or
    // more gives false.
    return nodeType < nodeTypeCount && nodeTypeWriters(scope)[nodeType] != nullptr;
}

// Selects and converts fields by the same steps as NodeGraphRun::advance. A change to one belongs
// in the other too, or the two would give different records for the same node.
SerializedNode serializeNodeRecord(NodeGraphScope scope, RuntimeNodeID node, std::vector<RuntimeNodeID>* reached)
{
    QUILLO_ASSERT(node, "Serialising the record of a null node.");
    const NodeTypeWriter& writer = writerOf(nodeTypeWriters(scope), node);
    const std::unique_ptr<NodeDataCopy> copy = writer.copyData(node);
    const void* data = copy->data();
    auto fields = std::make_shared<SerializedNodeField[]>(writer.fields.size());
    std::size_t filled = 0;
    std::vector<NodeTarget> targets;
    for (const FieldWriter& field : writer.fields) {
        if (field.atDefault && field.atDefault(data))
            continue;
        if (!field.nodeValued()) {
            fields[filled++] = SerializedNodeField{field.name, field.convert(data)};
            continue;
        }
        targets.clear();
        field.targets(data, targets);
        // Duplicates are kept: a node named by two fields is appended twice.
        if (reached)
            for (const NodeTarget& target : targets)
                reached->push_back(target.node);
        fields[filled++] = SerializedNodeField{field.name, nodeValue(field, targets)};
    }
    return makeRecord(writer, Library::forNode(node).getNodeID(node), std::move(fields), filled);
}

template <NodeGraphScope Scope>
void serializeNodeGraphFrom(SerializedNodeSink& sink, RuntimeNodeID top)
{
    NodeGraphRun<Scope>(sink).run(top);
}

// The template body is in this source file and the header declares both instances extern, so
// callers elsewhere link to these two definitions.
template void serializeNodeGraphFrom<NodeGraphScope::shared>(SerializedNodeSink&, RuntimeNodeID);
template void serializeNodeGraphFrom<NodeGraphScope::local>(SerializedNodeSink&, RuntimeNodeID);

void serializeNodeGraph(std::vector<SerializedNode>& records, Node<RootNodeData> root)
{
    RecordListSink sink(records);
    serializeNodeGraphFrom<NodeGraphScope::shared>(sink, root.runtimeID());
}

void serializeNodeGraph(CatalogNodeSink& sink, Node<RootNodeData> root)
{
    serializeNodeGraphFrom<NodeGraphScope::local>(sink, root.runtimeID());
}

void serializeNodeGraph(CatalogNodeSink& sink, Node<EventNodeData> event)
{
    serializeNodeGraphFrom<NodeGraphScope::local>(sink, event.runtimeID());
}

void serializeNodeGraph(CatalogNodeSink& sink, Node<ShoeBoxFolderNodeData> folder)
{
    serializeNodeGraphFrom<NodeGraphScope::local>(sink, folder.runtimeID());
}

} // namespace quillo
