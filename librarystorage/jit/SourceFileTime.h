#pragma once
// The times of a file as the device holding it tells them. Times cross in
// BSON to the millisecond; the source's cached metadata of the file carries
// its modification time in 100-nanosecond ticks, which give the times back
// whole where the record describes the same file.
#include "librarybase/peer/PeerRecords.h"

namespace quillo::jit {

// The file's modification time: the record's ticks when the record has the
// file's size and lies in the millisecond given, else the time given.
FileTime sourceModificationTime(const FileInformation& information);

// The source's cached record of the file; a capture time that is the file's
// modification time (the fallback of a file with no date inside it) gets
// that time's ticks back.
Metadata sourceMetadata(const FileInformation& information);

} // namespace quillo::jit
