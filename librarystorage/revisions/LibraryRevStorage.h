#pragma once
// The revision history of one library: the revisions it holds, its HEAD,
// loading, diffing, storing and deleting revisions, and a change signal.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/signal/Signal.h"
#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

class Library;

// The side of the change signal that listeners connect to.
class RevisionsChangeSocket {
public:
    explicit RevisionsChangeSocket(Signal<>& signal) : m_signal(signal) {}
    Connection connect(std::function<void()> callback) { return m_signal.connect(std::move(callback)); }

private:
    Signal<>& m_signal;
};

class LibraryRevStorage {
public:
    virtual ~LibraryRevStorage() = default;

    // Fires after HEAD moved, after a store and after a deletion.
    virtual RevisionsChangeSocket revisionsChangeSignal() = 0;
    // All zero for an empty history.
    virtual RevisionID head() const = 0;
    // Refuses an all-zero id ("Attempt to clear HEAD revision") and one the
    // store does not hold ("Attempt to set unknown HEAD revision").
    virtual void resetHead(const RevisionID& revision) = 0;
    virtual std::vector<RevisionInfo> getRevisions() const = 0;
    virtual std::optional<RevisionInfo> getRevision(const RevisionID& revision) const = 0;
    // The complete revision, whether it is stored full or as a diff.
    virtual LibraryRevision loadFullRevision(const RevisionID& revision) = 0;
    // A diff with target's info and base as its base revision.
    virtual RevisionDiff diffRevisions(const RevisionID& base, const RevisionID& target) = 0;
    // A snapshot of the library's shared graph whose parent is HEAD; it
    // becomes HEAD unless it changes no node (then an empty revision is
    // returned and HEAD stays).
    virtual LibraryRevision storeNewHeadRevision(Library& library) = 0;
    // Stores a finalised revision and makes it HEAD; false when nothing was
    // stored because skipIfUnchanged is set and it changes no node.
    virtual bool storeNewHeadRevision(const LibraryRevision& revision, bool skipIfUnchanged) = 0;
    virtual void storeRevision(const LibraryRevision& revision, bool skipIfUnchanged) = 0;
    virtual void storeRevision(const RevisionDiff& diff, bool skipIfUnchanged) = 0;
    // Refuses HEAD ("Attempting to delete HEAD revision"); an unknown id is ignored.
    virtual void deleteRevision(const RevisionID& revision) = 0;
    virtual std::uint64_t countFileSizes(const RevisionID& revision) = 0;
    // Lets go of a HEAD revision kept in memory for the next store, which
    // then reads it again. For callers that loaded HEAD once and are done.
    virtual void releaseHeadRevision() {}
};

} // namespace quillo
