#pragma once
// The mark of a clone in progress: a file in the clone's folder, written
// before anything else and removed once the clone is complete on disk. A
// folder that holds it is no library; what the clone made is removed.
//
// Its content, one "key value" per line: "unfinished clone", then
// "library", "source-instance" and "instance" with their ids, "folder
// created" or "folder existing", and for an existing folder one line per
// entry that was there before (left when the clone is removed): "kept NAME"
// with the name as it is, which earlier versions read too, or, for a name
// holding a line feed, "keep NAME" with "%", control bytes and DEL as "%XX".
//
// What the clone made, in the folder: the library's own files and folders
// (its catalog file and the temporaries of its writes, ".lock", ".revs",
// ".cache", ".trash", "lost-and-found", "remotely-deleted") and the folders
// holding an event or shoe-box catalog file of the library, with the folders
// above them it made, and folders that hold nothing (but temporaries of such
// catalog files). Anything else, such as what another program put into the
// folder meanwhile, stays.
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

// Makes the folder (durably) when missing and writes the mark durably;
// temporaries of an earlier mark's write that was cut short go.
// Throws when an existing folder holds too many entries to record.
void markCloneStarted(const std::filesystem::path& folder, const CloneMark& mark);
bool hasCloneMark(const std::filesystem::path& folder);
// Removes the mark durably: the clone is a library from now on.
void markCloneFinished(const std::filesystem::path& folder);
// Removes what the clone made (the folder itself when it made it and it is
// empty then), the mark last, so an interrupted removal is taken up again.
// Throws for a mark it cannot read; the folder is then left as it is.
void removeUnfinishedClone(const std::filesystem::path& folder);

} // namespace quillo::registry
