#pragma once
// Durable writes through the storage handlers, for files of any scheme: the
// one replacement and the one append that writers above use, so that a test
// storage sees every step of them.
#include <functional>
#include <string_view>

#include "base/storage/FileStream.h"
#include "base/storage/IOPriority.h"
#include "base/url/URL.h"

namespace quillo {

using FileWriter = std::function<void(FileStream& output)>;

// Replaces the target's content: the writer fills `temporary` (created or
// truncated, beside the target, of the same scheme), which is synced and put
// in place by the handler's rename, which makes the new entry durable too.
// A failing writer or sync leaves the old content and removes the temporary;
// a failed rename throws "Failed to replace file with new version: " +
// target and keeps the temporary.
void replaceFileDurably(const URL& target, const URL& temporary, const FileWriter& writer,
                        IOPriority priority = IOPriority{0});

// Appends the bytes at the end of the file (created when missing) and syncs
// them before returning. A failure may leave a part of them at the end.
void appendFileDurably(const URL& target, std::string_view bytes, IOPriority priority = IOPriority{0});

} // namespace quillo
