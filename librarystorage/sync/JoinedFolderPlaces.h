#pragma once
#include <vector>

#include "filesystem/url/URLNode.h"
#include "librarybase/node/NodeID.h"

namespace quillo {
class Library;
} // namespace quillo

namespace quillo::sync {

// A place one twin passed to the other.
struct HandedOnPlace {
    NodeID kept;
    NodeID emptied;
    URLNode place;
};

// A merge joins twin shoe-box folders into the one with the smaller id,
// which may be a folder this device has no place for. The twin it emptied
// still holds this device's files on disk: its place passes to the kept
// folder of the same path that has none here. Done before the merged
// catalog is saved, so that the kept folder's catalog file is written there.
std::vector<HandedOnPlace> handOnJoinedShoeBoxPlaces(Library& library);

// Gives the places back, for a merge that is put back.
void takeBackHandedOnPlaces(Library& library, const std::vector<HandedOnPlace>& places);

} // namespace quillo::sync
