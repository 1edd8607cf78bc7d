/*
 * Merges two diffs against one base revision into a new revision. mergeRevisions takes the base's
 * last node as the root and lets RevisionMerger walk the graph from it: each node's version is
 * chosen or merged, passed to the optional sanitiser and kept after the nodes it references. A
 * completion step may then keep more nodes through the same walk before the result is collected.
 * Nodes are merged only when reached or asked for, so a removal takes effect when nothing refers
 * to the node any more. The base and both diffs must outlive the merger, which holds pointers into
 * them.
 */
#include "librarybase/revision/RevisionMerge.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "librarybase/revision/NameIndex.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/revision/NodeReferences.h"
#include "librarybase/revision/RevisionHeaders.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/revision/ValuePatch.h"

namespace quillo {

namespace {

// The first field of a diff so named, found through the diff's index.
const NodeDiffField* findField(const NodeDiff& diff, const FieldNameIndex& index, const Text& name)
{
    // The index holds positions, so it must have been built from this same diff. The result points
    // into diff.fields.
    const auto position = index.find(name.view());
    return position ? &diff.fields[*position] : nullptr;
}

FieldNameIndex indexOfFields(const NodeDiff& diff)
{
    return FieldNameIndex(diff.fields, [](const NodeDiffField& field) { return field.name.view(); });
}

// The entries point into the vector, which must stay alive and unchanged while the index is in
// use. If two changes have the same id, the later one is found.
template <class T>
NodeIDMap<const T*> indexChanges(const std::vector<T>& changes)
{
    NodeIDMap<const T*> index;
    index.reserve(changes.size());
    for (const T& change : changes)
        index[change.id()] = &change;
    return index;
}

// Used in a fixed sequence: construct, run once, then as many keep calls as the completion wants,
// then takeNodes, which leaves moved-from nodes behind.
class RevisionMerger final : public MergeSides {
public:
    RevisionMerger(const LibraryRevision& base, const RevisionDiff& baseDiff, const RevisionDiff& targetDiff,
                   bool preferTarget, const MergeSanitizer& sanitize)
        : m_baseChanges(indexChanges(baseDiff.nodes)), m_targetChanges(indexChanges(targetDiff.nodes)),
          m_preferTarget(preferTarget), m_sanitize(sanitize)
    {
        m_nodes.reserve(base.nodes.size());
        for (const SerializedNode& node : base.nodes)
            m_nodes[node.id] = &node;
    }

    // Merges the root and, before each node, every node it references.
    void run(const NodeID& rootID)
    {
        m_rootID = rootID;
        walk(choose(rootID));
    }

    NodeIDMap<SerializedNode>& merged() { return m_merged; }

    const NodeID& rootID() const override { return m_rootID; }

    // A node is patched only after `wanted` has accepted its type, so others cost no more than
    // lookups. The two side versions given to `visit` are local copies that die when offer
    // returns; a visitor that needs one for longer must copy it.
    void forEachChanged(const std::function<bool(std::string_view type)>& wanted, const Visit& visit) const override
    {
        const auto offer = [&](const NodeID& id) {
            const auto found = m_nodes.find(id);
            const SerializedNode* base = found == m_nodes.end() ? nullptr : found->second;
            const ChangedNode* b = baseChange(id);
            const ChangedNode* t = targetChange(id);
            // A node the base lacks takes its type from the side that added it, baseDiff first. An
            // id with neither a base node nor an added one has no type and is passed over.
            const SerializedNode* added = b && b->kind() == ChangedNode::Kind::added ? &b->added()
                : t && t->kind() == ChangedNode::Kind::added                        ? &t->added()
                                                                                    : nullptr;
            const SerializedNode* typed = base ? base : added;
            if (!typed || !wanted(typed->type.view()))
                return;
            const std::optional<SerializedNode> first = sideVersion(base, b);
            const std::optional<SerializedNode> second = sideVersion(base, t);
            visit(base, first ? &*first : nullptr, second ? &*second : nullptr);
        };
        for (const auto& [id, change] : m_baseChanges)
            offer(id);
        // Ids changed on both sides were offered by the first loop; leaving them out here is what
        // makes each id come once.
        for (const auto& [id, change] : m_targetChanges)
            if (!m_baseChanges.count(id))
                offer(id);
    }

    bool removedByASide(const NodeID& id) const override
    {
        const ChangedNode* b = baseChange(id);
        const ChangedNode* t = targetChange(id);
        return (b && b->kind() == ChangedNode::Kind::removed) || (t && t->kind() == ChangedNode::Kind::removed);
    }

    SerializedNode merge(const NodeID& id) const override { return choose(id); }

    // The check matters because walk appends to m_order without looking: an id kept twice would be
    // listed twice, and takeNodes would move the same node out twice.
    SerializedNode& keep(SerializedNode node) override
    {
        // Copied because the node is moved into walk before the lookup at the end.
        const NodeID id = node.id;
        if (m_merged.count(id) || m_merging.count(id))
            throw std::runtime_error("Node " + id.toString() + " is merged already.");
        walk(std::move(node));
        return m_merged.at(id);
    }

    // Gives the nodes in the order they were kept. The root follows what the first walk reached,
    // but nodes kept by the completion come after it, so the root need not be last and
    // mergeRevisions names it to finalize by id.
    std::vector<SerializedNode> takeNodes()
    {
        std::vector<SerializedNode> nodes;
        nodes.reserve(m_order.size());
        for (const NodeID& id : m_order)
            nodes.push_back(std::move(m_merged.at(id)));
        return nodes;
    }

private:
    // Merges the references of the node not merged yet, depth first, then
    // keeps the node; each is sanitised just before it is kept.
    void walk(SerializedNode start)
    {
        // A node and how far the scan of its references has come, so the scan can resume once a
        // referenced node is done. The stack of frames replaces recursion, so the depth of the
        // graph does not use up the call stack.
        struct Frame {
            SerializedNode node;
            ReferenceCursor references;
        };
        std::vector<Frame> stack;
        m_merging.insert(start.id);
        stack.push_back({std::move(start), {}});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (const auto next = frame.references.next(frame.node)) {
                // An id in m_merging still has a frame on the stack, so this reference closes a
                // cycle and following it would never end. If R references A and B, and A
                // references B, the frames are pushed as R, A, B and kept as B, A, R; when R comes
                // to B it is already merged.
                if (!m_merged.count(*next) && !m_merging.count(*next)) {
                    m_merging.insert(*next);
                    // This may move the frames, so `frame` must not be used afterwards; the loop
                    // starts over and takes the top of the stack anew.
                    stack.push_back({choose(*next), {}});
                }
                continue;
            }
            SerializedNode node = std::move(frame.node);
            stack.pop_back();
            // The nodes this one references are in m_merged by now, except those still in progress
            // through a cycle, so the sanitiser can look them up. The scan of its references is
            // over, so one the sanitiser adds is not followed.
            if (m_sanitize)
                m_sanitize(m_merged, node);
            const NodeID id = node.id;
            m_merging.erase(id);
            m_order.push_back(id);
            m_merged.emplace(id, std::move(node));
        }
    }

    // The node as one side holds it: the base's, patched by the side's change.
    static std::optional<SerializedNode> sideVersion(const SerializedNode* base, const ChangedNode* change)
    {
        // Without a change the side has just what the base has. An empty result means that the
        // side does not hold the node.
        if (!change)
            return base ? std::optional<SerializedNode>(*base) : std::nullopt;
        if (change->kind() == ChangedNode::Kind::removed)
            return std::nullopt;
        return patchNode(base, *change);
    }

    const ChangedNode* baseChange(const NodeID& id) const
    {
        const auto found = m_baseChanges.find(id);
        return found == m_baseChanges.end() ? nullptr : found->second;
    }
    const ChangedNode* targetChange(const NodeID& id) const
    {
        const auto found = m_targetChanges.find(id);
        return found == m_targetChanges.end() ? nullptr : found->second;
    }

    // Looks in the base first; a node found there goes to mergeOne even if a side removed it.
    // Otherwise only an added change can supply it, and a modification or removal of an unknown id
    // throws. Where both sides added the node, one version is taken whole, with no joining of
    // fields and no comparison of versions.
    SerializedNode choose(const NodeID& id) const
    {
        const ChangedNode* b = baseChange(id);
        const ChangedNode* t = targetChange(id);
        if (const auto found = m_nodes.find(id); found != m_nodes.end())
            return mergeOne(*found->second, b, t);
        if (b && b->kind() != ChangedNode::Kind::added)
            throw std::runtime_error("Base diff modifies non-existent node " + id.toString());
        if (t && t->kind() != ChangedNode::Kind::added)
            throw std::runtime_error("Target diff modifies non-existent node " + id.toString());
        // A node both sides added is a conflict like any other.
        if (b && t)
            return (m_preferTarget ? t : b)->added();
        if (b)
            return b->added();
        if (t)
            return t->added();
        throw std::runtime_error("Missing referenced node " + id.toString());
    }

    // A removal gives way here, since something still refers to the node or asked for it. With b
    // removed and t modified, the result is the base node patched by t; with both removed, it is
    // the base node unchanged.
    SerializedNode mergeOne(const SerializedNode& node, const ChangedNode* b, const ChangedNode* t) const
    {
        if (b && b->kind() == ChangedNode::Kind::removed)
            b = nullptr;
        if (!t || t->kind() == ChangedNode::Kind::removed)
            return b ? patchNode(&node, *b) : node;
        if (!b)
            return patchNode(&node, *t);
        return mergeNode(node, *b, *t, m_preferTarget);
    }

    NodeIDMap<const SerializedNode*> m_nodes;
    NodeIDMap<const ChangedNode*> m_baseChanges;
    NodeIDMap<const ChangedNode*> m_targetChanges;
    bool m_preferTarget;
    // A reference to the caller's function, which must live as long as the merger. It may be
    // empty; walk tests for that.
    const MergeSanitizer& m_sanitize;
    NodeIDMap<SerializedNode> m_merged;
    // Ids that have a frame on the stack of walk. An id leaves this set when its node enters
    // m_merged.
    NodeIDSet m_merging;
    std::vector<NodeID> m_order;
    NodeID m_rootID;
};

} // namespace

SerializedNode mergeNode(const SerializedNode& node, const ChangedNode& baseChange, const ChangedNode& targetChange,
                         bool preferTarget)
{
    for (const ChangedNode* change : {&baseChange, &targetChange}) {
        if (change->kind() == ChangedNode::Kind::removed)
            throw std::runtime_error("ChangedNode.Kind.removed must be handled outside of merge()");
        if (change->kind() == ChangedNode::Kind::added)
            throw std::runtime_error("ChangedNode.Kind.added must be handled outside of merge()");
    }
    const NodeDiff& b = baseChange.modified();
    const NodeDiff& t = targetChange.modified();
    // The higher version decides before preferTarget does: with 2 on the base side and 3 on the
    // target side, the target is preferred even if preferTarget is false. At equal versions
    // preferTarget decides.
    const bool preferred = b.version_ == t.version_ ? preferTarget : t.version_ > b.version_;
    return mergeNode(node, b, t, preferred);
}

SerializedNode mergeNode(const SerializedNode& node, const NodeDiff& baseDiff, const NodeDiff& targetDiff,
                         bool preferTarget)
{
    // Fields are matched by name alone further down, so a diff of another node would be merged in
    // without notice if ids and types were not compared first.
    if (baseDiff.id != node.id || targetDiff.id != node.id)
        throw std::runtime_error("Merged diffs and base node do not have matching IDs.");
    if (baseDiff.type != node.type || targetDiff.type != node.type)
        throw std::runtime_error("Merged diffs and base node do not have matching types.");
    const NodeDiff& preferred = preferTarget ? targetDiff : baseDiff;
    const NodeDiff& other = preferTarget ? baseDiff : targetDiff;
    SerializedNode result;
    result.type = node.type;
    result.id = node.id;
    result.version_ = preferred.version_;
    // Names done with: removed by the preferred side, or already merged.
    std::set<std::string_view> skip;
    // Entered before any field is merged, so a removal by the preferred side beats a change or a
    // new value from the other. The views point to names in the node and the diffs, which stay
    // put, and not to those in `fields`.
    for (const Text& name : preferred.removedFields)
        skip.insert(name.view());
    const auto skipped = [&](const Text& name) { return skip.count(name.view()) > 0; };
    const FieldNameIndex baseFields = indexOfFields(baseDiff);
    const FieldNameIndex targetFields = indexOfFields(targetDiff);
    std::vector<SerializedNodeField> fields;
    fields.reserve(node.fields.size() + baseDiff.fields.size() + targetDiff.fields.size());
    for (const SerializedNodeField& field : node.fields) {
        if (skipped(field.name))
            continue;
        const NodeDiffField* b = findField(baseDiff, baseFields, field.name);
        const NodeDiffField* t = findField(targetDiff, targetFields, field.name);
        SerializedValue value;
        // mergeValues gets the sides as base and target together with the flag, not as preferred
        // and other. With a change on one side only there is no conflict, and a plain patch will
        // do.
        if (b && t)
            value = mergeValues(field.value, b->value, t->value, preferTarget);
        else if (b || t)
            value = patchValue(field.value, (b ? b : t)->value);
        else
            value = field.value;
        fields.push_back({field.name, std::move(value)});
        skip.insert(field.name.view());
    }
    // Handles names the node lacks. The preferred side goes first and marks its names, so when
    // both sides add x with different values, the preferred value is kept and the other is
    // skipped.
    for (const NodeDiff* side : {&preferred, &other}) {
        for (const NodeDiffField& field : side->fields) {
            if (skipped(field.name))
                continue;
            // There is no earlier value that a partial change could be applied to.
            if (field.value.kind() != ValueDiff::Kind::newValue)
                throw std::runtime_error("Added field does not have a full value");
            fields.push_back({field.name, field.value.newValue()});
            skip.insert(field.name.view());
        }
    }
    // The fields were gathered in the node's order with the additions behind them, so name order
    // has to be restored. `skip` has let each name in only once.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const SerializedNodeField& a, const SerializedNodeField& b) { return fieldNameLess(a.name, b.name); });
    result.fields = SharedArray<SerializedNodeField>(std::move(fields));
    return result;
}

LibraryRevision mergeRevisions(const LibraryRevision& base, const RevisionDiff& baseDiff, const RevisionDiff& targetDiff,
                               bool preferTarget, const MergeSanitizer& sanitize, const MergeCompletion& complete)
{
    // Also guards the index below, where size() - 1 would wrap around for an empty list.
    if (base.nodes.empty())
        throw std::runtime_error("Cannot merge onto a revision without nodes.");
    const NodeID rootID = base.nodes[base.nodes.size() - 1].id;
    RevisionMerger merger(base, baseDiff, targetDiff, preferTarget, sanitize);
    // The order counts: the completion works on the nodes this walk has kept, and takeNodes moves
    // them out, so it has to come last.
    merger.run(rootID);
    if (complete)
        complete(merger.merged(), merger);
    LibraryRevision result;
    result.info.parents = SharedArray<RevisionID>({baseDiff.info.hash, targetDiff.info.hash});
    addStandardHeaders(result.info, targetDiff.info.libraryInstance());
    result.nodes = SharedArray<SerializedNode>(merger.takeNodes());
    result.finalize(rootID);
    return result;
}

} // namespace quillo
