#pragma once
// Replaces a file's content in one step: the writer fills a hidden
// temporary sibling, which is synced and renamed onto the target. Readers
// see the old or the new file, never a half-written one.
#include "base/storage/DurableWrites.h"
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

// The target's folder must be write-locked by the lock (an internal error
// otherwise); any scheme whose handler writes and renames. A failing writer
// leaves the old content and no temporary file; a failed rename throws
// "Failed to replace file with new version: " + target and leaves the
// temporary sibling.
void createFileLocked(URLLock& lock, URLNode target, const FileWriter& writer);

} // namespace quillo
