#pragma once
// Putting a file or folder at a name the storage chose, never replacing what
// is there: an entry that appears at the name meanwhile stays, and the
// caller tries its next free name. Symbolic links are moved and copied as
// links, never followed. Blocking: run on a worker thread.
#include <filesystem>

namespace quillo {

// Renames the entry to `to` unless `to` is taken: 0 when placed, else the
// error: EEXIST when the name is taken, EXDEV across file systems. File
// systems that refuse the flag get a link (a file) or an own empty folder
// (a folder) claiming the name first.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the entry to `to`; false when `to` is taken (nothing moved). Within
// one file system a rename that refuses to replace; across file systems a
// copy into a hidden temporary sibling of `to`, synced, placed the same way,
// then the source is removed. Throws std::system_error on other failures.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies the entry (a folder with everything below it) to `to` the same way.
bool copyWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a folder tree without following links, however deep; links are
// removed themselves. Throws std::system_error.
void removeTree(const std::filesystem::path& root);

} // namespace quillo
