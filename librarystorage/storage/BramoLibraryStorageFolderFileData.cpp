// Reading files of the library: the content found by strong checksum, and
// the weak checksum of a file's content.
#include <chrono>
#include <stdexcept>

#include "base/storage/Storage.h"
#include "base/text/Hex.h"
#include "cache/imagecache/ImageCache.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/ULID.h"
#include "filesystem/metadata/MetadataTime.h"
#include "library/sidecar/SidecarMetadata.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo {
namespace {

constexpr int modificationRetries = 9;
constexpr auto modificationRetryDelay = std::chrono::milliseconds(200);

std::string hashText(const FixedBytes<28>& hash) { return toHex(hash, true); }

// The file at the URL, a link not counted; null when there is none.
StorageNode regularFileAt(const URL& url)
{
    StorageNode node = runInWorker([&] { return lookupFileNode(url); });
    if (node && node.info().isSymlink)
        return {};
    return node;
}

} // namespace

FileStream BramoLibraryStorageFolder::loadFileData(const FixedBytes<28>& hash, bool onlyExisting)
{
    std::vector<Node<FileNodeData>> candidates;
    for (const auto file : duplicateDetector().getFiles(hash))
        if (file.tryGetURL())
            candidates.push_back(file);
    if (candidates.empty())
        throw std::runtime_error("No matching file found for hash value: " + hashText(hash));
    for (const auto file : candidates) {
        URL url = getReadURL(file);
        if (url.empty())
            continue;
        if (onlyExisting && url.scheme() == "quillo-file")
            url.setQuery("only-cached=true");
        if (const StorageNode node = regularFileAt(url))
            return node.readStream(0, ~std::uint64_t{0}, IOPriority{0});
    }
    throw std::runtime_error("Failed to physically find file that matches hash value: " + hashText(hash));
}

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
    if (file.weakChecksum() != result)
        file.weakChecksum(result);
    return result;
}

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
