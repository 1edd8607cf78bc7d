#pragma once
// Turning the sources of an import (files, folders, camera cards) into file
// groups: the files of one folder that share a name stem, or one clip of a
// camera card with its companions.
#include <cstdint>
#include <span>
#include <vector>

#include <boost/describe/enum.hpp>

#include "base/containers/EnumSet.h"
#include "base/storage/StorageNode.h"
#include "base/url/URLPath.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

enum class CollectFilesFlag { ignoreLibraryParts = 0, collectRecursively = 1, allowGroupsWithoutRepresentation = 2, includeHidden = 3 };
BOOST_DESCRIBE_ENUM(CollectFilesFlag, ignoreLibraryParts, collectRecursively, allowGroupsWithoutRepresentation, includeHidden)
using CollectFilesFlags = EnumSet<CollectFilesFlag>;

struct FileGroup {
    std::vector<URLNode> files;  // never empty
    URLPath subFolder;           // relative; empty: directly in the target folder
    URLNode representativeNode;  // null only with allowGroupsWithoutRepresentation
    std::uint64_t size = 0;      // sum of the members' sizes
};

// Card groups first, in the order found, then the stem groups. Sources that
// do not exist are passed over. Walks are iterative, yield now and then, and
// never follow a link below a source. `baseDirectory` may be null.
std::vector<FileGroup> collectFiles(std::span<const URLNode> sources, URLNode baseDirectory, CollectFilesFlags flags);

// The first JPEG by extension, else the first media file; null when none.
URLNode representativeNode(std::span<const URLNode> files);

// Whether the folder is such a card folder; then its groups are appended.
bool collectXAVCFiles(const StorageNode& dir, std::vector<FileGroup>& groups);
bool collectAVCHDFiles(const StorageNode& dir, std::vector<FileGroup>& groups);

// The stem of a decoded file name: without its last extension (a leading dot not counting).
std::string_view fileStem(std::string_view name);

} // namespace quillo
