#pragma once
// The global cache's side of metadata access: files outside every library.
// Free of node headers, so that image-side code can implement it.
#include "filesystem/url/URLNode.h"

namespace quillo {

// The global cache's side: files outside every library.
class GlobalMetadataFiles {
public:
    virtual ~GlobalMetadataFiles() = default;

    // The sidecar of the file at the URL (made when asked and missing), or null.
    virtual URLNode getXMPSidecar(URLNode file, bool create) = 0;
    virtual void checkForModifications(URLNode file, bool force) = 0;
};

} // namespace quillo
