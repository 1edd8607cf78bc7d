#pragma once

namespace quillo {
class Library;
} // namespace quillo

namespace quillo::sync {

// A merge joins twin shoe-box folders into the one with the smaller id,
// which may be a folder this device has no place for. The twin it emptied
// still holds this device's files on disk: its place passes to the kept
// folder of the same path that has none here.
void handOnJoinedShoeBoxPlaces(Library& library);

} // namespace quillo::sync
