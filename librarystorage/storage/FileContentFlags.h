#pragma once
// Whether a file's own content lies at its place: a file whose content
// changed on another device waits, missing and not downloaded, for the new
// content; the old bytes at its place are never taken for it.
#include "librarybase/store/Library.h"

namespace quillo {

// The file's content is elsewhere only: missing here and not downloaded.
void markAwaitingContent(Node<FileNodeData> file);
// Content with the file's checksum was placed or found at its place.
void markContentInPlace(Node<FileNodeData> file);

} // namespace quillo
