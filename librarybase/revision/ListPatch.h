#pragma once
// Applying, composing and three-way merging list edit scripts. An item of a
// remove or match run that is the element type's empty value (the wildcard)
// stands for any list item.
#include <span>
#include <vector>

#include "librarybase/revision/Change.h"

namespace quillo {

// The base list with the script applied. A script that ends early keeps
// the rest of the base. Throws "Diff does not match patch source." (after
// logging the base and the script at diagnostic level) when a remove or
// match run does not fit the base.
template <class T>
std::vector<T> patchList(std::span<const T> base, const ChangeList<T>& changes);

// One script doing what "first" then "second" do. Throws "Second diff does
// not match first diff." when the items second consumes are not those first
// produced.
template <class T>
ChangeList<T> combineChangeLists(const ChangeList<T>& first, const ChangeList<T>& second);

// Applies every script, each made against the base, in one walk: an item
// removed by any script is removed; the scripts' insertions at one place
// come in the order of their items, whatever the order of the scripts, and
// an item several scripts insert there comes once. Base items no script
// accounts for are kept. Throws "Diff does not
// match base." (after diagnostic logging) when a run does not fit the base.
template <class T>
std::vector<T> mergeLists(std::span<const T> base, std::span<const ChangeList<T>> changeLists);

} // namespace quillo
