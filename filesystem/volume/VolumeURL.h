#pragma once
// Volume URLs: a file on a removable drive named by the drive's volume id and
// the path below its mount point, "quillo-volume:/<volume id>/<path>", so that
// a stored location stays valid when the drive comes back elsewhere.
#include <span>

#include "base/drives/DriveInfo.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

inline constexpr std::string_view volumeURLScheme = "quillo-volume";

// The volume form of a "file" node on a drive that can be unmounted, has a
// volume id and is no network drive; any other node unchanged.
URLNode toVolumeURL(URLNode node);
// The same against a given drive list, in its order.
URLNode toVolumeURL(URLNode node, std::span<const DriveInfo> drives);

// The "file" node below the volume's last known mount point, or null when no
// mount point was ever seen for the volume; other nodes unchanged. Throws
// "Malformed volume URL (missing volume ID): " + URL for a volume URL
// without a volume id.
URLNode resolveVolumeURL(URLNode node);

} // namespace quillo
