#pragma once
// The revision records of a library's history: a full revision (every
// shared node), its Info (id, parents, headers), and a diff against a base
// revision. Arrays are shared between copies and never changed in place.
#include <cstddef>
#include <string_view>
#include <vector>

#include "librarybase/node/LocalDateTime.h"
#include "librarybase/revision/ChangedNode.h"
#include "librarybase/revision/RevisionID.h"
#include "librarybase/serialize/SerializedNode.h"
#include "librarybase/serialize/SharedArray.h"

namespace quillo {

struct RevisionHeader {
    Text name;
    Text value;

    friend bool operator==(const RevisionHeader&, const RevisionHeader&) = default;
};

struct RevisionInfo {
    RevisionID hash;
    SharedArray<RevisionID> parents;
    // In the order they were added; see requireUniqueHeaderNames.
    SharedArray<RevisionHeader> headers;

    // The first "Date" header (any letter case) read as an RFC 5322 date;
    // the zero time when there is none or it does not parse.
    LocalDateTime date() const noexcept;
    // The first "Library-Instance" header (any letter case) as a NodeID;
    // the empty id when there is none or it is no NodeID.
    NodeID libraryInstance() const noexcept;
    // The value of the first header of that name (any letter case), or nullptr.
    const Text* findHeader(std::string_view name) const noexcept;

    std::size_t toHash() const noexcept;

    friend bool operator==(const RevisionInfo&, const RevisionInfo&) = default;
};

// Throws "Duplicate revision header name: <name>" when two headers share a
// name byte for byte. Revisions from outside are checked with it: the
// revision file keys headers by name and could not hold both.
void requireUniqueHeaderNames(const RevisionInfo& info);

struct RevisionDiff {
    RevisionInfo info;           // of the revision the diff produces
    RevisionID baseRevision;     // the revision it applies to
    std::vector<ChangedNode> nodes;

    bool empty() const noexcept { return nodes.empty(); }

    friend bool operator==(const RevisionDiff&, const RevisionDiff&) = default;
};

struct LibraryRevision {
    using Info = RevisionInfo;
    using Diff = RevisionDiff;

    Info info;
    // After finalize: depth-first post-order from the root; the root last.
    SharedArray<SerializedNode> nodes;

    // Orders the nodes canonically, drops those the root does not reach and
    // sets info.hash; ordering and hashing run on the worker pool. Throws
    // "Library revision is missing node <id>" for a reference (or a root)
    // that names no node; the revision is then unchanged.
    void finalize(const NodeID& rootID);
    // Sets info.hash from the present content, nodes in their present order.
    void computeHash();
    // Throws "Revision content does not match its id <id>." unless info.hash
    // is the id of the present content. Callable on any thread.
    void verifyHash() const;

    friend bool operator==(const LibraryRevision&, const LibraryRevision&) = default;
};

// Lets go of the revision on a worker thread without waiting: freeing the
// records of a large revision, when this held the last reference, does not
// hold the calling thread. Never throws: when the pool takes no job, the
// revision is freed here.
void releaseOnWorker(LibraryRevision revision) noexcept;

} // namespace quillo

template <>
struct std::hash<quillo::RevisionInfo> {
    std::size_t operator()(const quillo::RevisionInfo& info) const noexcept { return info.toHash(); }
};
