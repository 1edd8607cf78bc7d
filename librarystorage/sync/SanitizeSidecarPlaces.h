#pragma once
// A photo that one side moved to another event or shoe-box folder takes
// along the sidecar that the other side made for it, or kept, in the
// container it left, so that every device's merge of the same two sides
// lists the sidecar beside its photo.
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/revision/RevisionMerge.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

// Once all nodes are merged. A sidecar (".xmp" of the photo's stem) moves
// only where the container the photo left lists it and no other media file
// of that stem, and the photo's new container lists no sidecar of that stem
// yet; files in the trash stay where they are. The moved sidecar's path is
// made unique in its new list. Work is linear in the containers the sides
// changed.
void keepSidecarsWithMovedPhotos(NodeIDMap<SerializedNode>& nodes, const MergeSides& sides);

} // namespace quillo::sync
