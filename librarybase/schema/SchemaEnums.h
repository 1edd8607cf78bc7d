#pragma once
// The enumerations and flag enumerations of the node data types. Members
// are described (BOOST_DESCRIBE_ENUM) because stored records carry member
// names, never numbers. Flag members are bit masks; each flag field holds a
// FlagSet of its stored width.
#include <array>
#include <cstdint>

#include <boost/describe/enum.hpp>

#include "base/drives/DriveInfo.h"
#include "librarybase/schema/FlagMembers.h"
#include "librarybase/schema/FlagSet.h"

namespace quillo {

// Fixed-length byte arrays of node fields (checksums, host ids, revision ids).
template <std::size_t N>
using FixedBytes = std::array<std::uint8_t, N>;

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

// The flag enumerations, each declared once by its member list (see
// FlagMembers.h): enumeration, description, FlagSet alias and the named
// accessors of flag fields.
#define QUILLO_FLAGS_LocalShoeBoxFlag(X, E) X(E, locationPatternConfirmed, 1)
QUILLO_FLAG_ENUM(LocalShoeBoxFlag, std::uint32_t)

#define QUILLO_FLAGS_ShoeBoxFolderFlag(X, E) X(E, referenced, 1)
QUILLO_FLAG_ENUM(ShoeBoxFolderFlag, std::uint8_t)

#define QUILLO_FLAGS_LocalShoeBoxFolderFlag(X, E) X(E, missing, 1)
QUILLO_FLAG_ENUM(LocalShoeBoxFolderFlag, std::uint8_t)

#define QUILLO_FLAGS_RuntimeShoeBoxFolderFlag(X, E) X(E, dirty, 1) X(E, storeLocally, 2) X(E, storeRemotely, 4)
QUILLO_FLAG_ENUM(RuntimeShoeBoxFolderFlag, std::uint8_t)

#define QUILLO_FLAGS_InstanceFlag(X, E) X(E, skipThumbnails, 1)
QUILLO_FLAG_ENUM(InstanceFlag, std::uint32_t)

#define QUILLO_FLAGS_RuntimeInstanceFlag(X, E) X(E, online, 1)
QUILLO_FLAG_ENUM(RuntimeInstanceFlag, std::uint32_t)

#define QUILLO_FLAGS_AutoImportFlags(X, E)                                                                      \
    X(E, keepImportSource, 1) X(E, allowDuplicates, 2) X(E, importRecursively, 4) X(E, jitCache, 8)           \
    X(E, flattenDirectories, 16) X(E, suspended, 32)
QUILLO_FLAG_ENUM(AutoImportFlags, std::uint32_t)

// The values 2 and 4 are no members.
#define QUILLO_FLAGS_LocalFileFlag(X, E)                                                                        \
    X(E, missing, 1) X(E, removeIfDuplicate, 8) X(E, checkForChanges, 16) X(E, importing, 32)                 \
    X(E, keepImportSource, 64) X(E, jitCache, 128) X(E, deferChecksum, 256) X(E, notDownloaded, 512)          \
    X(E, temporaryEditVariant, 1024)
QUILLO_FLAG_ENUM(LocalFileFlag, std::uint16_t)

#define QUILLO_FLAGS_FileFlag(X, E) X(E, hidden, 1) X(E, deduplicatedFilename, 2) X(E, inTrash, 4)
QUILLO_FLAG_ENUM(FileFlag, std::uint16_t)

#define QUILLO_FLAGS_LocalEventFlag(X, E) X(E, missing, 1) X(E, referenced, 2) X(E, keepLocally, 4)
QUILLO_FLAG_ENUM(LocalEventFlag, std::uint8_t)

#define QUILLO_FLAGS_EventFlag(X, E) X(E, hidden, 1) X(E, inTrash, 2)
QUILLO_FLAG_ENUM(EventFlag, std::uint8_t)

#define QUILLO_FLAGS_RuntimeEventFlag(X, E) X(E, dirty, 1) X(E, storeLocally, 2) X(E, storeRemotely, 4)
QUILLO_FLAG_ENUM(RuntimeEventFlag, std::uint8_t)

#define QUILLO_FLAGS_LocalGroupFlag(X, E) X(E, collapsed, 1)
QUILLO_FLAG_ENUM(LocalGroupFlag, std::uint32_t)

// Also the local flags of taxonomy collections.
#define QUILLO_FLAGS_LocalCollectionFlag(X, E) X(E, collapsed, 1)
QUILLO_FLAG_ENUM(LocalCollectionFlag, std::uint32_t)

#define QUILLO_FLAGS_ImportFlags(X, E) X(E, finished, 1) X(E, keepImportSource, 2) X(E, keepDuplicates, 4)
QUILLO_FLAG_ENUM(ImportFlags, std::uint32_t)

// No member for the empty set.
#define QUILLO_FLAGS_KeywordFlag(X, E) X(E, fixed, 1)
QUILLO_FLAG_ENUM_WITHOUT_NONE(KeywordFlag, std::uint16_t)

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
