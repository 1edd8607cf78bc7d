/*
 * Computes the diff between two revisions, applies a diff to its base and folds two consecutive
 * diffs into one. The functions for whole revisions share one scheme: index the earlier side by
 * id, erase each entry the later side matches, and treat what is left as removed or untouched. For
 * single nodes they call diffNodes, patchNode and combineNodeDiffs, which match fields by name and
 * leave the values to the value functions. A diff names its base by hash, and patching or
 * combining throws if that hash does not fit.
 */
#include "librarybase/revision/RevisionPatch.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/runtime/AutoYielder.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/revision/NameIndex.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/revision/ValuePatch.h"

namespace quillo {

namespace {

// Id to position; of two nodes with one id the later wins.
NodeIDMap<std::size_t> indexByID(std::span<const SerializedNode> nodes)
{
    NodeIDMap<std::size_t> index;
    index.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        index[nodes[i].id] = i;
    return index;
}

FieldNameIndex indexOfNames(const std::vector<Text>& names)
{
    return FieldNameIndex(names, [](const Text& name) { return name.view(); });
}

// Fields of a node or a node diff by name.
template <class Fields>
FieldNameIndex indexOfFields(const Fields& fields)
{
    return FieldNameIndex(fields, [](const auto& field) { return field.name.view(); });
}

void sortNames(std::vector<Text>& names)
{
    std::sort(names.begin(), names.end(), [](const Text& a, const Text& b) { return fieldNameLess(a, b); });
}

[[noreturn]] void throwWrongBase() { throw std::runtime_error("Applying diff to wrong base revision."); }

} // namespace

// From fields x=1, y=2 to x=1, z=3 the result has z with its full value in `fields` and y in
// `removedFields`; x is left out because its value did not change. Type, version and id come from
// b.
NodeDiff diffNodes(const SerializedNode& a, const SerializedNode& b)
{
    NodeDiff result;
    result.type = b.type;
    result.version_ = b.version_;
    result.id = b.id;
    const FieldNameIndex before = indexOfFields(a.fields);
    const FieldNameIndex after = indexOfFields(b.fields);
    for (const SerializedNodeField& field : b.fields) {
        const auto old = before.find(field.name.view());
        if (!old) {
            result.fields.push_back({field.name, ValueDiff(field.value)});
            continue;
        }
        ValueDiff change = diffValues(a.fields[*old].value, field.value);
        if (change.kind() != ValueDiff::Kind::unchanged)
            result.fields.push_back({field.name, std::move(change)});
    }
    for (const SerializedNodeField& field : a.fields)
        if (!after.contains(field.name.view()))
            result.removedFields.push_back(field.name);
    sortNames(result.removedFields);
    return result;
}

std::optional<ChangedNode> changedNode(const SerializedNode& a, const SerializedNode& b)
{
    NodeDiff change = diffNodes(a, b);
    // A new version counts as a change even if no field differs; without this test, patching would
    // leave the node at its old version.
    if (change.empty() && change.version_ == a.version_)
        return std::nullopt;
    return ChangedNode(std::move(change));
}

RevisionDiff diffRevisions(const LibraryRevision& base, const LibraryRevision& target)
{
    // Starts with every base node and loses one with each match, so what is left after the loop
    // are the nodes the target lacks.
    auto remaining = indexByID(base.nodes.span());
    RevisionDiff result;
    result.info = target.info;
    result.baseRevision = base.info.hash;
    result.nodes.reserve(target.nodes.size());
    AutoYielder yielder = autoYielder();
    for (const SerializedNode& node : target.nodes) {
        const auto found = remaining.find(node.id);
        if (found != remaining.end()) {
            if (auto change = changedNode(base.nodes[found->second], node))
                result.nodes.push_back(std::move(*change));
            remaining.erase(found);
        } else {
            result.nodes.emplace_back(node);
        }
        yielder.checkpoint();
    }
    for (const auto& [id, position] : remaining)
        result.nodes.emplace_back(id);
    // Changes were added in the target's order and removals in the map's, so sorting by id is what
    // gives the list a single order.
    sortByID(result.nodes);
    return result;
}

// Drops the removed fields, applies each change to an existing field or appends a new one, then
// sorts by name. Type, version and id are taken from the diff without comparing them with the
// node, so the caller has to pair the two correctly.
SerializedNode patchNode(const SerializedNode& node, const NodeDiff& diff)
{
    SerializedNode result;
    result.type = diff.type;
    result.version_ = diff.version_;
    result.id = diff.id;
    const FieldNameIndex removed = indexOfNames(diff.removedFields);
    std::vector<SerializedNodeField> fields;
    // Room for the largest possible result, so the appends below don't reallocate and the names
    // that `kept` was built from stay where they are.
    fields.reserve(node.fields.size() + diff.fields.size());
    for (const SerializedNodeField& field : node.fields)
        if (!removed.contains(field.name.view()))
            fields.push_back(field);
    // Built after the removals, since it gives positions in `fields`. They hold throughout the
    // loop because new fields go to the end and sorting waits until later.
    const FieldNameIndex kept = indexOfFields(fields);
    // A change to a name the node lacks adds the field; a later change of
    // the same name patches what the first added.
    const FieldNameIndex changes = indexOfFields(diff.fields);
    // For the change that added a field, the position of that field. Other slots stay 0 and are
    // not read.
    std::vector<std::size_t> addedAt(diff.fields.size());
    for (std::size_t c = 0; c < diff.fields.size(); ++c) {
        const NodeDiffField& change = diff.fields[c];
        std::optional<std::size_t> existing = kept.find(change.name.view());
        if (!existing) {
            // The index gives the first change of this name. If the node lacks y and the diff
            // holds a new value for y and then a patch to y, change 0 finds itself and appends;
            // change 1 finds 0 and patches the field at addedAt[0].
            const std::size_t first = *changes.find(change.name.view());
            if (first != c)
                existing = addedAt[first];
        }
        if (existing) {
            SerializedNodeField& field = fields[*existing];
            field.value = patchValue(field.value, change.value);
            continue;
        }
        if (change.value.kind() != ValueDiff::Kind::newValue)
            throw std::runtime_error("New field, but no full new value.");
        // A diff must not list a name both as removed and as new; combineNodeDiffs drops the
        // earlier removal of a field that is set again for this reason.
        if (removed.contains(change.name.view()))
            throw std::runtime_error("Adding removed field !?");
        addedAt[c] = fields.size();
        fields.push_back({change.name, change.value.newValue()});
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const SerializedNodeField& a, const SerializedNodeField& b) { return fieldNameLess(a.name, b.name); });
    result.fields = SharedArray<SerializedNodeField>(std::move(fields));
    return result;
}

// An added change is returned whole, even if the base has a node with that id. A removal has no
// node to return, so callers must sort it out before the call.
SerializedNode patchNode(const SerializedNode* base, const ChangedNode& change)
{
    switch (change.kind()) {
    case ChangedNode::Kind::added:
        return change.added();
    case ChangedNode::Kind::modified:
        if (!base)
            throw std::runtime_error("Changed node not present in base revision.");
        return patchNode(*base, change.modified());
    case ChangedNode::Kind::removed:
        break;
    }
    throw std::logic_error("ChangedNode.Kind.removed must be handled outside of patch()");
}

LibraryRevision patchRevision(const LibraryRevision& base, const RevisionDiff& diff)
{
    if (base.info.hash != diff.baseRevision)
        throwWrongBase();
    if (base.nodes.empty())
        throw std::runtime_error("Cannot patch a revision without nodes.");
    auto remaining = indexByID(base.nodes.span());
    LibraryRevision result;
    result.info = diff.info;
    std::vector<SerializedNode> nodes;
    nodes.reserve(base.nodes.size());
    AutoYielder yielder = autoYielder();
    for (const ChangedNode& change : diff.nodes) {
        // For an id the base lacks, patchNode below gets null: an added node is fine, a modified
        // one throws, and a removal has no effect.
        const auto found = remaining.find(change.id());
        if (change.kind() != ChangedNode::Kind::removed)
            nodes.push_back(patchNode(found != remaining.end() ? &base.nodes[found->second] : nullptr, change));
        // Done for removed nodes too; otherwise the last loop would take them for untouched and
        // copy them back in.
        if (found != remaining.end())
            remaining.erase(found);
        yielder.checkpoint();
    }
    // Untouched nodes follow in the base's order. A repeated id counts at its last position: with
    // ids A, B, A the index has A at 2, so position 0 is passed over and B and the second A are
    // copied.
    for (std::size_t i = 0; i < base.nodes.size(); ++i) {
        const auto found = remaining.find(base.nodes[i].id);
        if (found != remaining.end() && found->second == i)
            nodes.push_back(base.nodes[i]);
    }
    result.nodes = SharedArray<SerializedNode>(std::move(nodes));
    // The changed nodes now stand in front, so the root may have lost its place at the end and is
    // named by the id of the base's last node.
    result.finalize(base.nodes[base.nodes.size() - 1].id);
    return result;
}

// The result takes a node from before a to after b. A field that only one of them sets keeps that
// change; one set by both gets a combined value, with a's change applied before b's.
NodeDiff combineNodeDiffs(const NodeDiff& a, const NodeDiff& b)
{
    NodeDiff result;
    result.type = b.type;
    result.version_ = b.version_;
    result.id = b.id;
    const FieldNameIndex earlier = indexOfFields(a.fields);
    const FieldNameIndex later = indexOfFields(b.fields);
    const FieldNameIndex removedLater = indexOfNames(b.removedFields);
    for (const NodeDiffField& field : a.fields)
        if (!removedLater.contains(field.name.view()) && !later.contains(field.name.view()))
            result.fields.push_back(field);
    for (const NodeDiffField& field : b.fields) {
        if (const auto position = earlier.find(field.name.view()))
            result.fields.push_back({field.name, combineValueDiffs(a.fields[*position].value, field.value)});
        else
            result.fields.push_back(field);
    }
    std::stable_sort(result.fields.begin(), result.fields.end(),
                     [](const NodeDiffField& x, const NodeDiffField& y) { return fieldNameLess(x.name, y.name); });
    // A field that a removed and b set again must leave this list, or patchNode would drop it
    // first and then refuse to add it. Names b removes as well are left out here because the next
    // step brings them in.
    for (const Text& name : a.removedFields)
        if (!later.contains(name.view()) && !removedLater.contains(name.view()))
            result.removedFields.push_back(name);
    // Kept even for a field that a had added. The base node may then lack the name, which
    // patchNode passes over.
    result.removedFields.insert(result.removedFields.end(), b.removedFields.begin(), b.removedFields.end());
    sortNames(result.removedFields);
    return result;
}

// The two diffs must follow each other: second has to start at the revision that first leads to.
// The result starts at first's base and carries second's info.
RevisionDiff combineDiffs(const RevisionDiff& first, const RevisionDiff& second)
{
    if (first.info.hash != second.baseRevision)
        throwWrongBase();
    NodeIDMap<std::size_t> earlier;
    earlier.reserve(first.nodes.size());
    for (std::size_t i = 0; i < first.nodes.size(); ++i)
        earlier[first.nodes[i].id()] = i;
    RevisionDiff result;
    result.info = second.info;
    result.baseRevision = first.baseRevision;
    result.nodes.reserve(second.nodes.size());
    for (const ChangedNode& change : second.nodes) {
        const auto found = earlier.find(change.id());
        const ChangedNode* before = found != earlier.end() ? &first.nodes[found->second] : nullptr;
        // Only a modification builds on the earlier change. After a modification the two are
        // joined; after an addition the node stays an addition, now with the patch worked in,
        // because first's base does not hold it.
        if (change.kind() == ChangedNode::Kind::modified && before) {
            if (before->kind() == ChangedNode::Kind::modified)
                result.nodes.emplace_back(combineNodeDiffs(before->modified(), change.modified()));
            else if (before->kind() == ChangedNode::Kind::added)
                result.nodes.emplace_back(patchNode(before->added(), change.modified()));
            else
                result.nodes.push_back(change);
        } else {
            // An addition or removal in second replaces whatever first did. A node added and then
            // removed stays as a removal of an id that the base lacks, which patchRevision
            // ignores.
            result.nodes.push_back(change);
        }
        if (found != earlier.end())
            earlier.erase(found);
    }
    // Changes that second did not touch. The position test takes just the last of several changes
    // with one id, the same one the index points to.
    for (std::size_t i = 0; i < first.nodes.size(); ++i) {
        const auto found = earlier.find(first.nodes[i].id());
        if (found != earlier.end() && found->second == i)
            result.nodes.push_back(first.nodes[i]);
    }
    sortByID(result.nodes);
    return result;
}

void sortByID(std::vector<ChangedNode>& changes)
{
    // The lambda refers to the caller's list, and the callers return that list right afterwards,
    // so the sort has to be finished when runInWorker returns.
    runInWorker([&] {
        std::sort(changes.begin(), changes.end(),
                  [](const ChangedNode& a, const ChangedNode& b) { return a.id() < b.id(); });
    });
}

} // namespace quillo
