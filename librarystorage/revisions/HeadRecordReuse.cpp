#include "librarystorage/revisions/HeadRecordReuse.h"

#include <optional>
#include <stdexcept>
#include <span>
#include <utility>
#include <vector>

#include "core/runtime/AutoYielder.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/revision/NodeReferences.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace {

constexpr std::size_t scanYieldEvery = 4096;

// Whether both records name the same nodes in the same order.
bool sameReferences(const SerializedNode& a, const SerializedNode& b)
{
    ReferenceCursor first;
    ReferenceCursor second;
    for (;;) {
        const std::optional<NodeID> x = first.next(a);
        if (x != second.next(b))
            return false;
        if (!x)
            return true;
    }
}

// In depth-first post-order a reference to a node that does not come
// earlier closes a cycle, which a full serialisation refuses too.
void refuseCycles(std::span<const SerializedNode> ordered)
{
    NodeIDMap<std::size_t> positions;
    positions.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i)
        positions.emplace(ordered[i].id, i);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        ReferenceCursor references;
        while (const auto id = references.next(ordered[i])) {
            if (id->empty())
                continue;
            if (const auto found = positions.find(*id); found != positions.end() && found->second >= i)
                throw std::runtime_error("Cyclic node dependency detected.");
        }
    }
}

// The records serialised again, by id, each with its place in the base.
class FreshRecords {
public:
    void add(SerializedNode record)
    {
        m_index.emplace(record.id, m_records.size());
        m_records.push_back(std::move(record));
        m_positions.emplace_back();
    }
    bool contains(const NodeID& id) const { return m_index.contains(id); }
    bool empty() const { return m_records.empty(); }
    std::size_t size() const { return m_records.size(); }
    SerializedNode& record(std::size_t i) { return m_records[i]; }
    std::optional<std::size_t>& position(std::size_t i) { return m_positions[i]; }

    // Finds each record's place in the base by one pass over it.
    void locate(std::span<const SerializedNode> base)
    {
        if (m_records.empty())
            return;
        AutoYielder yielder = autoYielder();
        for (std::size_t i = 0; i < base.size(); ++i) {
            if (const auto found = m_index.find(base[i].id); found != m_index.end())
                m_positions[found->second] = i;
            if (i % scanYieldEvery == 0)
                yielder.checkpointUninterruptible();
        }
    }

private:
    NodeIDMap<std::size_t> m_index;
    std::vector<SerializedNode> m_records;
    std::vector<std::optional<std::size_t>> m_positions;
};

} // namespace

void HeadRecordReuse::startTracking(Library& library)
{
    m_tracker.start(library);
    m_base = RevisionID();
}

void HeadRecordReuse::reset()
{
    m_tracker.stop();
    m_base = RevisionID();
}

bool HeadRecordReuse::covers(const Library& library, const LibraryRevision* base) const
{
    return base && !m_base.isZero() && base->info.hash == m_base && m_tracker.tracks(library);
}

ReusedHead HeadRecordReuse::next(Library& library, LibraryRevision base, RevisionInfo info, const NodeID& rootID)
{
    // Changes from here on count for the revision after this one.
    const std::vector<RuntimeNodeID> changed = m_tracker.take();
    FreshRecords fresh;
    std::vector<RuntimeNodeID> reached;
    for (const RuntimeNodeID node : changed)
        if (hasNodeRecords(NodeGraphScope::shared, node.type()))
            fresh.add(serializeNodeRecord(NodeGraphScope::shared, node, &reached));
    fresh.locate(base.nodes.span());

    bool sameOrder = true;
    for (std::size_t i = 0; i < fresh.size() && sameOrder; ++i)
        if (const auto& at = fresh.position(i))
            sameOrder = sameReferences(base.nodes[*at], fresh.record(i));

    ReusedHead result;
    result.revision.info = std::move(info);
    if (sameOrder) {
        // Every node reaches what it reached before: the nodes and their
        // order stay, and a changed node the base lacks is reached by none.
        RevisionDiff diff;
        diff.baseRevision = base.info.hash;
        SerializedNode* nodes = fresh.empty() ? nullptr : base.nodes.mutableData();
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const auto& at = fresh.position(i);
            if (!at)
                continue;
            if (auto change = changedNode(nodes[*at], fresh.record(i)))
                diff.nodes.push_back(std::move(*change));
            nodes[*at] = std::move(fresh.record(i));
        }
        sortByID(diff.nodes);
        result.revision.nodes = std::move(base.nodes);
        LibraryRevision& revision = result.revision;
        runInWorker([&] { revision.computeHash(); });
        diff.info = revision.info;
        result.diff = std::move(diff);
        return result;
    }

    // The nodes the changed ones newly reach, and those these reach, are
    // serialised too; the base's records stand for the rest.
    const NodeIDMap<std::size_t> baseIndex = runInWorker([&] {
        NodeIDMap<std::size_t> index;
        index.reserve(base.nodes.size());
        for (std::size_t i = 0; i < base.nodes.size(); ++i)
            index.emplace(base.nodes[i].id, i);
        return index;
    });
    while (!reached.empty()) {
        const RuntimeNodeID node = reached.back();
        reached.pop_back();
        if (!node || !hasNodeRecords(NodeGraphScope::shared, node.type()))
            continue;
        const NodeID id = library.getNodeID(node);
        if (baseIndex.contains(id) || fresh.contains(id))
            continue;
        fresh.add(serializeNodeRecord(NodeGraphScope::shared, node, &reached));
    }
    // The rest works on values only: on a worker while the loop goes on.
    runInWorker([&] {
        std::vector<SerializedNode> nodes = base.nodes.toVector();
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const auto found = baseIndex.find(fresh.record(i).id);
            if (found != baseIndex.end())
                nodes[found->second] = std::move(fresh.record(i));
            else
                nodes.push_back(std::move(fresh.record(i)));
        }
        result.revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
        result.revision.finalize(rootID);
        refuseCycles(result.revision.nodes.span());
        result.diff = diffRevisions(base, result.revision);
    });
    return result;
}

} // namespace quillo
