#include "librarystorage/sync/MergeSanitizing.h"

namespace quillo::sync {

void sanitizeMergedNode(NodeIDMap<SerializedNode>&, SerializedNode&) {}

} // namespace quillo::sync
