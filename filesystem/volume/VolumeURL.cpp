#include "filesystem/volume/VolumeURL.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/drives/DriveList.h"
#include "base/storage/Normalize.h"
#include "base/url/URLEncoding.h"
#include "core/Assert.h"

namespace quillo {
namespace {

// Volume id -> node of the volume's last known mount point. Entries are
// added or replaced, never removed, so an unplugged volume keeps its last one.
struct MountPoints {
    bool made = false;
    std::unordered_map<std::string, URLNode> byVolume;
    Connection driveEvents;
};

MountPoints& mountPoints()
{
    thread_local MountPoints state;
    return state;
}

void updateMountPoints()
{
    auto& state = mountPoints();
    for (const DriveInfo& drive : getDrives()) {
        // Drives without a medium have no mount point; nothing can lie on them.
        if (drive.mountPoint.empty() || drive.volumeID.empty())
            continue;
        QUILLO_ASSERT(drive.mountPoint.is_absolute(), "Drive mount point is not absolute: " + drive.mountPoint.string());
        state.byVolume[drive.volumeID] = urlNode(normalizeInternal(drive.mountPoint));
    }
}

MountPoints& filledMountPoints()
{
    auto& state = mountPoints();
    if (!state.made) {
        state.made = true;
        updateMountPoints();
        state.driveEvents = registerDriveEventHandler([] { updateMountPoints(); });
    }
    return state;
}

} // namespace

URLNode toVolumeURL(URLNode node) { return toVolumeURL(node, getDrives()); }

URLNode toVolumeURL(URLNode node, std::span<const DriveInfo> drives)
{
    if (!node || node.schema() != "file")
        return node;

    // The last drive in list order that contains the node, not the deepest.
    const DriveInfo* taken = nullptr;
    URLNode takenMount;
    for (const DriveInfo& drive : drives) {
        if (drive.mountPoint.empty() || !drive.mountPoint.is_absolute())
            continue;
        URLNode mount = urlNode(normalizeInternal(drive.mountPoint));
        if (mount == node || mount.isAncestorOf(node)) {
            taken = &drive;
            takenMount = mount;
        }
    }
    if (!taken || !taken->canUnmount || taken->volumeID.empty() || taken->kind == DriveKind::networkDrive)
        return node;

    std::vector<URLPathSegment> below;
    URLNode current = node;
    if (current.node->m_separator == '?' && current != takenMount)
        current = current.parent(); // a volume URL has no query
    for (; current != takenMount; current = current.parent())
        below.push_back(current.head());

    std::vector<URLPathSegment> segments;
    segments.reserve(below.size() + 2);
    segments.push_back({"", '/'});
    segments.push_back({encodePathSegment(taken->volumeID), below.empty() ? char(0) : '/'});
    segments.insert(segments.end(), below.rbegin(), below.rend());
    return urlNode(volumeURLScheme, "", URLPath(std::move(segments)));
}

URLNode resolveVolumeURL(URLNode node)
{
    if (!node || node.schema() != volumeURLScheme)
        return node;

    std::string volumeID;
    std::vector<URLPathSegment> rest;
    {
        URLParts parts = getURLParts(node); // scratch storage: copy out at once
        if (parts.segments.size() < 2)
            throw std::runtime_error("Malformed volume URL (missing volume ID): " + node.toString());
        volumeID = parts.segments[1].name;
        for (std::size_t i = 2; i < parts.segments.size(); ++i)
            rest.push_back({std::string(parts.segments[i].name), parts.segments[i].separator});
    }
    volumeID = decodePercent(volumeID);

    auto& state = filledMountPoints();
    auto it = state.byVolume.find(volumeID);
    if (it == state.byVolume.end())
        return URLNode();
    if (rest.empty())
        return it->second;
    return getChild(it->second, URLPath(std::move(rest)));
}

} // namespace quillo
