/*
 * Binds a loaded library's storage and caches to the callbacks that change regulation calls. The
 * constructor wires up the helper objects, and services() then builds a set of lambdas that
 * forward to them. Callbacks that need the global cache or the features are set only when those
 * exist.
 */
#include "librarystorage/changes/FolderRegulation.h"

#include "cache/imagecache/ImageCache.h"
#include "librarystorage/changes/VariantCheck.h"
#include "librarystorage/changes/VariantCleanUp.h"
#include "cache/globalcache/GlobalCache.h"
#include "librarystorage/import/ImportFiles.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo {

FolderRegulation::FolderRegulation(BramoLibraryStorageFolder& storage, ImageCache& imageCache,
                                   GlobalCache* globalCache, ImportTransfers& transfers, LibraryFeatures* features)
    : m_storage(storage),
      m_imageCache(imageCache),
      m_globalCache(globalCache),
      m_transfers(transfers),
      m_features(features),
      m_fileStates(imageCache),
      m_resolution(storage, &imageCache, features),
      m_variants(storage, imageCache, features)
{
}

// The lambdas capture this and the services point at m_resolution, so the returned object must not
// outlive this FolderRegulation.
RegulatorServices FolderRegulation::services()
{
    RegulatorServices services;
    services.storage = &m_resolution;
    services.features = m_features;
    if (m_globalCache) {
        services.importRootFile = [this](URLNode file) {
            ImportDestination destination{m_storage.library(), m_storage.basePath(), m_imageCache, m_transfers,
                                          m_features};
            return importRootMediaFile(destination, *m_globalCache, file);
        };
    }
    // The metadata is loaded anew under the adopted file's own node ID, from the place where the
    // file was found.
    services.fileAdopted = [this](Node<FileNodeData> file, URLNode url) {
        m_imageCache.reloadMetadata(m_storage.library().getNodeID(file.runtimeID()).id, url);
    };
    services.expectedShoeBoxFolder = [this](URLNode file,
                                            Node<FileNodeData> catalogued) -> Node<ShoeBoxFolderNodeData> {
        Library& library = m_storage.library();
        // A catalogued file is looked up in the image cache first. The global cache is asked only
        // when that gives nothing, or when the file has no node yet.
        Metadata metadata = catalogued ? m_imageCache.getMetadata(library.getNodeID(catalogued.runtimeID()).id)
                                       : Metadata::createEmpty();
        if (metadata.empty() && m_globalCache)
            metadata = m_globalCache->loadMetadataWithSidecar(file);
        // Without metadata there is nothing to choose a folder by, so a null node is returned
        // instead of a folder for undated files.
        if (metadata.empty())
            return {};
        return m_storage.getShoeBoxTargetFolder(metadata, true);
    };
    if (m_features) {
        services.checkAddedFile = [this](Node<FileNodeData> file, const RegulatorServices::Replaced& replaced) {
            checkAddedFileForVariant(m_variants, file, replaced);
        };
        services.checkModifiedFile = [this](Node<FileNodeData> file, const RegulatorServices::Replaced& replaced) {
            checkModifiedFileForVariant(m_variants, file, replaced);
        };
    }
    services.cleanUpEditedFiles = [this] { cleanUpEditedFiles(m_variants); };
    return services;
}

} // namespace quillo
