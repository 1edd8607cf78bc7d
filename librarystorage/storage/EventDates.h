#pragma once
// An event's start, end and key time from the capture times of its visible
// media files; real capture times win over fallback ones.
#include <functional>

#include "filesystem/metadata/Metadata.h"
#include "librarybase/store/Library.h"

namespace quillo {

using FileMetadataGetter = std::function<Metadata(Node<FileNodeData>)>;

// Writes nothing when no file gives a capture time. The key time is the
// median (the later middle one for an even count) in its own zone.
void updateEventDates(Node<EventNodeData> event, const FileMetadataGetter& metadata);

} // namespace quillo
