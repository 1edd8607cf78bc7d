#pragma once
// Replaces a local file's content in one step: the writer fills a hidden
// temporary sibling, which is synced and renamed onto the target. Readers
// see the old or the new file, never a half-written one.
#include <functional>

#include "base/storage/FileStream.h"
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

using FileWriter = std::function<void(FileStream& output)>;

// The target must be a "file" node whose folder the lock writes (internal
// errors otherwise). A failing writer leaves the old content and no
// temporary file; a failed rename throws "Failed to replace file with new
// version: " + target and leaves the temporary sibling.
void createFileLocked(URLLock& lock, URLNode target, const FileWriter& writer);

} // namespace quillo
