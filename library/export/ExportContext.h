#pragma once
// What an export reaches of the library: metadata access, cached metadata
// and weak checksums, the written file's name, and image rendering. The
// rendering decodes the source at the planned size and encodes it as the
// plan says (it lives with the image code, outside the node layer).
#include <vector>

#include "cache/metadataio/MetadataAccess.h"
#include "filesystem/io/FileReplacement.h"
#include "filesystem/metadata/Metadata.h"
#include "library/export/ExportRecords.h"

namespace quillo {

class Library;

class ExportContext : public MetadataAccess {
public:
    virtual Metadata loadMetadataWithSidecar(Node<FileNodeData> file) = 0;
    // The recorded weak checksum of the file at the URL; all zero when none
    // is known. Never throws.
    virtual FixedBytes<16> getWeakChecksum(URLNode url) = 0;
    // As writeFile, never replacing an existing file; answers the URL of the
    // file actually written (a library folder may pick a free name).
    virtual URLNode writeNewFile(URLNode target, const FileWriter& writer) = 0;
    // Decodes the source at the plan's size and encodes it with the plan's
    // format, settings, reorientation and XMP packet. Throws on failure.
    virtual void renderImage(const ExportedFileInformation& plan, FileStream& output) = 0;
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
