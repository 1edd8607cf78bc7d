#pragma once
// The id a revision would have that holds the shared part of a library's
// catalog records (the records of its library file, in the file's scope):
// their shared-scope fields, in the order a finalised revision keeps. Reads
// records only, so it runs on a worker while the library they were read
// into is used on the loop.
#include <span>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

// All zero when the records hold no root node of that id.
RevisionID catalogRecordsID(std::span<const SerializedNode> records, const NodeID& rootID, const RevisionInfo& info);

} // namespace quillo
