#pragma once

namespace quillo {

// How files are deleted: into the library's trash (restorable), into the
// user's trash, or from disk.
enum class FileDeletionMode { libraryTrash = 0, systemTrash = 1, permanent = 2 };

} // namespace quillo
