#pragma once
// The user's trash after the freedesktop.org trash specification: items on
// the file system of the user's data folder go to its "Trash"; others to the
// top directory's ".Trash/$uid" when ".Trash" is a real folder with the
// sticky bit, else to ".Trash-$uid", else to the home trash. Each trashed
// item gets a ".trashinfo" record with its original path and the time.
// Blocking: run on a worker thread.
#include <filesystem>

namespace quillo {

struct TrashedItem {
    std::filesystem::path trashedPath; // below "files"
    std::filesystem::path infoPath; // below "info"
};

// Moves the item (a link as a link) into the trash. Throws on failure; the
// item then stays where it was.
TrashedItem moveToUserTrash(const std::filesystem::path& item);

// The home trash: $XDG_DATA_HOME/Trash, else ~/.local/share/Trash.
std::filesystem::path homeTrashFolder();

} // namespace quillo
