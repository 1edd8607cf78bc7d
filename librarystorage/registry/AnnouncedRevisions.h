#pragma once
// The revisions that other instances announced and this device has not yet
// merged, by remote instance. A pull that did not take the announced
// revision in (it failed, it was skipped while another pull of the instance
// ran, the device was not reachable, it was cancelled) is asked for again
// after a back-off, for a bounded number of tries. Loop thread only.
#include <functional>
#include <map>
#include <optional>

#include "librarybase/node/NodeID.h"
#include "librarybase/revision/RevisionID.h"
#include "librarystorage/registry/RetryBackoff.h"

namespace quillo {
class LibraryRevStorage;
}

namespace quillo::registry {

class AnnouncedRevisions {
public:
    static constexpr Duration firstWait = std::chrono::seconds(1);
    static constexpr Duration longestWait = std::chrono::seconds(10);
    static constexpr int maxTries = 12;

    // Whether the revision is merged into the target's HEAD.
    using Merged = std::function<bool(const RevisionID& revision)>;

    // A newer notice replaces the older one, and its tries start anew.
    void announce(const NodeID& instance, const RevisionID& revision);
    // After a pull of the instance (or a pull that did not happen): none
    // when nothing is announced or it is merged (then it is forgotten);
    // otherwise the wait before the next pull, none once the tries are used up.
    std::optional<Duration> afterPull(const NodeID& instance, const Merged& merged);
    bool contains(const NodeID& instance) const { return m_announced.contains(instance); }
    std::size_t size() const { return m_announced.size(); }

private:
    struct Announced {
        RevisionID revision;
        RetryBackoff backoff;
    };
    std::map<NodeID, Announced> m_announced;
};

// Whether the revision is the store's HEAD or one of its ancestors there,
// looking at no more than "limit" revisions.
bool mergedIntoHead(const LibraryRevStorage& revisions, const RevisionID& revision, std::size_t limit = 100000);

} // namespace quillo::registry
