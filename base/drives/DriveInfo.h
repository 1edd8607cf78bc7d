#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/describe/enum.hpp>

namespace quillo {

enum class DriveKind : std::int32_t {
    hardDisk = 0,
    opticalDrive = 1,
    externalHardDisk = 2,
    usbStick = 3,
    networkDrive = 4,
    camera = 5,
    mobilePhone = 6,
    cardReader = 7,
};
BOOST_DESCRIBE_ENUM(DriveKind, hardDisk, opticalDrive, externalHardDisk, usbStick, networkDrive, camera, mobilePhone,
                    cardReader)

// One drive or mounted volume of the machine.
struct DriveInfo {
    std::filesystem::path mountPoint;
    DriveKind kind = DriveKind::hardDisk;
    bool canUnmount = false;
    bool mediaPresent = false;
    std::string deviceID;
    std::string volumeID;
    std::string volumeName;
    bool isSystemPartition = false;
    bool isMainVolume = false;

    bool operator==(const DriveInfo&) const = default;
};

} // namespace quillo
