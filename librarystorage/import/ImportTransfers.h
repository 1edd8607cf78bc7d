#pragma once
// The storage's side of an import: new file nodes for the records of one
// container, made in one step as files still being imported, and one
// deferred transfer per node that copies or moves the source into the
// library folder. Nothing existing is replaced; a source is removed only
// once its library copy is placed, synced and checksummed.
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "librarystorage/import/ImportTypes.h"
#include "librarystorage/import/LazyFileOperation.h"

namespace quillo {

class ImportTransfers {
public:
    explicit ImportTransfers(Library& library) : m_library(library) {}

    // One entry per record, in order; an empty one for a record that made
    // no node (unchanged re-import, no weak checksum, source already being
    // imported). The shoe-box form raises the folder's lockCounter while it runs.
    std::vector<LazyFileOperation> importFiles(
        Node<EventNodeData> event, std::span<const ImportedFileInfo> files, FileImportFlags flags);
    std::vector<LazyFileOperation> importFiles(
        Node<ShoeBoxFolderNodeData> folder, std::span<const ImportedFileInfo> files, FileImportFlags flags);

    // Runs the transfer again for a node still holding its import source.
    // Throws FileAlreadyImportedException while its transfer is registered.
    void retryImportTransfer(Node<FileNodeData> file);
    void doImportTransfer(Node<FileNodeData> file);

    bool isBeingImported(URLNode source) const { return m_filesInImport.contains(source); }
    // A file deleted while being imported: its transfer then ends with a warning.
    void forgetImport(URLNode source) { m_filesInImport.erase(source); }

private:
    template <class T>
    std::vector<LazyFileOperation> doImportFiles(
        Node<T> container, std::span<const ImportedFileInfo> files, FileImportFlags flags, const char* kind);
    // A free name for `wanted` that no node, file or name chosen earlier in this call holds.
    URLNode freeTarget(URLLock& lock, URLNode wanted, const std::unordered_set<URLNode>& chosen, bool& extended);
    // The next free name when the transfer finds `taken` occupied by other bytes.
    URLNode nextFreeTarget(URLNode taken, Node<FileNodeData> file);
    void transferFile(Node<FileNodeData> file, URLNode source);

    Library& m_library;
    std::unordered_map<URLNode, Node<FileNodeData>> m_filesInImport;
};

} // namespace quillo
