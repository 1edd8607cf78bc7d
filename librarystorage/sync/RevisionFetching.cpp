/*
 * Copies the revisions behind one requested HEAD that the target lacks. It first compares the ids
 * both sides hold, then iterateTopologically walks the history, asking parentsOf for parents and
 * handing revisions to visit, which fetches and stores the missing ones. The set of ids only the
 * source has serves both parts: it gives the progress total and tells the walk what can be
 * fetched. Parents have to be visited first, since a diff is requested only when the target
 * already holds the first parent.
 */
#include "librarystorage/sync/RevisionFetching.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarystorage/revisions/RevisionHistory.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

BramoRevisions revisionsOfSource(const std::shared_ptr<BramoAPI>& api, const NodeID& instance)
{
    return api->libraries()[instance].revisions();
}

} // namespace

bool fetchRevision(LibraryRevStorage& target, const registry::PeerAPIGetter& source, const NodeID& sourceInstance,
    const RevisionID& revision, const StageProgress& onProgress)
{
    logger.diagnostic("Collect revs for source HEAD: {}", revision.toHexString());
    std::unordered_set<RevisionID> existing;
    for (const RevisionInfo& info : target.getRevisions())
        existing.insert(info.hash);
    std::unordered_set<RevisionID> available;
    std::uint64_t revcount = 0;
    {
        // The scope drops this reference to the API before progress is reported and the walk
        // starts.
        const std::shared_ptr<BramoAPI> api = source();
        for (const RevisionID& id : revisionsOfSource(api, sourceInstance).getAll()) {
            // An id the source lists twice is counted once, as the second insert reports false.
            if (!existing.contains(id) && available.insert(id).second)
                ++revcount;
        }
    }
    // The total covers all missing ids the source lists, also those the requested HEAD does not
    // descend from: with 10 missing and 8 of them in its history, the last report is 8 of 10. A
    // cancel here comes before anything is stored.
    if (!onProgress(0, revcount))
        return false;
    if (!existing.contains(revision) && !available.contains(revision))
        throw std::runtime_error("Source library is missing requested HEAD revision: " + revision.toHexString());
    logger.diagnostic("{} revisions need to be fetched", revcount);

    // The walk asks for a revision's parents more than once; the source is asked once.
    std::unordered_map<RevisionID, std::vector<RevisionID>> remoteParents;
    // The target's own record is preferred, which saves a request. An id that neither side holds
    // gets no parents, so the walk ends there instead of failing.
    const auto parentsOf = [&](const RevisionID& rev) -> std::vector<RevisionID> {
        if (const auto local = target.getRevision(rev))
            return {local->parents.begin(), local->parents.end()};
        if (!available.contains(rev))
            return {};
        auto found = remoteParents.find(rev);
        if (found == remoteParents.end()) {
            // source() is called anew for each request, so the walk goes on with whatever API
            // object the getter returns at that time.
            const RevisionInfo info = revisionsOfSource(source(), sourceInstance)[rev].getInfo();
            found = remoteParents.emplace(rev, std::vector<RevisionID>(info.parents.begin(), info.parents.end())).first;
        }
        return found->second;
    };
    std::uint64_t fetched = 0;
    const auto visit = [&](const RevisionID& rev, const std::vector<RevisionID>& parents) {
        // Asks the store and not the set taken at the start, which does not know the revisions
        // stored since. Returning true goes on with the walk without counting progress.
        if (target.getRevision(rev)) {
            logger.debug("Already got revision {}", rev.toHexString());
            return true;
        }
        if (!available.contains(rev)) {
            logger.debug("Skipping non-available revision {}", rev.toHexString());
            return true;
        }
        logger.debug("Getting revision {}", rev.toHexString());
        // Only the first parent can serve as base. A merge whose second parent alone is held, or a
        // revision without parents, is fetched in full.
        if (!parents.empty() && target.getRevision(parents.front())) {
            const RevisionID& base = parents.front();
            logger.debug("Diffing against parent {}", base.toHexString());
            const RevisionDiff diff = revisionsOfSource(source(), sourceInstance)[rev].diffWithBase(base);
            if (diff.info.hash != rev)
                throw std::runtime_error("Source library returned a diff that does not match the requested hash");
            if (diff.baseRevision != base)
                throw std::runtime_error("Source library returned a diff against another base than requested");
            logger.debug("Storing diff revision {}", rev.toHexString());
            target.storeRevision(diff, false);
        } else {
            const LibraryRevision full = revisionsOfSource(source(), sourceInstance)[rev].get();
            if (full.info.hash != rev)
                throw std::runtime_error("Source library returned a revision with mismatched hash");
            logger.debug("Storing full revision {}", rev.toHexString());
            target.storeRevision(full, false);
        }
        // Counted after the store, so a reported revision is already in the target even if this
        // report cancels the walk.
        ++fetched;
        return onProgress(fetched, revcount);
    };
    return iterateTopologically(revision, parentsOf, visit);
}

} // namespace quillo::sync
