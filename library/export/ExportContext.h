#pragma once
// What an export reaches of the library: metadata access, cached metadata
// and weak checksums, the written file's name, and decoded source images.
#include <vector>

#include "cache/metadataio/MetadataAccess.h"
#include "filesystem/io/FileReplacement.h"
#include "filesystem/metadata/Metadata.h"
#include "library/export/ExportRecords.h"

namespace quillo {

class Library;
struct ImageData;

class ExportContext : public MetadataAccess {
public:
    virtual Metadata loadMetadataWithSidecar(Node<FileNodeData> file) = 0;
    // The recorded weak checksum of the file at the URL; all zero when none
    // is known. Never throws.
    virtual FixedBytes<16> getWeakChecksum(URLNode url) = 0;
    // As writeFile, never replacing an existing file; answers the URL of the
    // file actually written (a library folder may pick a free name).
    virtual URLNode writeNewFile(URLNode target, const FileWriter& writer) = 0;
    // The file's image decoded at the size (in its stored orientation), in
    // the working colour form; a null image when it cannot be decoded.
    virtual ImageData loadImage(Node<FileNodeData> file, Vector2i size) = 0;
};

enum class ExportFileDeletion { permanent, libraryTrash };

// The storage of the library the collection belongs to.
class ExportFileStorage {
public:
    virtual ~ExportFileStorage() = default;
    virtual Library& library() = 0;
    // Fails when a file's weak checksum differs from the one given.
    virtual void deleteFiles(const std::vector<Node<FileNodeData>>& files, ExportFileDeletion mode,
                             const std::vector<FixedBytes<16>>& checksums) = 0;
};

} // namespace quillo
