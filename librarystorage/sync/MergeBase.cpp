/*
 * Finds common history by collecting what the target can reach through all parents, then walking
 * the source's first parents until one lies in that set.
 */
#include "librarystorage/sync/MergeBase.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "librarystorage/revisions/LibraryRevStorage.h"

namespace quillo::sync {

namespace {

// A revision enters the set only once its record is found, so missing ones are left out, the head
// included, and their ancestors are not followed.
std::unordered_set<RevisionID> revisionsReachableFrom(const LibraryRevStorage& revisions, const RevisionID& head)
{
    std::unordered_set<RevisionID> reachable;
    std::vector<RevisionID> stack{head};
    while (!stack.empty()) {
        const RevisionID current = stack.back();
        stack.pop_back();
        if (reachable.contains(current))
            continue;
        const auto info = revisions.getRevision(current);
        if (!info)
            continue;
        reachable.insert(current);
        for (const RevisionID& parent : info->parents)
            stack.push_back(parent);
    }
    return reachable;
}

} // namespace

bool descendsFrom(const LibraryRevStorage& revisions, const RevisionID& descendant, const RevisionID& ancestor)
{
    return revisionsReachableFrom(revisions, descendant).contains(ancestor);
}

RevisionID getMergeBase(const LibraryRevStorage& revisions, const RevisionID& targetHead, const RevisionID& sourceHead)
{
    // Decided before the source is looked up, so an empty target does not require the source to be
    // stored.
    if (targetHead.isZero())
        return RevisionID{};
    const std::unordered_set<RevisionID> reachable = revisionsReachableFrom(revisions, targetHead);
    auto info = revisions.getRevision(sourceHead);
    if (!info)
        throw std::runtime_error("Source revision not available locally");
    std::unordered_set<RevisionID> walked;
    // With source S2 -> S1 -> B and target T -> B, the set is {T, B} plus B's ancestors; S2 and S1
    // are not in it, and B is returned.
    for (;;) {
        if (reachable.contains(info->hash))
            return info->hash;
        // A line that comes back on itself never meets the target either.
        if (info->parents.empty() || !walked.insert(info->hash).second)
            throw std::runtime_error("Synchronization source has no common base revision");
        info = revisions.getRevision(info->parents[0]);
        if (!info)
            throw std::runtime_error("Source history revision not available locally");
    }
}

} // namespace quillo::sync
