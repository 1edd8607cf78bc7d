#pragma once
#include <optional>

#include "base/storage/FileInfo.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

// What the disk or the place's storage handler knows of a file; none when it
// does not exist. Never converts a place of another storage to a native path.
std::optional<FileInfo> storageFileInfo(URLNode url);

} // namespace quillo
