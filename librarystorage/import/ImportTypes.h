#pragma once
// Records handed from the importer to the library storage.
#include <stdexcept>
#include <string>

#include "base/url/URLPath.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/metadata/Metadata.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"

namespace quillo {

struct FileImportFlags {
    bool keepImportSource = false; // copy, and recognise files imported before
    bool allowDuplicates = false;  // import even when the library has the file
    bool jitCache = false;         // the file stays at its source
};

struct ImportedFileInfo {
    URLNode sourceURL;
    URLPath subFolder;               // below the target container; may be empty
    StrongChecksum checksum{};       // all zero: not known
    WeakChecksum weakChecksum{};     // all zero: not known
    Metadata metadata{};             // empty: not known
};

class FileAlreadyImportedException : public std::runtime_error {
public:
    explicit FileAlreadyImportedException(Node<FileNodeData> file)
        : std::runtime_error("File is already being imported"), m_file(file)
    {
    }
    Node<FileNodeData> file() const { return m_file; }

private:
    Node<FileNodeData> m_file;
};

} // namespace quillo
