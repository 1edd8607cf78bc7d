/*
 * Opens the first readable one of several candidate files, trying them in the given order. A
 * candidate without a place, without a read URL or without a plain node behind it is passed over.
 */
#include "librarystorage/storage/FileDataStream.h"

#include <stdexcept>

#include "base/storage/Storage.h"
#include "base/text/Hex.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/QuilloFileURL.h"

namespace quillo {

URL fileReadURL(Node<FileNodeData> file, bool onlyExisting)
{
    // The query is added only for the library's own remote scheme; any other URL stays as it is.
    URL url = getReadURL(file);
    if (onlyExisting && url.scheme() == quilloFileScheme)
        url.setQuery("only-cached=true");
    return url;
}

// The hash only goes into the error texts; the content is not compared with it here.
FileStream readFileData(std::span<const Node<FileNodeData>> files, const FixedBytes<28>& hash, bool onlyExisting)
{
    bool anyPlace = false;
    for (const Node<FileNodeData> file : files) {
        if (!file.tryGetURL())
            continue;
        // Remembered to choose between the two errors after the loop.
        anyPlace = true;
        const URL url = fileReadURL(file, onlyExisting);
        if (url.empty())
            continue;
        // A link may point outside the library.
        const StorageNode node = runInWorker([&] { return lookupFileNode(url); });
        if (node && !node.info().isSymlink)
            return node.readStream(0, ~std::uint64_t{0}, IOPriority{0});
    }
    if (!anyPlace)
        throw std::runtime_error("No matching file found for hash value: " + toHex(hash, true));
    throw std::runtime_error("Failed to physically find file that matches hash value: " + toHex(hash, true));
}

} // namespace quillo
