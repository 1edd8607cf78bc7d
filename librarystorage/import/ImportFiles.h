#pragma once
// Importing files and folders into a library's shoe box: collected into
// groups, placed by their representative's capture date, in the catalog
// with their cached metadata at once, and only then copied or moved in,
// one file after another.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "librarybase/store/Library.h"
#include "librarystorage/import/CollectFiles.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo {

class GlobalCache;
class ImageCache;

enum class ImportStage { collectMetadata = 0, addToLibrary = 1, transferMetadata = 2, fileRelations = 3, transferFiles = 4 };

struct ImportProgress {
    ImportStage stage = ImportStage::collectMetadata;
    std::uint64_t fileCount = 0;
    std::uint64_t filesDone = 0;
};

// What a run needs of the target library.
struct ImportDestination {
    Library& library;
    URLNode libraryFolder;
    ImageCache& imageCache;
    ImportTransfers& transfers;
    LibraryFeatures* features = nullptr; // relations are left alone without
};

struct ImportCallbacks {
    std::function<void(const ImportProgress&)> progress;
    std::function<void(Node<ImportNodeData>)> ready; // the Import node, before any transfer
    // A file whose transfer failed, with the failure's message. The node
    // stays in the catalog, still importing, without its checksum.
    std::function<void(Node<FileNodeData>, const std::string&)> failed;
};

// Collects recursively (hidden items left out, groups without a
// representative dropped) and imports the groups. Returns the number of
// files, or 0 when the storage added none; files whose transfer failed are
// counted too, and told to the `failed` callback.
std::uint64_t importFiles(ImportDestination& destination, std::span<const URLNode> sources, URLNode baseDirectory,
                          FileImportFlags mode, GlobalCache& globalCache, Node<AutoImportNodeData> autoImport = {},
                          const ImportCallbacks& callbacks = {});
std::uint64_t importGroups(ImportDestination& destination, std::span<const FileGroup> groups, URLNode baseDirectory,
                           FileImportFlags mode, GlobalCache& globalCache, Node<AutoImportNodeData> autoImport = {},
                           const ImportCallbacks& callbacks = {});

// A media file that turned up at the library root, imported into the shoe
// box by the move of an import without flags; the new node, or null when
// the import made none. The change regulator announces it.
Node<FileNodeData> importRootMediaFile(ImportDestination& destination, GlobalCache& globalCache, URLNode file);

// Copies a source's cached metadata and thumbnails to the new file node;
// the global cache forgets the source unless it is kept.
void transferCacheData(GlobalCache& sourceCache, URLNode sourceFile, ImageCache& targetCache,
                       Node<FileNodeData> targetFile, FileImportFlags mode);

} // namespace quillo
