#pragma once
// Names inside a revision folder: one file per revision, named by the 128
// upper-case hexadecimal digits of its id, and the temporary name it has
// while it is written.
#include <filesystem>
#include <optional>
#include <string_view>

#include "librarybase/revision/RevisionID.h"

namespace quillo {

std::filesystem::path revisionFilePath(const std::filesystem::path& folder, const RevisionID& id);
std::filesystem::path revisionTemporaryPath(const std::filesystem::path& folder, const RevisionID& id);

// The id a file name spells in 128 hexadecimal digits of either case;
// nullopt for any other name.
std::optional<RevisionID> revisionIDOfName(std::string_view name);

// Whether a name is exactly 128 characters of 0-9 and A-F (the names the
// store writes; lower-case names are left alone).
bool isUpperCaseRevisionName(std::string_view name);

} // namespace quillo
