/*
 * Brings the content of files this device lacks into the library. Files whose twin is served on
 * demand are settled first, without a download; the rest are either flagged missing or downloaded
 * one after another. Settled files become null handles in a working copy of the list, so positions
 * and total stay the same and the later loops have to skip the nulls. A failed download is
 * reported and the loop goes on, while an interruption is reported and then thrown on.
 */
#include "librarystorage/sync/NewFiles.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "librarybase/peer/BramoAPI.h"
#include "librarybase/store/Library.h"
#include "librarystorage/jit/QuilloJITStorageHandler.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/Deduplication.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/sync/CachedFileInfoFetcher.h"
#include "librarystorage/sync/FilePlaces.h"
#include "librarystorage/sync/FileSyncTexts.h"
#include "librarystorage/sync/SetAside.h"
#include "librarystorage/sync/TransferFile.h"

namespace quillo::sync {
namespace {

constexpr LogChannel newFilesLog("bramo.library.sync");

// A new file whose twin already lies in its place is not fetched when the
// twin is served on demand: it takes over the twin's source.
void takeOverLocalTwins(BramoLibraryStorageFolder& storage, const OldFiles& oldFiles, FileList& files)
{
    for (FileNode& file : files) {
        if (!file || file.tryGetURL().isNull() || oldFiles.contains(file))
            continue;
        const FileNode twin = findDuplicateInSameLocation(storage, file);
        if (!twin)
            continue;
        // Set on a twin as soon as it is found, before asking whether it is served on demand, so
        // it also holds when the file is downloaded after all.
        twin.localFlags().removeIfDuplicate(true);
        if (!twin.localFlags().jitCache())
            continue;
        newFilesLog.diagnostic("New file {} is served like its twin from {}", file.tryGetURL().toString(),
                               twin.importSourceURL().toString());
        file.importSourceURL(twin.importSourceURL());
        file.localFlags().jitCache(true);
        // Nothing was written to the file's place, so it is flagged missing although its content
        // can be served.
        file.localFlags().missing(true);
        // Clears the entry in the list, not the library's file. It comes last because the lines
        // above still write through this handle.
        file = FileNode();
    }
}

// Bytes found at a new file's place are set aside unless they are its content;
// those at an old file's place also stay replaceable when they are the
// version known here before the update.
void placeBesideLocalVersions(BramoLibraryStorageFolder& storage, const OldFiles& oldFiles, FileNode file,
                              URLNode target, TransferPlacing& placing)
{
    placing.asideTarget = setAsideTarget(storage.basePath(), target, tryContainerURL(ownerOf(file)));
    // An old file's base checksum wins over its checksum: with base A and checksum B the
    // replaceable version is A, without a base it is B. For a new file none is set.
    if (const auto old = oldFiles.find(file); old != oldFiles.end())
        placing.replaceable = old->second.baseChecksum.value_or(old->second.checksum);
}

void transferOne(BramoLibraryStorageFolder& storage, const registry::PeerAPIGetter& source,
                 const NodeID& sourceInstance, const SourceFileTime& sourceTime, const OldFiles& oldFiles,
                 FileNode file, URLNode target)
{
    // Comes before the source is contacted, so nothing is requested for a target that is refused.
    requireLibraryPlace(storage, target);
    const StrongChecksum checksum = file.checksum();
    const FileTime timeModified = sourceTime(checksum);
    const std::shared_ptr<BramoAPI> api = source();
    const PeerInputStream input =
        api->libraries()[sourceInstance].getFileData(PeerBytes(checksum.begin(), checksum.end()));
    TransferPlacing placing;
    // Compares the live node with the place and checksum noted at the start, so a file that was
    // moved or given other content meanwhile does not receive outdated bytes.
    placing.check = [file, target, checksum] {
        if (file.tryGetURL() != target || StrongChecksum(file.checksum()) != checksum)
            throw std::runtime_error("The file changed in the library while it was downloaded");
    };
    placing.placed = [file] { markContentInPlace(file); };
    placeBesideLocalVersions(storage, oldFiles, file, target, placing);
    transferFile(input, {target, checksum, std::nullopt, timeModified}, placing);
    // Reached only once transferFile has returned, so a failed download does not touch the cached
    // copy.
    jit::dropCachedCopy(checksum);
}

void reportDownloadError(const SyncFileErrorCallback& onFileError, FileNode file, const std::string& message,
                     const std::string& detail)
{
    if (onFileError)
        onFileError(file, message, detail);
}

} // namespace

bool isInEquivalentShoeBox(FileNode a, FileNode b)
{
    // Both owners have to be shoe-box folders; a file with another kind of owner gives false.
    const auto folderA = as<ShoeBoxFolderNodeData>(ownerID(a));
    const auto folderB = as<ShoeBoxFolderNodeData>(ownerID(b));
    return folderA && folderB && folderA.path() == folderB.path();
}

FileNode findDuplicateInSameLocation(BramoLibraryStorageFolder& storage, FileNode file)
{
    const StrongChecksum checksum = file.checksum();
    // Without a checksum equal content cannot be told, and unrelated files would pass as twins.
    if (isAllZero(checksum))
        return {};
    const RuntimeNodeID owner = ownerID(file);
    const std::string plainName = DeduplicationTraits::getPlainFilename(file);
    // The index's view is live: take it whole before reading other fields.
    std::vector<FileNode> candidates;
    for (FileNode candidate : storage.duplicateDetector().getFiles(file.checksum()))
        candidates.push_back(candidate);
    for (FileNode candidate : candidates) {
        // The index may list the file under its own checksum, and it must not become its own twin.
        if (candidate == file)
            continue;
        // The owner must be set: two files without one would otherwise compare equal and count as
        // lying in the same place.
        const bool samePlace = (owner && ownerID(candidate) == owner) || isInEquivalentShoeBox(candidate, file);
        if (samePlace && DeduplicationTraits::getPlainFilename(candidate) == plainName)
            return candidate;
    }
    return {};
}

bool handleNewFiles(BramoLibraryStorageFolder& target, const registry::PeerAPIGetter& source,
                    const NodeID& sourceInstance, CachedFileInfoFetcher& infoFetcher, const OldFiles& oldFiles,
                    const FileList& missingFiles, bool transferFiles, const SyncFileErrorCallback& onFileError,
                    const StageProgress& onProgress)
{
    // The fetcher supplies only the modification time; the content itself comes through the
    // source's API.
    const SourceFileTime sourceTime = [&infoFetcher](const StrongChecksum& checksum) {
        return infoFetcher.getBasicFileInformation(checksum).timeModified;
    };
    return handleNewFiles(target, source, sourceInstance, sourceTime, oldFiles, missingFiles, transferFiles,
                          onFileError, onProgress);
}

bool handleNewFiles(BramoLibraryStorageFolder& target, const registry::PeerAPIGetter& source,
                    const NodeID& sourceInstance, const SourceFileTime& sourceTime, const OldFiles& oldFiles,
                    const FileList& missingFiles, bool transferFiles, const SyncFileErrorCallback& onFileError,
                    const StageProgress& onProgress)
{
    FileList files = missingFiles;
    takeOverLocalTwins(target, oldFiles, files);
    // True only when the list given was empty, since settled files leave null entries behind. A
    // transfer then still reports 0 of 0.
    if (files.empty()) {
        if (transferFiles && onProgress)
            onProgress(0, 0);
        return true;
    }
    // Twins have been handled by now even though no download is wanted; what remains is flagged
    // missing, files without a URL included.
    if (!transferFiles) {
        for (FileNode file : files) {
            if (file)
                file.localFlags().missing(true);
        }
        return true;
    }
    const std::uint64_t total = files.size();
    if (onProgress)
        onProgress(0, total);
    // Positions count from 1 over the whole list, cleared entries included: with three entries and
    // the first one cleared, the first report after a download is 2 of 3.
    for (std::uint64_t position = 1; position <= total; ++position) {
        const FileNode file = files[position - 1];
        if (!file)
            continue;
        // Noted once before the download; transferOne later compares the file's place with it.
        const URLNode url = file.tryGetURL();
        if (url.isNull())
            continue;
        try {
            transferOne(target, source, sourceInstance, sourceTime, oldFiles, file, url);
            newFilesLog.diagnostic("Downloaded file {}", url.toString());
        } catch (const InterruptedException& e) {
            // Reported like a failure but thrown on, so no further file is tried.
            newFilesLog.warn("Interrupted while synchronizing file {}", file.path().view());
            reportDownloadError(onFileError, file, fileStageText<"Interrupted while downloading file">(), e.what());
            throw;
        } catch (const std::exception& e) {
            newFilesLog.failure(LogLevel::warn, "Failed to synchronize file " + std::string(file.path().view()), e);
            reportDownloadError(onFileError, file, fileStageText<"Failed to download file">(), e.what());
        }
        // Reached after a failed download too, so progress counts files handled, not files
        // fetched. A cancel takes effect here, between two files.
        if (onProgress && !onProgress(position, total))
            return false;
    }
    return true;
}

} // namespace quillo::sync
