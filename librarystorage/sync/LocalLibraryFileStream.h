#pragma once
// The bytes of a library file as a peer-API stream: read from the storage
// 512 KiB at a time, the next piece while the current one is handed out in
// the pieces the reader asks for, so the file is never held in memory
// whole. The task that reads is the one registered with the tracker when
// the call authenticated; a piece read by another task registers that task
// too, as do the tasks that read ahead, and once the tracker has shut down
// no piece is read (503 "API has been shut down"). The file is closed after
// its last piece.
#include <cstddef>

#include "base/storage/FileStream.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo::sync {

class ConnectionTracker;

inline constexpr std::size_t fileDataPieceSize = 512 * 1024;

// Call from the task that serves the call; the tracker must outlive the stream.
PeerInputStream trackedFileStream(FileStream file, ConnectionTracker& tracker);

} // namespace quillo::sync
