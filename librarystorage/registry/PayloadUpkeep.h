#pragma once
// The load-time passes of a library: metadata for files the image cache
// lacks, read container by container, and the weak checksums and weak image
// IDs copied from the cache into the file nodes.
#include <filesystem>
#include <vector>
#include "filesystem/ULID.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {
class ImageCache;
class Library;
}

namespace quillo::registry {

// Shoe-box folders kept with an absolute path below the library folder get
// their path relative to it again; a failure is logged and the next goes on.
void fixAbsoluteShoeBoxPaths(Library& library);

// Files of the library first; among them by container ID, then by the
// encoded last segment of the file's path.
bool cacheOrderSimplePred(Library& library, const ULID& a, const ULID& b);

// The files of events, then of shoe-box folders, that have no cache entry, in read order.
std::vector<Node<FileNodeData>> filesWithoutMetadata(Library& library, ImageCache& cache);

// Reads the metadata of those files in an activity that refuses cancellation.
void loadMissingMetadata(Library& library, ImageCache& cache, const std::filesystem::path& libraryPath);

// Copies "weakChecksum", then "weakImageID" of every file with a URL into its node.
void loadWeakChecksums(Library& library, ImageCache& cache);

} // namespace quillo::registry
