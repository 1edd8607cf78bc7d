#include "librarystorage/sync/FileLocks.h"

namespace quillo::sync {

URLLock writeLockFolders(URLNode first, URLNode second)
{
    // A request may not name a node twice or a node and its ancestor.
    if (first == second || first.isAncestorOf(second))
        return writeLockURLNodes({first});
    if (second.isAncestorOf(first))
        return writeLockURLNodes({second});
    return writeLockURLNodes({first, second});
}

} // namespace quillo::sync
