#pragma once
// Diff, patch, combine and three-way merge of one field value.
#include "librarybase/revision/ValueDiff.h"

namespace quillo {

// Lists of one kind give an edit script (band half-width 64, long matches
// shortened); other values of one kind give unchanged or the new value;
// values of different kinds give the new value.
ValueDiff diffValues(const SerializedValue& source, const SerializedValue& target);

// Throws "Value list change type mismatch: <a> vs. <b>" for a script that
// does not fit the value's kind, and the list patch's failure.
SerializedValue patchValue(const SerializedValue& source, const ValueDiff& diff);

// One diff doing what "first" then "second" do. Throws "Combining diff
// values of different kinds: <a> + <b>" for scripts of two list kinds.
ValueDiff combineValueDiffs(const ValueDiff& first, const ValueDiff& second);

// The base with both diffs applied. A conflict of whole values goes to
// mergeTarget when preferTarget is set, else to toMerge; two scripts of
// one kind merge item by item.
SerializedValue mergeValues(const SerializedValue& base, const ValueDiff& toMerge, const ValueDiff& mergeTarget,
                            bool preferTarget);

} // namespace quillo
