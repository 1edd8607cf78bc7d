#pragma once
// The operations of a library's folder storage that metadata access uses:
// the library, a file's XMP sidecar, new files in a container, and change
// notices. The folder storage implements it.
#include <string>
#include <vector>

#include "filesystem/io/FileReplacement.h"
#include "library/metadata/GlobalMetadataFiles.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

class Library;

class LibraryFileStorage {
public:
    virtual ~LibraryFileStorage() = default;

    virtual Library& library() = 0;
    // The file's XMP sidecar (made when asked and missing), or null.
    virtual Node<FileNodeData> getXMPSidecar(Node<FileNodeData> file, bool create) = 0;
    // Creates the file at the encoded relative path inside the container,
    // filled by the writer; the new file joins the container.
    virtual Node<FileNodeData> createFile(EventOrShoeBoxFolder container, const std::string& relativePath,
                                          const FileWriter& writer) = 0;
    virtual void checkForChanges(const std::vector<Node<FileNodeData>>& files) = 0;
};

} // namespace quillo
