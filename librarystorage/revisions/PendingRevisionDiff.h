#pragma once
// Stand-in until the revision diff operations land.
#include "librarybase/revision/LibraryRevision.h"
namespace quillo {
RevisionDiff diff(const LibraryRevision& base, const LibraryRevision& target);
LibraryRevision patch(const LibraryRevision& base, const RevisionDiff& diff);
RevisionDiff combine(const RevisionDiff& first, const RevisionDiff& second);
}
