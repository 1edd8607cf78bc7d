#pragma once
// The HEAD file of a revision folder: a byte-order mark and the 128
// upper-case hexadecimal digits of the current revision (131 bytes), with
// HEAD.old holding the previous one and HEAD.tmp the next one while it is
// written. Every function blocks: run them on a worker thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "librarybase/revision/RevisionID.h"

namespace quillo {

inline constexpr std::string_view headName = "HEAD";
inline constexpr std::string_view headOldName = "HEAD.old";
inline constexpr std::string_view headTemporaryName = "HEAD.tmp";
inline constexpr std::string_view headCorruptedName = "HEAD.corrupted";

std::string headFileBytes(const RevisionID& id);

// The text of HEAD without a leading byte-order mark, ill-formed UTF-8
// replaced; nullopt when there is no HEAD. Throws when it cannot be read.
std::optional<std::string> readHeadText(const std::filesystem::path& folder);

// The id HEAD's text names: "Revision hash has the wrong size" unless it
// has 128 characters, and an error for a character that is no hexadecimal digit.
RevisionID headRevisionOf(std::string_view text);

// Makes `id` HEAD. The previous HEAD, when there is one, is first written
// to HEAD.old; each file is written through HEAD.tmp (synced, renamed,
// folder synced), so HEAD always names a complete revision id.
void writeHead(const std::filesystem::path& folder, const std::optional<RevisionID>& previous,
               const RevisionID& id);

// Restores a missing or damaged HEAD: from HEAD.old when there is one (a
// damaged HEAD becomes HEAD.corrupted), else from the revision file with
// the newest modification time. Leaves the folder alone when neither exists.
void recoverHead(const std::filesystem::path& folder);

// Deletes HEAD and every revision file with an upper-case name.
void clearRevisionHistory(const std::filesystem::path& folder);

} // namespace quillo
