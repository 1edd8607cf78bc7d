/*
 * Lists the breadth-first ancestry of a revision and prunes a store with it. The ancestries of
 * HEAD and of each remote head are gathered before anything is deleted, then split into revisions
 * they all share and revisions of the remote heads outside that shared set. Shared ones are
 * candidates for deletion, while the others protect their direct parents. Counts, dates and
 * parents are asked of the store again for each candidate, because every deletion changes it.
 */
#include "librarystorage/revisions/RevisionHistory.h"

#include <algorithm>

#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.storage.revstorage");

// Whether `child` may name `revision` as a parent: the store does not hold
// `child`, or `revision` is among its parents.
bool mayHaveParentFrom(const LibraryRevStorage& storage, const RevisionID& child, const RevisionID& revision)
{
    const auto info = storage.getRevision(child);
    // The parents of a child that is not held cannot be read, so it counts as a possible child of
    // any revision, which keeps that revision from being dropped.
    if (!info)
        return true;
    return std::ranges::find(info->parents, revision) != info->parents.end();
}

} // namespace

std::vector<RevisionID> collectRevs(const LibraryRevStorage& storage, const RevisionID& revision)
{
    std::vector<RevisionID> result{revision};
    std::unordered_set<RevisionID> visited{revision};
    // The list is also the queue: it grows while it is walked, so it is read by index, as
    // push_back may invalidate iterators.
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto info = storage.getRevision(result[i]);
        if (!info)
            continue;
        for (const RevisionID& parent : info->parents)
            if (visited.insert(parent).second)
                result.push_back(parent);
    }
    return result;
}

void dropOldRevisions(LibraryRevStorage& storage, const std::unordered_set<RevisionID>& remoteHeads,
                      const LocalDateTime& cutoff, std::uint64_t minRevisionCount, const PruneProgress& onProgress)
{
    const RevisionID head = storage.head();
    const std::vector<RevisionID> localRevs = collectRevs(storage, head);

    std::vector<std::unordered_set<RevisionID>> remoteSets;
    std::vector<std::vector<RevisionID>> remoteRevs;
    for (const RevisionID& remote : remoteHeads) {
        remoteRevs.push_back(collectRevs(storage, remote));
        remoteSets.emplace_back(remoteRevs.back().begin(), remoteRevs.back().end());
    }

    std::vector<RevisionID> commonRevs;
    std::unordered_set<RevisionID> common;
    for (const RevisionID& revision : localRevs) {
        // With no remote heads all_of is true for each revision, so HEAD's whole listed history is
        // shared.
        if (std::ranges::all_of(remoteSets, [&](const auto& set) { return set.contains(revision); })) {
            commonRevs.push_back(revision);
            common.insert(revision);
        }
    }
    std::vector<RevisionID> specificRevs;
    for (const auto& list : remoteRevs)
        for (const RevisionID& revision : list)
            if (!common.contains(revision))
                specificRevs.push_back(revision);

    const std::uint64_t held = storage.getRevisions().size();
    // Comparing first keeps the unsigned subtraction from wrapping. With 10 held, a minimum of 4
    // and 8 shared revisions the bound is min(8, 6) = 6; fewer may go, since the loop skips some.
    const std::uint64_t maxDeleted =
        held > minRevisionCount ? std::min<std::uint64_t>(commonRevs.size(), held - minRevisionCount) : 0;
    std::uint64_t deleted = 0;
    for (auto it = commonRevs.rbegin(); it != commonRevs.rend(); ++it) {
        const RevisionID& revision = *it;
        const auto info = storage.getRevision(revision);
        if (!info || revision == head)
            continue;
        if (storage.getRevisions().size() <= minRevisionCount)
            break;
        if (info->date().stdTime > cutoff.stdTime)
            continue;
        if (std::ranges::any_of(specificRevs,
                                [&](const RevisionID& child) { return mayHaveParentFrom(storage, child, revision); }))
            continue;
        logger.diagnostic("Dropping old revision {}", revision.toHexString());
        storage.deleteRevision(revision);
        ++deleted;
        // Progress is reported after the deletion, so a false result stops the loop but does not
        // bring this revision back.
        if (onProgress && !onProgress(deleted, maxDeleted))
            break;
    }
    if (deleted > 0)
        logger.info("Removed {} outdated revisions", deleted);
    else
        logger.diagnostic("Found no outdated revisions to delete");
}

} // namespace quillo
