/*
 * Asks the disk about "file" URLs and the storage node about others, where isFile becomes the
 * opposite of isDirectory whatever the handler reported.
 */
#include "cache/metadataio/StorageFileInfo.h"

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"

namespace quillo {

std::optional<FileInfo> storageFileInfo(URLNode url)
{
    if (url.schema() == "file")
        return nativeFileInfo(url.toNativePath());
    StorageNode node = lookupFileNode(url.url());
    if (!node)
        return std::nullopt;
    FileInfo info = node.info();
    info.isFile = !info.isDirectory;  // handlers need not say so
    return info;
}

} // namespace quillo
