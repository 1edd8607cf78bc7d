#pragma once
// One write lock over two folders, either of which may hold the other.
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"

namespace quillo::sync {

URLLock writeLockFolders(URLNode first, URLNode second);

} // namespace quillo::sync
