/*
 * Finds the revision in HEAD's history that a library state joins. The history is listed newest
 * first from the index, each revision is diffed against its parents, and each diff is compared
 * with the state's records. Findings collect in an Evidence, whose verdict ends the search, moves
 * it on to the next revision, or keeps HEAD as the fallback while older revisions are tested for
 * being the state itself. The comparisons run through runInWorker, while the store is asked
 * outside it.
 */
#include "librarystorage/revisions/SnapshotBase.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/runtime/WorkerPool.h"
#include "librarybase/revision/RevisionStream.h"
#include "librarystorage/revisions/LibraryRevStorage.h"

namespace quillo {

namespace {

// What one look at the state found.
struct Evidence {
    bool confirmed = false;
    bool changed = false;
    bool contradicted = false;

    // The gravest finding wins: one field with another value outweighs any number of matching
    // ones, and a contradiction outweighs both.
    ChangesShown verdict() const
    {
        if (contradicted)
            return ChangesShown::contradicted;
        if (changed)
            return ChangesShown::changedSince;
        return confirmed ? ChangesShown::shown : ChangesShown::unconfirmed;
    }
    // Merges the verdicts against several parents. An unconfirmed one sets no flag, so it neither
    // helps nor harms the others.
    void add(ChangesShown shown)
    {
        confirmed = confirmed || shown == ChangesShown::shown;
        changed = changed || shown == ChangesShown::changedSince;
        contradicted = contradicted || shown == ChangesShown::contradicted;
    }
};

// The range must be sorted by operator<, or the binary search may miss items that are there.
template <class T>
bool listHolds(std::span<const T> sorted, const T& item)
{
    return std::binary_search(sorted.begin(), sorted.end(), item);
}

// An edit script of a list field against the state's list: what it inserts
// must be there, what it removes by name must not be (unless inserted again).
template <class T>
void checkListChanges(const ChangeList<T>& changes, const SerializedValue* held, Evidence& evidence)
{
    // Stays empty when the field is missing or holds another type; then each inserted item counts
    // as changed and each removal as done.
    std::vector<T> sorted;
    if (held) {
        if (const auto* list = std::get_if<SharedArray<T>>(&held->payload()))
            sorted.assign(list->begin(), list->end());
    }
    std::sort(sorted.begin(), sorted.end());
    // Inserts are gathered over the whole script before removals are judged, because a moved item
    // appears as both. If one change removes X and another inserts it, finding X in the state is
    // right and must not count as changed.
    std::vector<T> inserted;
    for (const Change<T>& change : changes) {
        if (change.kind() == ChangeKind::insert)
            inserted.insert(inserted.end(), change.items().begin(), change.items().end());
    }
    std::sort(inserted.begin(), inserted.end());
    for (const T& item : inserted) {
        if (!listHolds<T>(sorted, item))
            evidence.changed = true;
    }
    for (const Change<T>& change : changes) {
        if (change.kind() != ChangeKind::remove)
            continue;
        for (const T& item : change.items()) {
            if (listHolds<T>(sorted, item) && !listHolds<T>(inserted, item))
                evidence.changed = true;
        }
    }
}

// Only a new value that the state holds equally can confirm. Removed fields and list edits can
// raise changed but never confirm, so a modification made of list edits alone stays unconfirmed
// even when they all fit.
void checkModified(const SerializedNode& held, const NodeDiff& diff, Evidence& evidence)
{
    for (const Text& name : diff.removedFields) {
        if (held.findField(name.view()))
            evidence.changed = true;
    }
    for (const NodeDiffField& field : diff.fields) {
        const SerializedValue* value = held.findField(field.name.view());
        switch (field.value.kind()) {
        case ValueDiff::Kind::unchanged:
            break;
        case ValueDiff::Kind::newValue:
            if (value && *value == field.value.newValue())
                evidence.confirmed = true;
            else
                evidence.changed = true;
            break;
        case ValueDiff::Kind::nodeListChanges:
            checkListChanges(*field.value.changes<NodeID>(), value, evidence);
            break;
        case ValueDiff::Kind::nodePairListChanges:
            checkListChanges(*field.value.changes<NodeIDPair>(), value, evidence);
            break;
        case ValueDiff::Kind::stringListChanges:
            checkListChanges(*field.value.changes<Text>(), value, evidence);
            break;
        }
    }
}

// A revision without parents: the state must hold each of its nodes.
ChangesShown holdsEveryNode(const SnapshotNodes& state, std::span<const SerializedNode> nodes)
{
    for (const SerializedNode& node : nodes) {
        if (!state.contains(node.id))
            return ChangesShown::contradicted;
    }
    // A revision without nodes would fit any state, so it proves nothing.
    return nodes.empty() ? ChangesShown::unconfirmed : ChangesShown::shown;
}

// HEAD's history by the store's index, each revision after every revision
// of it that descends from it; reads no revision.
std::vector<RevisionID> newestFirst(const LibraryRevStorage& revisions)
{
    const RevisionID head = revisions.head();
    std::unordered_map<RevisionID, std::vector<RevisionID>> parents;
    std::unordered_map<RevisionID, std::size_t> children;
    std::vector<RevisionID> stack{head};
    parents[head];
    while (!stack.empty()) {
        const RevisionID id = stack.back();
        stack.pop_back();
        const auto info = revisions.getRevision(id);
        if (!info)
            continue;
        for (const RevisionID& parent : info->parents) {
            if (!revisions.getRevision(parent))
                continue;
            parents[id].push_back(parent);
            // Counts each link from a child inside HEAD's history. The second pass releases a
            // revision only when this count is back at zero.
            ++children[parent];
            // The insertion succeeds only at the first sight of a parent, so a revision is
            // expanded once although all links to it are counted.
            if (parents.try_emplace(parent).second)
                stack.push_back(parent);
        }
    }
    std::vector<RevisionID> order{head};
    for (std::size_t next = 0; next < order.size(); ++next) {
        for (const RevisionID& parent : parents[order[next]]) {
            // If HEAD has the parents A and B, and B has the parent A, then A starts at 2. HEAD
            // lowers it to 1 and releases B, B lowers it to 0, and the order is HEAD, B, A.
            if (--children[parent] == 0)
                order.push_back(parent);
        }
    }
    return order;
}

ChangesShown holdsEveryNodeOf(LibraryRevStorage& revisions, const RevisionID& id, const SnapshotNodes& state)
{
    LibraryRevision full = revisions.loadFullRevision(id);
    const ChangesShown shown = runInWorker([&] { return holdsEveryNode(state, full.nodes.span()); });
    // Only after the check may the revision be moved away, since the lambda reads it by reference.
    releaseOnWorker(std::move(full));
    return shown;
}

// Whether the state was written in a second after the one of the revision's
// "Date"; false when either time is unknown.
bool writtenAfter(const SnapshotOrigin& origin, const RevisionInfo& info)
{
    const LocalDateTime date = info.date();
    if (!origin.writtenAt || date.stdTime == 0)
        return false;
    constexpr std::int64_t ticksBefore1970 = std::int64_t{719'162} * LocalDateTime::ticksPerDay;
    // The division drops the fraction, so both sides are whole seconds. A date half a second into
    // second 100 gives 100; a state written in second 100 is not after it, one written in 101 is.
    const std::int64_t dateSeconds = (date.stdTime - ticksBefore1970) / LocalDateTime::ticksPerSecond;
    return *origin.writtenAt > dateSeconds;
}

// Whether the state's records are the revision's own.
bool isRevisionItself(const SnapshotOrigin& origin, const RevisionID& id, const RevisionInfo& info)
{
    if (origin.records.empty())
        return false;
    return runInWorker([&] { return computeRevisionID(info, origin.records) == id; });
}

} // namespace

// The index points into `nodes`, which must outlive it unmoved. If an id occurs twice, the later
// record is kept.
SnapshotNodes indexSnapshot(std::span<const SerializedNode> nodes)
{
    SnapshotNodes index;
    index.reserve(nodes.size());
    for (const SerializedNode& node : nodes)
        index[node.id] = &node;
    return index;
}

ChangesShown snapshotShows(const SnapshotNodes& state, const RevisionDiff& diff)
{
    Evidence evidence;
    for (const ChangedNode& change : diff.nodes) {
        const auto held = state.find(change.id());
        switch (change.kind()) {
        case ChangedNode::Kind::removed:
            if (held != state.end())
                evidence.contradicted = true;
            break;
        case ChangedNode::Kind::added:
            if (held == state.end())
                evidence.contradicted = true;
            else
                evidence.confirmed = true;
            break;
        case ChangedNode::Kind::modified:
            if (held == state.end())
                evidence.contradicted = true;
            else
                checkModified(*held->second, change.modified(), evidence);
            break;
        }
        // The breaks above leave only the switch. This one leaves the loop, as no later node can
        // outweigh a contradiction.
        if (evidence.contradicted)
            break;
    }
    return evidence.verdict();
}

RevisionID findSnapshotBase(LibraryRevStorage& revisions, const SnapshotNodes& state, const SnapshotOrigin& origin,
                            std::size_t limit)
{
    const RevisionID head = revisions.head();
    if (head.isZero())
        return {};
    const std::unordered_set<RevisionID> known(origin.knownAncestors.begin(), origin.knownAncestors.end());
    const std::vector<RevisionID> history = newestFirst(revisions);
    // HEAD qualifies as a state that set again what it set; an older
    // revision that is the state itself still comes first.
    bool headSetAgain = false;
    for (std::size_t looked = 0; looked < std::min(limit, history.size()); ++looked) {
        const RevisionID& id = history[looked];
        // A known ancestor needs no comparison. Once HEAD is the fallback it no longer ends the
        // search, because HEAD descends from it and is the nearer base.
        if (known.contains(id) && !headSetAgain)
            return id;
        const auto info = revisions.getRevision(id);
        if (!info)
            continue;
        Evidence evidence;
        if (info->parents.empty())
            evidence.add(holdsEveryNodeOf(revisions, id, state));
        for (const RevisionID& parent : info->parents) {
            // Its changes against a parent the store lacks cannot be told.
            if (evidence.contradicted || !revisions.getRevision(parent)) {
                evidence.contradicted = true;
                break;
            }
            const RevisionDiff diff = revisions.diffRevisions(parent, id);
            evidence.add(runInWorker([&] { return snapshotShows(state, diff); }));
        }
        const ChangesShown verdict = evidence.verdict();
        if (headSetAgain) {
            // Unconfirmed revisions are tested by id too: one that only removed nodes can never be
            // confirmed, yet the state may be its exact copy.
            if (verdict == ChangesShown::shown || verdict == ChangesShown::unconfirmed) {
                if (isRevisionItself(origin, id, *info))
                    return id;
                if (verdict == ChangesShown::shown)
                    return head;
            }
            continue;
        }
        if (verdict == ChangesShown::shown)
            return id;
        // The conditions run from cheap to dear, so HEAD is loaded in full only when its changes
        // were set again and the state is newer than its date.
        if (verdict == ChangesShown::changedSince && id == head && writtenAfter(origin, *info)
            && holdsEveryNodeOf(revisions, id, state) == ChangesShown::shown) {
            // Without records no older revision can be recognised by its id, so looking further
            // could not change the answer.
            if (origin.records.empty())
                return id;
            headSetAgain = true;
        }
    }
    if (headSetAgain)
        return head;
    // This pass covers the whole history, not just the first `limit` revisions, since it needs no
    // diffs. With a limit of 64, a known ancestor at position 80 is found only here.
    for (const RevisionID& id : history) {
        if (known.contains(id))
            return id;
    }
    return {};
}

} // namespace quillo
