#pragma once
// What an export refresh of a loaded library reaches: its folder storage
// for files inside the library, the global cache for files outside it, and
// the library's image cache for metadata.
#include <memory>
#include "library/export/ExportContext.h"
#include "library/metadata/GlobalCacheMetadataFiles.h"
#include "library/metadata/LibraryFileStorage.h"
#include "library/metadata/LibraryMetadataAccess.h"

namespace quillo {
class BramoLibraryStorageFolder;
class GlobalCache;
class FileRelationSources;
}

namespace quillo::registry {

// The folder storage as the metadata access and the export refresh use it.
class LibraryFolderFiles final : public LibraryFileStorage, public ExportFileStorage {
public:
    explicit LibraryFolderFiles(BramoLibraryStorageFolder& storage) : m_storage(storage) {}
    Library& library() override;
    // The sibling "<name>.xmp" known to the library; none is made.
    Node<FileNodeData> getXMPSidecar(Node<FileNodeData> file, bool create) override;
    Node<FileNodeData> createFile(EventOrShoeBoxFolder container, const std::string& relativePath,
                                  const FileWriter& writer) override;
    void checkForChanges(const std::vector<Node<FileNodeData>>& files) override;
    // Both modes go through the library trash; a file whose weak checksum
    // differs from the one given is refused.
    void deleteFiles(const std::vector<Node<FileNodeData>>& files, ExportFileDeletion mode,
                     const std::vector<FixedBytes<16>>& checksums) override;

private:
    BramoLibraryStorageFolder& m_storage;
};

class LocalLibraryExportContext final : public ExportContext {
public:
    LocalLibraryExportContext(BramoLibraryStorageFolder& storage, FileRelationSources& sources,
                              GlobalCache* globalCache);

    URLNode getXMPSidecar(URLNode file, bool create) override { return m_access.getXMPSidecar(file, create); }
    void writeFile(URLNode url, const std::function<void(FileStream&)>& write) override
    {
        m_access.writeFile(url, write);
    }
    void checkForChanges(URLNode url) override { m_access.checkForChanges(url); }
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file) override;
    FixedBytes<16> getWeakChecksum(URLNode url) override;
    URLNode writeNewFile(URLNode target, const FileWriter& writer) override;
    // Through the storage's image cache.
    ImageData loadImage(Node<FileNodeData> file, Vector2i size) override;

    LibraryFolderFiles& files() { return m_files; }

private:
    BramoLibraryStorageFolder& m_storage;
    FileRelationSources& m_sources;
    GlobalCache* m_globalCache;
    LibraryFolderFiles m_files;
    std::unique_ptr<GlobalCacheMetadataFiles> m_globalFiles;
    LibraryMetadataAccess m_access;
};

} // namespace quillo::registry
