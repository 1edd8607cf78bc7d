// Reading files of the library: the content found by strong checksum, and
// the weak checksum of a file's content.
#include <chrono>
#include <stdexcept>

#include "base/storage/Storage.h"
#include "cache/imagecache/ImageCache.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/ULID.h"
#include "filesystem/metadata/MetadataTime.h"
#include "library/sidecar/SidecarMetadata.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/FileDataStream.h"

namespace quillo {
namespace {

// Opens files by the strong checksum of their content and reads metadata through the image cache,
// testing for a symbolic link before the cache is asked. A weak checksum is returned only once the
// modification time in the cache equals the one on disk, and it is then kept on the node. The two
// constants bound how long that agreement is waited for.
constexpr int modificationRetries = 9;
constexpr auto modificationRetryDelay = std::chrono::milliseconds(200);

} // namespace

FileStream BramoLibraryStorageFolder::loadFileData(const FixedBytes<28>& hash, bool onlyExisting)
{
    std::vector<Node<FileNodeData>> files;
    for (const auto file : duplicateDetector().getFiles(hash))
        files.push_back(file);
    return readFileData(files, hash, onlyExisting);
}

// Returns a default value, and leaves the node as it is, when the file has no URL to read. A
// failed lookup, a link or a file that keeps changing throws instead.
FixedBytes<16> BramoLibraryStorageFolder::determineWeakChecksum(Node<FileNodeData> file)
{
    const URLNode readURL = getReadURLNode(file);
    if (!readURL)
        return {};
    ImageCache& cache = imageCache();
    const ULID id = library().getNodeID(file.runtimeID()).id;
    const auto lookup = [&] {
        StorageNode node = runInWorker([&] { return lookupFileNode(readURL.url()); });
        if (!node)
            throw std::runtime_error("Failed to lookup file " + readURL.toString());
        if (node.info().isSymlink)
            throw std::runtime_error("Refusing to read the symbolic link " + readURL.toString());
        return node;
    };
    // A link is refused before the cache could read what it points to.
    lookup();
    // Read again until the cache and the file agree on the modification time.
    for (int attempt = 0;; ++attempt) {
        // At most ten comparisons are made. The first mismatch reloads at once, mismatches two to
        // nine sleep 200 ms before their reload, 1.6 seconds in total, and the tenth throws.
        const Metadata cached = cache.loadMetadata(id, [&] { return readURL; });
        if (stdTimeOf(lookup().info().timeModified) == cached.modifiedStdTime)
            break;
        if (attempt == modificationRetries)
            throw std::runtime_error("File is being modified constantly, cannot determine reliable checksum.");
        if (attempt > 0)
            sleep(modificationRetryDelay);
        cache.reloadMetadata(id, readURL);
    }
    const FixedBytes<16> result = cache.loadExtendedMetadata(id, [&] { return readURL; }).weakChecksum;
    // The node is written only on a difference, so a repeated run over an unchanged file does not
    // modify it.
    if (file.weakChecksum() != result)
        file.weakChecksum(result);
    return result;
}

// Unlike determineWeakChecksum this does not throw for a link but answers with empty metadata. A
// file without a read URL, or one the lookup does not find, still goes to the sidecar loader.
Metadata BramoLibraryStorageFolder::metadataUnlessLink(Node<FileNodeData> file)
{
    const URLNode readURL = getReadURLNode(file);
    if (readURL) {
        const StorageNode node = runInWorker([&] { return lookupFileNode(readURL.url()); });
        if (node && node.info().isSymlink)
            return Metadata::createEmpty();
    }
    return SidecarMetadata(imageCache()).loadMetadataWithSidecar(file);
}

} // namespace quillo
