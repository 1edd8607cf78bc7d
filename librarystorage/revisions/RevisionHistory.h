#pragma once
// Walks over a revision history: a topological walk (parents before their
// children), the breadth-first ancestry of a revision, and the pruning of
// old revisions that no peer needs any more.
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "librarybase/node/LocalDateTime.h"
#include "librarystorage/revisions/LibraryRevStorage.h"

namespace quillo {

// Post-order depth-first walk from `start` with an explicit stack: every
// revision is visited once, after all of its parents that the walk reaches.
// `parents` may be asked several times for one revision. A revision whose
// parents were pushed once is finished the next time it is on top, so a
// cycle in outside data ends the walk instead of looping. Returns false
// when the visitor stopped the walk.
template <class Id, class Parents, class Visitor>
bool iterateTopologically(const Id& start, Parents&& parents, Visitor&& visitor)
{
    std::vector<Id> stack{start};
    std::unordered_set<Id> visited;
    std::unordered_set<Id> expanded;
    while (!stack.empty()) {
        const Id current = stack.back();
        const auto currentParents = parents(current);
        if (expanded.insert(current).second) {
            bool pushed = false;
            for (const Id& parent : currentParents) {
                if (!visited.contains(parent)) {
                    stack.push_back(parent);
                    pushed = true;
                }
            }
            if (pushed)
                continue;
        }
        stack.pop_back();
        if (!visited.insert(current).second)
            continue;
        if (!visitor(current, currentParents))
            return false;
    }
    return true;
}

// `revision` first, then its ancestors the store holds, breadth first; a
// parent the store does not hold is listed but not followed.
std::vector<RevisionID> collectRevs(const LibraryRevStorage& storage, const RevisionID& revision);

// Called with (deleted so far, most that may be deleted); false stops.
using PruneProgress = std::function<bool(std::uint64_t, std::uint64_t)>;

// Deletes revisions in HEAD's history that every remote head also has, that
// are not HEAD, are dated at or before `cutoff` and are no direct parent of
// a revision only some remote heads have; farthest from HEAD first, until
// the store holds `minRevisionCount` revisions.
void dropOldRevisions(LibraryRevStorage& storage, const std::unordered_set<RevisionID>& remoteHeads,
                      const LocalDateTime& cutoff, std::uint64_t minRevisionCount,
                      const PruneProgress& onProgress = {});

} // namespace quillo
