#pragma once
// A new HEAD revision of a library that reuses the records of the HEAD
// before it: the library's change records say which nodes changed since,
// and only those are serialised again. The revision has the nodes, order and
// id of a full serialisation of the library.
//
// When no changed node names other nodes than before, the order stays that
// of the base and the diff to it follows from the changed nodes alone;
// otherwise the records are ordered and the diff taken as for any revision.
#include "librarybase/revision/LibraryRevision.h"
#include "librarystorage/revisions/ChangedNodeTracker.h"

namespace quillo {

class Library;

struct ReusedHead {
    // Finalised.
    LibraryRevision revision;
    // From the base to the revision.
    RevisionDiff diff;
};

class HeadRecordReuse {
public:
    // Tracks the library's changes from now on, for a full serialisation
    // that starts now; its revision is named by adopt.
    void startTracking(Library& library);
    // The revision whose records match the library but for the tracked changes.
    void adopt(const RevisionID& base) { m_base = base; }
    // Forgets library and base: the next HEAD is serialised in full.
    void reset();
    // Whether the next HEAD of the library can start from the revision.
    bool covers(const Library& library, const LibraryRevision* base) const;

    // The next revision: `info` without hash, the records of `base` where
    // nodes did not change. `base` is used up: its node array is changed in
    // place when nothing else shares it.
    ReusedHead next(Library& library, LibraryRevision base, RevisionInfo info, const NodeID& rootID);

private:
    ChangedNodeTracker m_tracker;
    RevisionID m_base;
};

} // namespace quillo
