/*
 * Settles conflicts by the dates of the two heads, then by their hashes, and passes the decision
 * to the sanitising merge. It depends on nothing but the two heads, so both devices can reach it
 * independently.
 */
#include "librarystorage/sync/SyncMerge.h"

#include <cstdint>

#include "core/log/Log.h"
#include "librarybase/revision/RevisionHeaders.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/sync/MergeSanitizing.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

std::int64_t revisionTime(const RevisionInfo& info)
{
    const Text* text = info.findHeader("Date");
    if (text && !parseRfc5322Date(text->view()))
        logger.warn("Revision {} has an unreadable Date header; it counts as no date", info.hash.toHexString());
    return info.date().stdTime;
}

} // namespace

bool targetWinsConflicts(const RevisionInfo& target, const RevisionInfo& source)
{
    const std::int64_t targetTime = revisionTime(target);
    const std::int64_t sourceTime = revisionTime(source);
    // Swapping the arguments flips the answer: with times 200 and 100 the target wins, with 100
    // and 200 it loses, so both devices favour the same revision.
    if (targetTime != sourceTime)
        return targetTime > sourceTime;
    return target.hash > source.hash;
}

bool holdSameRecords(const LibraryRevision& target, const LibraryRevision& source)
{
    // Differing node counts settle the question without computing a diff.
    return target.nodes.size() == source.nodes.size() && diffRevisions(target, source).empty();
}

LibraryRevision mergeSourceIntoTarget(const LibraryRevision& base, const RevisionDiff& sourceDiff,
                                      const RevisionDiff& targetDiff, const RevisionInfo& sourceHead,
                                      const RevisionInfo& targetHead)
{
    return mergeSanitized(base, sourceDiff, targetDiff, targetWinsConflicts(targetHead, sourceHead));
}

} // namespace quillo::sync
