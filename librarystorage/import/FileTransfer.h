#pragma once
// The disk steps of bringing one imported file into a library folder.
// Nothing existing is ever replaced: a name already in use is reported to
// the caller, which picks another. All functions block; run them on a
// worker thread (they take native paths, not URL nodes, for that reason).
#include <filesystem>
#include <vector>

#include "base/url/URL.h"
#include "filesystem/checksum/Checksum.h"

namespace quillo {

// A copy waiting beside its target as a hidden, synced temporary file.
struct StagedCopy {
    std::filesystem::path temporary;
    StrongChecksum checksum{};
};

// Reads the source once (through its storage handler), writing a hidden
// temporary sibling of `target` and hashing the same bytes; the copy gets
// the source's modification time. With `durable` it is synced before this
// returns. On failure no temporary is left behind.
StagedCopy stageCopy(const URL& source, const std::filesystem::path& target, bool durable = true);

enum class PlaceResult {
    placed,      // now at the target, synced
    sameContent, // the target already holds these bytes; the temporary is gone
    occupied,    // the target holds something else; the temporary is kept
};
// Puts a staged copy at the target without replacing anything. The copy is
// synced first when staging did not; with `durable` the folder is synced
// after it.
PlaceResult placeStagedCopy(const StagedCopy& copy, const std::filesystem::path& target, bool durable = true);

enum class MoveResult { moved, occupied, otherFileSystem };
// One rename that never replaces; with `durable` both folders are synced after it.
MoveResult renameWithoutReplacing(
    const std::filesystem::path& source, const std::filesystem::path& target, bool durable = true);

// Syncs these files, then each of their folders once. A file gone
// meanwhile (moved on) is passed over.
void syncFilesAndFolders(const std::vector<std::filesystem::path>& files);

// Removes a file that is not needed any more and syncs its folder.
void removeAndSync(const std::filesystem::path& path);
void removeQuietly(const std::filesystem::path& path);

StrongChecksum fileChecksum(const std::filesystem::path& path);

} // namespace quillo
