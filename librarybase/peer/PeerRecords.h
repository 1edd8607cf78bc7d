#pragma once
// The records of the peer API: what a device tells about itself, its library
// instances and their files, and who is calling.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "base/drives/DriveInfo.h"
#include "base/storage/DirectoryChange.h"
#include "base/storage/FileInfo.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/SchemaEnums.h"

namespace quillo {

// The version of the peer API this program speaks.
inline constexpr std::int32_t bramoAPIVersion = 1;

// Answer of the root "get": who this device is.
struct BramoAPIInformation {
    std::int32_t version_ = bramoAPIVersion; // "version" on the wire
    std::vector<std::string> features;
    std::string name;
    DeviceType deviceType = DeviceType::pc;
    bool operator==(const BramoAPIInformation&) const = default;
};
BOOST_DESCRIBE_STRUCT(BramoAPIInformation, (), (version_, features, name, deviceType))

// The caller of a peer-API method, identified by its client certificate.
// Never sent: the server fills it. An unidentified caller is all zero.
struct BramoAPIAuthInfo {
    using MembershipTest = std::function<bool(const NodeID& libraryInstance, const FixedBytes<32>& hostID)>;

    FixedBytes<32> hostID{};
    FixedBytes<32> publicKeyHash{};
    MembershipTest isMemberOfInstance;

    // A paired device called.
    bool isAuthenticatedPeer() const;
    // A paired device that belongs to the library instance called.
    bool isInstanceMember(const NodeID& libraryInstance) const;
};

enum class FileAccessMode : std::int32_t { default_ = 0, onlyExisting = 1 };
BOOST_DESCRIBE_ENUM(FileAccessMode, default_, onlyExisting)

// Ordered: a lower state is a worse one. Travels as its number.
enum class FileStorageState : std::int32_t { notAvailable = 0, lingering = 1, available = 2 };
BOOST_DESCRIBE_ENUM(FileStorageState, notAvailable, lingering, available)

// What a peer tells about one file of a library instance.
struct FileInformation {
    bool accessible = false;
    std::uint64_t fileSize = 0;
    FileTime timeModified{};
    FixedBytes<16> weakChecksum{};
    std::string xmpMetadata;
    Metadata cachedMetadata;
    ExtendedMetadataFields cachedExtendedMetadata;
    // Encoded thumbnails by stored size index; empty for a size not sent.
    std::vector<std::string> thumbnails;
    bool operator==(const FileInformation&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileInformation, (),
                      (accessible, fileSize, timeModified, weakChecksum, xmpMetadata, cachedMetadata,
                       cachedExtendedMetadata, thumbnails))

struct InstanceStatus {
    NodeID id;
    NodeID libraryID;
    bool available = false;
    std::string storageDeviceName;
    DriveKind storageDeviceType = DriveKind::hardDisk;
    bool operator==(const InstanceStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(InstanceStatus, (), (id, libraryID, available, storageDeviceName, storageDeviceType))

struct LibraryInformation {
    NodeID id;
    std::string name;
    std::uint64_t fileCount = 0;
    std::uint64_t totalFileSize = 0;
    std::uint64_t catalogSize = 0;
    FileTime startDate{};
    FileTime endDate{};
    bool operator==(const LibraryInformation&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibraryInformation, (), (id, name, fileCount, totalFileSize, catalogSize, startDate, endDate))

struct LibraryCloneInformation {
    NodeID libraryID;
    std::string libraryName;
    NodeID sourceInstanceID;
    NodeID targetInstanceID;
    bool operator==(const LibraryCloneInformation&) const = default;
};
BOOST_DESCRIBE_STRUCT(LibraryCloneInformation, (), (libraryID, libraryName, sourceInstanceID, targetInstanceID))

// One change reported by the file API's waitForChanges; the path is an
// internet path (percent-encoded segments joined by "/").
struct FileChange {
    DirectoryChangeType kind = DirectoryChangeType::added;
    std::string path;
    bool operator==(const FileChange&) const = default;
};
BOOST_DESCRIBE_STRUCT(FileChange, (), (kind, path))

// The members of records that live below this floor.
BOOST_DESCRIBE_ENUM(DirectoryChangeType, added, removed, modified)
BOOST_DESCRIBE_STRUCT(FileInfo, (),
                      (name, directory, size, timeModified, timeCreated, isSymlink, isDirectory, isFile, hidden))

} // namespace quillo
