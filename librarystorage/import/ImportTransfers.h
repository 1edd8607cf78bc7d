#pragma once
// The storage's side of an import: new file nodes for the records of one
// container, made in one step as files still being imported, and one
// deferred transfer per node that copies or moves the source into the
// library folder. Nothing existing is replaced; a source is removed only
// once its library copy is placed, synced and checksummed. Copies whose
// source stays, and renames, are synced together when the last pending
// transfer ends.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/runtime/TaskMutex.h"
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "librarystorage/import/ImportJournal.h"
#include "librarystorage/import/ImportTypes.h"
#include "librarystorage/import/LazyFileOperation.h"

namespace quillo {

class DuplicateDetector;
class ImageCache;

class ImportTransfers {
public:
    // Without a duplicate index no file counts as a duplicate; without an
    // image cache the duplicates' modification times are not compared.
    explicit ImportTransfers(Library& library, DuplicateDetector* duplicates = nullptr, ImageCache* imageCache = nullptr)
        : m_library(library), m_duplicates(duplicates), m_imageCache(imageCache)
    {
    }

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

    // Records what the transfers are about to place in the library folder
    // in its import journal (see ImportJournal.h); without one, or for a
    // folder that is not local, nothing is recorded. `catalogSaved` tells whether the catalog on disk holds every
    // change; the journal is started afresh when it does and no import is
    // under way.
    void keepJournal(URLNode libraryFolder, std::function<bool()> catalogSaved);
    // The catalog on disk holds every change: the journal goes unless an
    // import is under way.
    void catalogSaved();

    bool isBeingImported(URLNode source) const { return m_filesInImport.contains(source); }
    // A file deleted while being imported: its transfer then ends with a warning.
    void forgetImport(URLNode source) { m_filesInImport.erase(source); }
    // Syncs the files the transfers placed without syncing, and their folders.
    void flush();

private:
    template <class T>
    std::vector<LazyFileOperation> doImportFiles(
        Node<T> container, std::span<const ImportedFileInfo> files, FileImportFlags flags, const char* kind);
    // A free name for `wanted` that no node, file or name chosen earlier in this call holds.
    URLNode freeTarget(URLLock& lock, URLNode wanted, const std::unordered_set<URLNode>& chosen, bool& extended);
    // The next free name when the transfer finds `taken` occupied by other bytes.
    URLNode nextFreeTarget(URLNode taken, Node<FileNodeData> file);
    // A free numbered name beside `taken`, under a lock covering its folder.
    URLNode freeNameLocked(URLLock& lock, URLNode taken, Node<FileNodeData> file);
    void transferFile(Node<FileNodeData> file, URLNode source);
    // Moves the bytes after the node when organising moved it meanwhile.
    void followNode(Node<FileNodeData> file, URLNode current);
    // Whether a visible duplicate already holds a file with the source's modification time.
    bool sameTimeDuplicate(const ImportedFileInfo& info, const WeakChecksum& weak, bool jitCache);
    // The journal's lines, synced before anything of them is placed.
    void recordPlans(const std::vector<PlannedImport>& plans);
    void recordMove(Node<FileNodeData> file, URLNode target);
    // The place below the library folder; nullopt outside it.
    std::optional<URLPath> journalPath(URLNode url) const;

    Library& m_library;
    DuplicateDetector* m_duplicates = nullptr;
    ImageCache* m_imageCache = nullptr;
    std::unordered_map<URLNode, Node<FileNodeData>> m_filesInImport;
    // Files placed without a sync since the last flush.
    std::vector<std::filesystem::path> m_unsynced;
    std::optional<ImportJournal> m_journal;
    URLNode m_libraryFolder;
    std::function<bool()> m_catalogSaved;
    TaskMutex m_journalWrites;
    // Batches recorded in the journal whose nodes are not registered yet.
    int m_batchesPlanned = 0;
    // False once this object removed the journal and wrote nothing since.
    bool m_journalMayExist = true;
};

} // namespace quillo
