#pragma once
// How metadata I/O reaches files and their XMP sidecars; implemented by the
// owner of the files (a library, or the global cache).
#include <functional>

#include "base/storage/FileStream.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

class MetadataAccess {
public:
    virtual ~MetadataAccess() = default;
    // The file's sidecar, or the null node; with `create` the implementation
    // may make one.
    virtual URLNode getXMPSidecar(URLNode file, bool create) = 0;
    virtual void writeFile(URLNode url, const std::function<void(FileStream&)>& write) = 0;
    // The file at the URL changed on disk; never throws.
    virtual void checkForChanges(URLNode url) = 0;
};

} // namespace quillo
