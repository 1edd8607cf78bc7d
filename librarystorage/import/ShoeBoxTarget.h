#pragma once
// The shoe-box folder a file belongs in: the root's shoe-box pattern
// expanded with the capture date as seen in the capture's own zone.
#include "filesystem/metadata/Metadata.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/node/DateTime.h"
#include "librarybase/store/Library.h"

namespace quillo {

// The calendar date and time of a capture in its own zone.
DateTime civilCaptureTime(const ZonedTime& time);

// The folder node at the pattern place (or, when that place was taken, the
// one made for it at a numbered name beside it), made (node and directory)
// with `create` when missing; null without `create` when there is none.
Node<ShoeBoxFolderNodeData> getShoeBoxTargetFolder(
    Library& library, URLNode libraryFolder, const Metadata& metadata, bool create);

} // namespace quillo
