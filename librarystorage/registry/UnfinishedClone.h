#pragma once
// The mark of a clone in progress: a file in the clone's folder, written
// before anything else and removed once the clone is complete on disk. A
// folder that holds it is no library; what the clone made is removed.
//
// Its content, one "key value" per line: "unfinished clone", then
// "library", "source-instance" and "instance" with their ids, "folder
// created" or "folder existing", and for an existing folder one "kept NAME"
// per entry that was there before (left when the clone is removed).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "librarybase/node/NodeID.h"

namespace quillo::registry {

inline constexpr std::string_view cloneMarkName = ".quillo-unfinished-clone";

struct CloneMark {
    NodeID libraryID;
    NodeID sourceInstance;
    NodeID instanceID;
};

// Makes the folder (durably) when missing and writes the mark durably.
// Throws when an existing folder holds too many entries to record.
void markCloneStarted(const std::filesystem::path& folder, const CloneMark& mark);
bool hasCloneMark(const std::filesystem::path& folder);
// Removes the mark durably: the clone is a library from now on.
void markCloneFinished(const std::filesystem::path& folder);
// Removes what the clone made (the folder itself when it made it), the mark
// last, so an interrupted removal is taken up again.
void removeUnfinishedClone(const std::filesystem::path& folder);

} // namespace quillo::registry
