#pragma once
// What peers learn about the files of a library instance: how a file may be
// reached, what is known of one file, and how well a list of files is held.
#include <cstdint>
#include <string>
#include <vector>
#include "base/storage/FileInfo.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"
#include "librarybase/schema/SchemaEnums.h"

namespace quillo::registry {

enum class FileAccessMode : std::int32_t { default_ = 0, onlyExisting = 1 };

// Ordered: a lower state is a worse one.
enum class FileStorageState : std::int32_t { notAvailable = 0, lingering = 1, available = 2 };

struct FileInformation {
    bool accessible = false;
    std::uint64_t fileSize = 0;
    FileTime timeModified{};
    FixedBytes<16> weakChecksum{};
    std::string xmpMetadata;
    Metadata cachedMetadata;
    ExtendedMetadataFields cachedExtendedMetadata;
    // Stored thumbnails, smallest first; an entry is empty when the cache has none of that size.
    std::vector<std::string> thumbnails;
};

} // namespace quillo::registry
