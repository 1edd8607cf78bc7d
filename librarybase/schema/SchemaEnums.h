#pragma once
// The enumerations and flag enumerations of the node data types. Members
// are described (BOOST_DESCRIBE_ENUM) because stored records carry member
// names, never numbers. Flag members are bit masks; each flag field holds a
// FlagSet of its stored width.
#include <array>
#include <cstdint>

#include <boost/describe/enum.hpp>

#include "base/drives/DriveInfo.h"
#include "librarybase/schema/FlagSet.h"

namespace quillo {

// Fixed-length byte arrays of node fields (checksums, host ids, revision ids).
template <std::size_t N>
using ByteArray = std::array<std::uint8_t, N>;

// Sort order of a file view.
enum class SortingMode : std::int32_t {
    viewDefined = 0,
    captureTime = 1,
    fileName = 2,
    fileType = 3,
    fileSize = 4,
    folderCaptureTime = 5,
    modificationTime = 6,
    rating = 7,
    aspectRatio = 8,
    imageSize = 9,
    camera = 10,
    lens = 11,
    duration = 12,
    importTime = 13,
};
BOOST_DESCRIBE_ENUM(SortingMode, viewDefined, captureTime, fileName, fileType, fileSize, folderCaptureTime,
                    modificationTime, rating, aspectRatio, imageSize, camera, lens, duration, importTime)

// Which file of a RAW and JPEG pair the workspace shows when it is prefilled.
enum class WorkspacePrefillMode : std::int32_t { unspecified = 0, preferJPEG = 1, preferRAW = 2 };
BOOST_DESCRIBE_ENUM(WorkspacePrefillMode, unspecified, preferJPEG, preferRAW)

// Which events and shoe-box folders an instance stores.
enum class SyncLimitMode : std::int32_t { none = 0, manual = 1, size = 2, age = 3, dateRange = 4 };
BOOST_DESCRIBE_ENUM(SyncLimitMode, none, manual, size, age, dateRange)

enum class DeviceType : std::uint8_t { pc = 0, notebook = 1, phone = 2, tablet = 3, server = 4 };
BOOST_DESCRIBE_ENUM(DeviceType, pc, notebook, phone, tablet, server)

enum class LocalShoeBoxFlag : std::uint32_t { none = 0, locationPatternConfirmed = 1 };
BOOST_DESCRIBE_ENUM(LocalShoeBoxFlag, none, locationPatternConfirmed)
using LocalShoeBoxFlagSet = FlagSet<LocalShoeBoxFlag, std::uint32_t>;

enum class ShoeBoxFolderFlag : std::uint8_t { none = 0, referenced = 1 };
BOOST_DESCRIBE_ENUM(ShoeBoxFolderFlag, none, referenced)
using ShoeBoxFolderFlagSet = FlagSet<ShoeBoxFolderFlag, std::uint8_t>;

enum class LocalShoeBoxFolderFlag : std::uint8_t { none = 0, missing = 1 };
BOOST_DESCRIBE_ENUM(LocalShoeBoxFolderFlag, none, missing)
using LocalShoeBoxFolderFlagSet = FlagSet<LocalShoeBoxFolderFlag, std::uint8_t>;

enum class RuntimeShoeBoxFolderFlag : std::uint8_t { none = 0, dirty = 1, storeLocally = 2, storeRemotely = 4 };
BOOST_DESCRIBE_ENUM(RuntimeShoeBoxFolderFlag, none, dirty, storeLocally, storeRemotely)
using RuntimeShoeBoxFolderFlagSet = FlagSet<RuntimeShoeBoxFolderFlag, std::uint8_t>;

enum class InstanceFlag : std::uint32_t { none = 0, skipThumbnails = 1 };
BOOST_DESCRIBE_ENUM(InstanceFlag, none, skipThumbnails)
using InstanceFlagSet = FlagSet<InstanceFlag, std::uint32_t>;

enum class RuntimeInstanceFlag : std::uint32_t { none = 0, online = 1 };
BOOST_DESCRIBE_ENUM(RuntimeInstanceFlag, none, online)
using RuntimeInstanceFlagSet = FlagSet<RuntimeInstanceFlag, std::uint32_t>;

enum class AutoImportFlags : std::uint32_t {
    none = 0,
    keepImportSource = 1,
    allowDuplicates = 2,
    importRecursively = 4,
    jitCache = 8,
    flattenDirectories = 16,
    suspended = 32,
};
BOOST_DESCRIBE_ENUM(AutoImportFlags, none, keepImportSource, allowDuplicates, importRecursively, jitCache,
                    flattenDirectories, suspended)
using AutoImportFlagsSet = FlagSet<AutoImportFlags, std::uint32_t>;

// The values 2 and 4 are no members.
enum class LocalFileFlag : std::uint16_t {
    none = 0,
    missing = 1,
    removeIfDuplicate = 8,
    checkForChanges = 16,
    importing = 32,
    keepImportSource = 64,
    jitCache = 128,
    deferChecksum = 256,
    notDownloaded = 512,
    temporaryEditVariant = 1024,
};
BOOST_DESCRIBE_ENUM(LocalFileFlag, none, missing, removeIfDuplicate, checkForChanges, importing, keepImportSource,
                    jitCache, deferChecksum, notDownloaded, temporaryEditVariant)
using LocalFileFlagSet = FlagSet<LocalFileFlag, std::uint16_t>;

enum class FileFlag : std::uint16_t { none = 0, hidden = 1, deduplicatedFilename = 2, inTrash = 4 };
BOOST_DESCRIBE_ENUM(FileFlag, none, hidden, deduplicatedFilename, inTrash)
using FileFlagSet = FlagSet<FileFlag, std::uint16_t>;

enum class LocalEventFlag : std::uint8_t { none = 0, missing = 1, referenced = 2, keepLocally = 4 };
BOOST_DESCRIBE_ENUM(LocalEventFlag, none, missing, referenced, keepLocally)
using LocalEventFlagSet = FlagSet<LocalEventFlag, std::uint8_t>;

enum class EventFlag : std::uint8_t { none = 0, hidden = 1, inTrash = 2 };
BOOST_DESCRIBE_ENUM(EventFlag, none, hidden, inTrash)
using EventFlagSet = FlagSet<EventFlag, std::uint8_t>;

enum class RuntimeEventFlag : std::uint8_t { none = 0, dirty = 1, storeLocally = 2, storeRemotely = 4 };
BOOST_DESCRIBE_ENUM(RuntimeEventFlag, none, dirty, storeLocally, storeRemotely)
using RuntimeEventFlagSet = FlagSet<RuntimeEventFlag, std::uint8_t>;

enum class LocalGroupFlag : std::uint32_t { none = 0, collapsed = 1 };
BOOST_DESCRIBE_ENUM(LocalGroupFlag, none, collapsed)
using LocalGroupFlagSet = FlagSet<LocalGroupFlag, std::uint32_t>;

// Also the local flags of taxonomy collections.
enum class LocalCollectionFlag : std::uint32_t { none = 0, collapsed = 1 };
BOOST_DESCRIBE_ENUM(LocalCollectionFlag, none, collapsed)
using LocalCollectionFlagSet = FlagSet<LocalCollectionFlag, std::uint32_t>;

enum class ImportFlags : std::uint32_t { none = 0, finished = 1, keepImportSource = 2, keepDuplicates = 4 };
BOOST_DESCRIBE_ENUM(ImportFlags, none, finished, keepImportSource, keepDuplicates)
using ImportFlagsSet = FlagSet<ImportFlags, std::uint32_t>;

// No member for the empty set.
enum class KeywordFlag : std::uint16_t { fixed = 1 };
BOOST_DESCRIBE_ENUM(KeywordFlag, fixed)
using KeywordFlagSet = FlagSet<KeywordFlag, std::uint16_t>;

// Only in version-1 keyword records.
enum class KeywordKind : std::int32_t { normal = 0, suggested = 1 };
BOOST_DESCRIBE_ENUM(KeywordKind, normal, suggested)

// The values 1 and 5 are no members.
enum class FileRelation : std::int32_t {
    none = 0,
    materialization = 2,
    sidecar = 3,
    derivedFrom = 4,
    editSource = 6,
    export_ = 7,
};
BOOST_DESCRIBE_ENUM(FileRelation, none, materialization, sidecar, derivedFrom, editSource, export_)

enum class ExportTargetMode : std::int32_t { disabled = 0, absolute = 1, eventRelative = 2, fileRelative = 3 };
BOOST_DESCRIBE_ENUM(ExportTargetMode, disabled, absolute, eventRelative, fileRelative)

enum class ExportImageFormat : std::int32_t { jpeg = 0, tiff = 1, png = 2 };
BOOST_DESCRIBE_ENUM(ExportImageFormat, jpeg, tiff, png)

enum class ExportMetadataMode : std::int32_t { all = 0, exifAndIPTCOnly = 1, exifOnly = 2, iptcOnly = 3, none = 4 };
BOOST_DESCRIBE_ENUM(ExportMetadataMode, all, exifAndIPTCOnly, exifOnly, iptcOnly, none)

enum class ExportSizeMode : std::int32_t { original = 0, limitDimensions = 1, limitPixelCount = 2, exact = 3 };
BOOST_DESCRIBE_ENUM(ExportSizeMode, original, limitDimensions, limitPixelCount, exact)

} // namespace quillo
