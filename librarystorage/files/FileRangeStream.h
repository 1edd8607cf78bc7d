#pragma once
// The byte range of a local file that the file interface's readFile answers.
#include <cstdint>
#include <filesystem>

#include "core/runtime/Time.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo::files {

// Opens the file and answers its bytes from "offset": to the end when
// "limit" is BramoFileAPI::wholeFile, else exactly "limit" bytes, the read
// that would cross the end of the file failing with EndOfStreamError.
// Throws std::system_error when the file cannot be opened (a folder neither).
// Disk work runs on the worker pool; the stream owns the open file.
PeerInputStream openFileRange(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t limit);

// waitForChanges' wait in milliseconds as a duration; huge values saturate
// at a century, so that deadlines cannot overflow.
Duration changeWaitOf(std::uint64_t milliseconds);

} // namespace quillo::files
