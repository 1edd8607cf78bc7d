#pragma once
// The process-wide table of virtual path mounts. The server adds none;
// it stays empty unless a caller mounts something.
#include <vector>

#include "base/storage/StorageNode.h"
#include "base/storage/VirtualPath.h"
#include "base/url/URL.h"

namespace quillo {

struct MountPoint {
    VirtualPath path;
    URL url;
    int id = 0;
    StorageNode node;
};

// Mounts a storage URL under a virtual path prefix; returns the new mount id.
int addMountPoint(const VirtualPath& path, const URL& url);
// False when no mount has that id.
bool removeMountPoint(int id);

// The mounts, newest first, whose id matches (any when negative) and whose
// path is a prefix of the given path, segment by segment.
std::vector<MountPoint> getMountPoints(const VirtualPath& path, int mountId = -1);

} // namespace quillo
