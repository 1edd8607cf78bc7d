/*
 * Remembers the latest revision each instance announced until a pull has merged it or the retries
 * run out. After a pull, afterPull returns the wait before the next try, or nothing when no retry
 * is due.
 */
#include "librarystorage/registry/AnnouncedRevisions.h"

#include <unordered_set>
#include <vector>

#include "librarystorage/revisions/LibraryRevStorage.h"

namespace quillo::registry {

void AnnouncedRevisions::announce(const NodeID& instance, const RevisionID& revision)
{
    // A newer announcement replaces the older one and starts with a fresh backoff.
    m_announced.insert_or_assign(instance, Announced{revision, RetryBackoff(firstWait, longestWait, maxTries)});
}

std::optional<Duration> AnnouncedRevisions::afterPull(const NodeID& instance, const Merged& merged)
{
    auto found = m_announced.find(instance);
    if (found == m_announced.end())
        return std::nullopt;
    if (merged(found->second.revision)) {
        m_announced.erase(found);
        return std::nullopt;
    }
    std::optional<Duration> wait = found->second.backoff.failed();
    if (!wait)
        m_announced.erase(found);
    return wait;
}

bool mergedIntoHead(const LibraryRevStorage& revisions, const RevisionID& revision, std::size_t limit)
{
    std::vector<RevisionID> open{revisions.head()};
    std::unordered_set<RevisionID> seen;
    // The limit counts distinct revisions, so false can also mean that the search stopped early.
    // With limit 2 and a chain C, B, A from the head, C and B are visited and A is not found.
    while (!open.empty() && seen.size() < limit) {
        const RevisionID current = open.back();
        open.pop_back();
        if (current.isZero() || !seen.insert(current).second)
            continue;
        if (current == revision)
            return true;
        if (std::optional<RevisionInfo> info = revisions.getRevision(current))
            for (const RevisionID& parent : info->parents)
                open.push_back(parent);
    }
    return false;
}

} // namespace quillo::registry
