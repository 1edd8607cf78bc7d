/*
 * Gives an export refresh its file access, choosing between the loaded library and the global
 * cache. LibraryFolderFiles turns requests into calls on the folder storage, and
 * LocalLibraryExportContext combines it with the global cache's files in one metadata access. The
 * global cache may be absent: metadata of an outside file then cannot be loaded and throws, while
 * its checksum is merely reported as zero.
 */
#include "librarystorage/registry/LocalLibraryExportContext.h"

#include <filesystem>
#include <stdexcept>

#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "filesystem/checksum/Checksum.h"
#include "library/relations/FileRelationSources.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo::registry {

Library& LibraryFolderFiles::library() { return m_storage.library(); }

// The create flag is ignored: the result is empty when the file has no URL or the library has no
// file node at the sidecar's path.
Node<FileNodeData> LibraryFolderFiles::getXMPSidecar(Node<FileNodeData> file, bool)
{
    URLNode url = file.tryGetURL();
    if (!url)
        return {};
    std::filesystem::path sidecar = GlobalCache::sidecarPathOf(url.toNativePath());
    return as<FileNodeData>(m_storage.library().getNodeByURL(urlNode(sidecar)));
}

Node<FileNodeData> LibraryFolderFiles::createFile(EventOrShoeBoxFolder container, const std::string& relativePath,
                                                  const FileWriter& writer)
{
    return container.visit([&](auto node) { return m_storage.createFile(node, relativePath, writer); });
}

void LibraryFolderFiles::checkForChanges(const std::vector<Node<FileNodeData>>& files)
{
    m_storage.checkForChanges(files);
}

void LibraryFolderFiles::deleteFiles(const std::vector<Node<FileNodeData>>& files, ExportFileDeletion,
                                     const std::vector<FixedBytes<16>>& checksums)
{
    // The checksums are compared before anything is moved, so one mismatch leaves the whole batch
    // in place.
    for (std::size_t i = 0; i < files.size() && i < checksums.size(); ++i) {
        URLNode url = files[i].tryGetURL();
        if (!url || calculateWeakChecksum(url.url()) != checksums[i])
            throw std::runtime_error("File changed since it was exported: " + (url ? url.toString() : std::string()));
    }
    m_storage.moveToLibraryTrash(files);
}

namespace {
std::unique_ptr<GlobalCacheMetadataFiles> globalFilesOf(GlobalCache* cache)
{
    return cache ? std::make_unique<GlobalCacheMetadataFiles>(*cache) : nullptr;
}
} // namespace

// m_access is given pointers to m_files and m_globalFiles, so both must stay declared before it in
// the class; members are built in that order and destroyed in reverse.
LocalLibraryExportContext::LocalLibraryExportContext(BramoLibraryStorageFolder& storage, FileRelationSources& sources,
                                                     GlobalCache* globalCache)
    : m_storage(storage),
      m_sources(sources),
      m_globalCache(globalCache),
      m_files(storage),
      m_globalFiles(globalFilesOf(globalCache)),
      m_access(m_globalFiles.get(), &m_files)
{
}

Metadata LocalLibraryExportContext::loadMetadataWithSidecar(Node<FileNodeData> file)
{
    // The runtime ID carries the index of the library it belongs to, which decides the source.
    if (file.runtimeID().library() == m_storage.library().index())
        return m_sources.loadMetadataWithSidecar(file);
    if (!m_globalCache)
        throw std::runtime_error("No metadata source for a file outside the library");
    return m_globalCache->loadMetadataWithSidecar(file.url());
}

FixedBytes<16> LocalLibraryExportContext::getWeakChecksum(URLNode url)
{
    // A URL the library knows is answered from its node alone. A node that is not a file gives
    // zero without asking the global cache.
    if (RuntimeNodeID node = m_storage.library().getNodeByURL(url)) {
        if (auto file = as<FileNodeData>(node))
            return file.weakChecksum();
        return {};
    }
    if (!m_globalCache)
        return {};
    try {
        return m_globalCache->loadExtendedMetadata(url).weakChecksum;
    } catch (const std::exception&) {
        return {};
    }
}

URLNode LocalLibraryExportContext::writeNewFile(URLNode target, const FileWriter& writer)
{
    std::error_code ignored;
    // An existing target is refused instead of overwritten. An error while testing for it counts
    // as "does not exist" and is left for the write to meet.
    if (std::filesystem::exists(target.toNativePath(), ignored))
        throw std::runtime_error("File already exists: " + target.toString());
    m_access.writeFile(target, writer);
    return target;
}

ImageData LocalLibraryExportContext::loadImage(Node<FileNodeData> file, Vector2i size)
{
    return m_storage.imageCache().load(m_storage.library().getNodeID(file.runtimeID()).id, getReadURLNode(file), size);
}

} // namespace quillo::registry
