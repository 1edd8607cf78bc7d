#pragma once
// The files stage: files this device lacks are found among local duplicates,
// fetched from the source, or marked missing.
#include <functional>

#include "base/storage/FileInfo.h"
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo {
class BramoLibraryStorageFolder;
}

namespace quillo::sync {

class CachedFileInfoFetcher;

// False only when the progress report asked to cancel.
bool handleNewFiles(BramoLibraryStorageFolder& target, const registry::PeerAPIGetter& source,
                    const NodeID& sourceInstance, CachedFileInfoFetcher& infoFetcher, const OldFiles& oldFiles,
                    const FileList& missingFiles, bool transferFiles, const SyncFileErrorCallback& onFileError,
                    const StageProgress& onProgress);

// The source's modification time of a content, by its checksum.
using SourceFileTime = std::function<FileTime(const StrongChecksum& checksum)>;
// The same with the source's times asked through the given function.
bool handleNewFiles(BramoLibraryStorageFolder& target, const registry::PeerAPIGetter& source,
                    const NodeID& sourceInstance, const SourceFileTime& sourceTime, const OldFiles& oldFiles,
                    const FileList& missingFiles, bool transferFiles, const SyncFileErrorCallback& onFileError,
                    const StageProgress& onProgress);

// Another file of the library with the same content and plain name in the
// same event or shoe-box folder (or in a shoe-box folder of the same path);
// the null handle when there is none or the file has no checksum.
FileNode findDuplicateInSameLocation(BramoLibraryStorageFolder& storage, FileNode file);
// Both files lie in shoe-box folders with equal paths.
bool isInEquivalentShoeBox(FileNode a, FileNode b);

} // namespace quillo::sync
