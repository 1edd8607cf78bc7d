#pragma once
// Where a state of a library that no stored revision holds (a catalog read
// from disk) joins the history of the store's HEAD: the newest ancestor of
// HEAD whose own changes the state shows. Each revision is judged by its
// changes against its parents, which the store mostly keeps as diffs, so
// the search reads revisions in full only where no stored diff gives them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/NodeIDMap.h"

namespace quillo {

class LibraryRevStorage;

// How many revisions the search looks at.
inline constexpr std::size_t snapshotBaseSearchLimit = 64;

// The state's records by id.
using SnapshotNodes = NodeIDMap<const SerializedNode*>;
SnapshotNodes indexSnapshot(std::span<const SerializedNode> nodes);

enum class ChangesShown {
    shown,        // nothing contradicts the changes and something confirms them
    unconfirmed,  // nothing contradicts them, nothing confirms them
    changedSince, // the nodes they added and removed are so, but fields or list
                  // items they set hold other values: set again since, or never
    contradicted  // a node they added is missing, or one they removed is there
};

// Whether the state holds what the diff made. An added node the state lacks
// or a removed node it holds contradicts; a new field value or list item it
// does not hold, or a removed field it has, makes changedSince; an added node
// it holds or a new value it holds confirms. Removals never confirm: a state
// older than the node lacks it too.
ChangesShown snapshotShows(const SnapshotNodes& state, const RevisionDiff& diff);

// What is known of the state beside its records.
struct SnapshotOrigin {
    // Revisions the state is known to descend from (the sync marks its catalog keeps).
    std::span<const RevisionID> knownAncestors;
    // When the state was written, in seconds since 1970.
    std::optional<std::int64_t> writtenAt;
    // The state's records in the order of a finalised revision, when known:
    // a state that is an earlier revision exactly is told by its id.
    std::span<const SerializedNode> records;
};

// The newest ancestor of HEAD (HEAD included) that the state descends from:
// one whose changes against each of its parents the state shows (a revision
// without parents: all of whose nodes it holds), or one of the known
// ancestors. HEAD also when the state holds every node HEAD holds, was
// written after HEAD's date and holds only other values of what HEAD's
// changes set: it set them again, unless its records are those of an
// ancestor of HEAD whose changes it shows, found before the first other one
// that shows them (a copy of that revision's catalog with a fresh file
// time), which is taken then. Revisions are looked at each after every
// revision of HEAD's history that descends from it, at most `limit` of them;
// then the first known ancestor in that order is taken, and all zero when
// HEAD's history holds none.
RevisionID findSnapshotBase(LibraryRevStorage& revisions, const SnapshotNodes& state, const SnapshotOrigin& origin,
                            std::size_t limit = snapshotBaseSearchLimit);

} // namespace quillo
