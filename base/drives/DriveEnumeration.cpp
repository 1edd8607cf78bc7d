#include "base/drives/DriveEnumeration.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/text/Uuid.h"
#include "core/json/JsonNesting.h"
#include "core/log/Log.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.io.drives");
namespace fs = std::filesystem;

std::string textOf(const nlohmann::json& device, const char* key)
{
    auto it = device.find(key);
    if (it == device.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("lsblk field '") + key + "' is not a text");
    return it->get<std::string>();
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isBelow(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool isSystemMountPoint(const std::string& mountPoint)
{
    if (mountPoint == "/")
        return false;
    for (const char* open : {"/home", "/media", "/mnt"})
        if (mountPoint == open || isBelow(mountPoint, open))
            return false;
    return true;
}

void classify(const nlohmann::json& device, const DriveInfo& inherited, std::vector<DriveInfo>& drives)
{
    if (!device.is_object())
        throw std::runtime_error("lsblk device is not an object");
    DriveInfo drive = inherited;
    if (auto serial = textOf(device, "serial"); !serial.empty())
        drive.deviceID = serial;

    std::string type = textOf(device, "type");
    if (type == "rom") {
        drive.kind = DriveKind::opticalDrive;
        drive.canUnmount = true;
    } else if (type == "loop") {
        return;
    } else if (lowerCase(textOf(device, "name")).starts_with("mmc") ||
               lowerCase(textOf(device, "model")).find("card") != std::string::npos) {
        drive.kind = DriveKind::cardReader;
        drive.canUnmount = true;
    }
    if (auto label = textOf(device, "label"); !label.empty())
        drive.volumeName = label;

    std::string mountPoint = textOf(device, "mountpoint");
    if (!mountPoint.empty() && mountPoint.front() == '/') {
        drive.isSystemPartition = isSystemMountPoint(mountPoint);
        drive.isMainVolume = mountPoint == "/";
        drive.mountPoint = mountPoint;
        if (auto uuid = textOf(device, "uuid"); !uuid.empty())
            drive.volumeID = uuid;
        drive.mediaPresent = true;
        drives.push_back(drive);
        return;
    }

    auto children = device.find("children");
    bool hasChildren = children != device.end() && children->is_array() && !children->empty();
    if (drive.kind == DriveKind::opticalDrive || (drive.kind == DriveKind::cardReader && !hasChildren)) {
        drives.push_back(drive);
        return;
    }
    if (children != device.end() && !children->is_null()) {
        if (!children->is_array())
            throw std::runtime_error("lsblk children are not a list");
        for (const auto& child : *children)
            classify(child, drive, drives);
    }
}

// UTF-16 little-endian text of ASCII digits and punctuation, as Windows writes it.
std::string narrowUtf16(const std::string& bytes)
{
    if (bytes.size() % 2 != 0)
        throw std::runtime_error("UTF-16 text has an odd length");
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        unsigned unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

std::string volumeIDOf(const DriveInfo& drive, UnsavedVolumeIDs& unsaved)
{
    const fs::path& mount = drive.mountPoint;
    fs::path own = mount / ".driveid";
    std::error_code error;

    if (fs::exists(own, error)) {
        try {
            return uuidToString(parseUuid(readFileUTF8(own)));
        } catch (const std::exception& e) {
            logger.diagnostic("Failed to read .driveid file: {}", e.what());
            if (!fs::remove(own, error) && error)
                logger.diagnostic("Failed to remove broken .driveid file: {}", error.message());
        }
    }

    std::string id;
    fs::file_time_type windowsTime = fs::file_time_type::min();
    fs::path windows = mount / "System Volume Information" / "indexerVolumeGuid";
    if (fs::exists(windows, error)) {
        try {
            windowsTime = fs::last_write_time(windows);
            id = uuidToString(parseUuid(narrowUtf16(readFileUTF8(windows))));
        } catch (const std::exception& e) {
            logger.diagnostic("Failed to load {}: {}", windows.string(), e.what());
        }
    }

    fs::path mac = mount / ".fseventsd" / "fseventsd-uuid";
    if (fs::exists(mac, error)) {
        fs::file_time_type macTime{};
        bool haveTime = false;
        try {
            macTime = fs::last_write_time(mac);
            haveTime = true;
        } catch (const std::exception& e) {
            logger.diagnostic("Failed to load {}: {}", mac.string(), e.what());
        }
        if (haveTime && (id.empty() || macTime < windowsTime)) {
            try {
                id = uuidToString(parseUuid(readFileUTF8(mac)));
            } catch (const std::exception& e) {
                logger.diagnostic("Failed to read {}: {}", mac.string(), e.what());
            }
        }
    }
    if (!id.empty())
        return id;

    // A volume where an id could not be stored keeps the one made up for it
    // before; otherwise every pass would report a changed drive.
    if (auto it = unsaved.find(mount); it != unsaved.end())
        return it->second;
    id = uuidToString(randomUuid());
    try {
        std::ofstream out(own, std::ios::binary | std::ios::trunc);
        out << id;
        out.close();
        if (!out)
            throw std::runtime_error(std::string("cannot write ") + own.string());
        unsaved.erase(mount);
    } catch (const std::exception& e) {
        logger.diagnostic("Failed to create .driveid file in {}: {}", mount.string(), e.what());
        fs::remove(own, error);
        unsaved[mount] = id;
    }
    return id;
}

} // namespace

DriveSources DriveSources::system()
{
    DriveSources sources;
    sources.listBlockDevices = [] { return runShellCommand("lsblk -OJ 2>/dev/null"); };
    sources.gvfsFolder = fs::path("/run/user") / std::to_string(::getuid()) / "gvfs";
    return sources;
}

void appendBlockDevices(std::string_view lsblkJson, std::vector<DriveInfo>& drives)
{
    // Nesting is limited first: devices are classified recursively.
    checkJsonTextNesting(lsblkJson);
    auto output = nlohmann::json::parse(lsblkJson);
    if (!output.is_object() || !output.contains("blockdevices") || !output["blockdevices"].is_array())
        throw std::runtime_error("lsblk output has no list of block devices");
    for (const auto& device : output["blockdevices"])
        classify(device, DriveInfo{}, drives);
}

void appendGvfsMounts(const fs::path& folder, std::vector<DriveInfo>& drives)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        std::string name = path.filename().string();
        if (name.empty() || name.front() == '.' || !fs::is_directory(path, error))
            continue;
        auto colon = name.find(':');
        if (colon == std::string::npos)
            continue;
        std::string type = name.substr(0, colon);
        std::map<std::string, std::string> parameters;
        std::stringstream rest(name.substr(colon + 1));
        std::string parameter;
        while (std::getline(rest, parameter, ',')) {
            auto equals = parameter.find('=');
            if (equals != std::string::npos && equals >= 1)
                parameters[parameter.substr(0, equals)] = parameter.substr(equals + 1);
        }
        auto param = [&](const char* key) {
            auto it = parameters.find(key);
            return it == parameters.end() ? std::string("?") : it->second;
        };

        DriveInfo drive;
        drive.mountPoint = folder / name;
        drive.canUnmount = true;
        drive.mediaPresent = true;
        drive.volumeID = name;
        if (type == "mtp") {
            drive.kind = DriveKind::camera;
            drive.volumeName = param("host");
        } else if (type == "cdda") {
            drive.kind = DriveKind::opticalDrive;
            drive.volumeName = param("host");
        } else if (type == "smb-share") {
            drive.kind = DriveKind::networkDrive;
            drive.volumeName = "\\\\" + param("server") + "\\" + param("share");
        } else {
            continue;
        }
        drives.push_back(std::move(drive));
    }
}

std::vector<DriveInfo> enumerateDrivesOnce(const DriveSources& sources)
{
    std::vector<DriveInfo> drives;
    try {
        CommandResult lsblk = sources.listBlockDevices();
        if (lsblk.exitStatus != 0)
            return drives;
        appendBlockDevices(lsblk.output, drives);
        appendGvfsMounts(sources.gvfsFolder, drives);
    } catch (const std::exception& e) {
        logger.error("Error occured during drive enumeration: {}", e.what());
    }
    return drives;
}

void fillMissingVolumeIDs(std::vector<DriveInfo>& drives, UnsavedVolumeIDs& unsaved)
{
    for (auto& drive : drives)
        if (drive.mediaPresent && drive.volumeID.empty())
            drive.volumeID = volumeIDOf(drive, unsaved);
}

DriveInfo driveForPath(const std::vector<DriveInfo>& drives, const fs::path& path)
{
    const DriveInfo* best = nullptr;
    std::ptrdiff_t bestSegments = -1;
    for (const auto& drive : drives) {
        auto mountIt = drive.mountPoint.begin();
        auto pathIt = path.begin();
        std::ptrdiff_t segments = 0;
        bool prefix = !drive.mountPoint.empty();
        for (; mountIt != drive.mountPoint.end(); ++mountIt, ++pathIt, ++segments) {
            if (mountIt->empty() && std::next(mountIt) == drive.mountPoint.end())
                break; // a trailing separator
            if (pathIt == path.end() || *mountIt != *pathIt) {
                prefix = false;
                break;
            }
        }
        if (prefix && segments > bestSegments) {
            best = &drive;
            bestSegments = segments;
        }
    }
    return best ? *best : DriveInfo{};
}

bool sameDrives(const std::vector<DriveInfo>& a, const std::vector<DriveInfo>& b)
{
    if (a.size() != b.size())
        return false;
    return std::is_permutation(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace quillo
