#pragma once
// A photo set aside because another device deleted or trashed it takes
// along a copy of each of its sidecars that stays in the library here: the
// trash elsewhere left the sidecar at its place (a restore there finds it
// beside the photo again), so it stays at its place on this device too, and
// the copy keeps what it says (keywords, ratings) beside the set-aside photo.
#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"

namespace quillo::sync {

// `photo` lay at `oldPlace` and now lies at `placed` in "remotely-deleted".
// Its sidecars are the files its sidecar relations name and the XMP
// sidecar named like it beside it ("IMG_1.xmp" of "IMG_1.JPG"); those in a
// trash, missing or leaving the library themselves are left alone. Each
// copy goes beside it under the photo's new name with the
// sidecar's ending ("IMG_1 (1).xmp" for "IMG_1.xmp" of "IMG_1 (1).JPG"),
// under a free name, with an info line. A copy that fails is logged and
// left out; nothing set aside is replaced.
void copySidecarsAside(Node<FileNodeData> photo, URLNode oldPlace, URLNode placed);

} // namespace quillo::sync
