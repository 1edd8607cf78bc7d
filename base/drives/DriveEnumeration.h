#pragma once
// One pass over the machine's drives: block devices from "lsblk -OJ" and
// desktop mounts from the GVFS folder, then volume ids for volumes without one.
// Blocking; runs on a worker thread and touches no shared state.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/drives/DriveInfo.h"
#include "base/system/ShellCommand.h"

namespace quillo {

struct DriveSources {
    std::function<CommandResult()> listBlockDevices; // "lsblk -OJ"
    std::filesystem::path gvfsFolder;                 // "/run/user/<uid>/gvfs/"

    static DriveSources system();
};

// Appends the drives of lsblk's JSON output; throws when it is not valid lsblk JSON.
void appendBlockDevices(std::string_view lsblkJson, std::vector<DriveInfo>& drives);

// Appends the supported GVFS mounts of the folder, if it exists.
void appendGvfsMounts(const std::filesystem::path& folder, std::vector<DriveInfo>& drives);

// Both of the above; a failure is logged and the drives found before it are kept.
std::vector<DriveInfo> enumerateDrivesOnce(const DriveSources& sources);

// Ids made up for volumes where they could not be stored, by mount point, so
// that such a volume keeps its id from one pass to the next.
using UnsavedVolumeIDs = std::map<std::filesystem::path, std::string>;

// Gives every mounted drive without a volume id one from the files other
// systems leave on it, or a new one stored in ".driveid".
void fillMissingVolumeIDs(std::vector<DriveInfo>& drives, UnsavedVolumeIDs& unsaved);

// The drive with the longest mount point that contains the path.
DriveInfo driveForPath(const std::vector<DriveInfo>& drives, const std::filesystem::path& path);

// The same records, regardless of order.
bool sameDrives(const std::vector<DriveInfo>& a, const std::vector<DriveInfo>& b);

} // namespace quillo
