#pragma once
// One library kept as a folder tree: the library catalog file in the library
// folder, one catalog file in each event and shoe-box folder. Loads the
// catalog into a new node store, tracks which catalog files a change makes
// dirty and writes them back, each through a temporary sibling.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/storage/FileStream.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/serialize/SerializedNode.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/storage/BramoLibraryStorageBase.h"
#include "librarystorage/storage/Deduplication.h"
#include "librarystorage/storage/FileDeletionMode.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo {

class ImageCache;
struct Metadata;

class LibraryFormatException : public std::runtime_error {
public:
    explicit LibraryFormatException(const std::string& message)
        : std::runtime_error("Malformed library catalog: " + message)
    {}
};

class LibraryUpgradeDeniedException : public std::runtime_error {
public:
    LibraryUpgradeDeniedException() : std::runtime_error("Library upgrade denied.") {}
};

// Only `normal` watches the library folder.
enum class FolderStorageOrganizeMode : std::int32_t { noAutoOrganize = 0, noScan = 1, normal = 2 };

class BramoLibraryStorageFolder : public BramoLibraryStorageBase {
public:
    enum class OrganizeStep : std::int32_t {
        shoebox = 0,
        events = 1,
        eventFiles = 2,
        storeLibrary = 3,
        storeEvents = 4,
        storeShoeBoxFolders = 5,
    };
    struct OrganizeProgress {
        OrganizeStep step = OrganizeStep::shoebox;
        std::uint64_t amountDone = 0;
        std::uint64_t amountTotal = 0;
    };
    // Returns false to cancel.
    using OrganizeProgressCallback = std::function<bool(const OrganizeProgress&)>;

    // Nothing is read. The image cache is the library's; without one the
    // operations that need it (weak checksums, organising files) throw.
    explicit BramoLibraryStorageFolder(URLNode basePath, std::shared_ptr<ImageCache> imageCache = {});
    ~BramoLibraryStorageFolder() override;

    // Reads the library catalog file into a new node store and attaches it.
    // confirmUpgrade is asked once before an older catalog is upgraded. The
    // text is read and parsed on a worker thread; other tasks get turns while
    // the graph is planned and while references to orphans are removed.
    // `readRecords`, when given, is handed the records read from the file
    // before the graph is built from them; they do not change, and the last
    // holder frees them (the load lets go of its share on a worker).
    using CatalogRecords = std::shared_ptr<const std::vector<SerializedNode>>;
    Library& load(const std::function<bool()>& confirmUpgrade = {},
                  const std::function<void(CatalogRecords)>& readRecords = {});
    // Attaches a prepared store and marks the catalog dirty.
    void assignLibrary(std::unique_ptr<Library> library);

    void dispose(bool noSave) override;
    void save() override;
    // Saves once a running organize pass, which moves folders and writes
    // catalog files itself, has ended.
    void saveBetweenPasses();

    // The writing passes; false when the progress callback cancelled.
    bool storeLibrary();
    bool storeEvents();
    bool storeShoeBoxFolders();
    // One container's catalog file. An event lying in a library folder is
    // refused: "Attempt to write event file in library folder: " + URL.
    // The forms with a lock run under the caller's write lock on the folder.
    // True when the file was written.
    bool storeEventFile(Node<EventNodeData> event);
    bool storeEventFile(Node<EventNodeData> event, URLLock& lock);
    bool storeShoeBoxFolderFile(Node<ShoeBoxFolderNodeData> folder);
    bool storeShoeBoxFolderFile(Node<ShoeBoxFolderNodeData> folder, URLLock& lock);
    // Writes one catalog file; a failure is logged and gives false. In a
    // folder the caller has just made, and holds locked, there are no
    // temporaries of earlier writes to remove.
    template <class T>
    bool storeNodeGraph(Node<T> top, URLNode file, URLLock& lock, bool folderJustMade = false);

    // Moves the files into the container on disk and in the catalog; each
    // keeps its path below its old container under its plain name, or takes
    // the next free one. A file that cannot be moved goes back to its old
    // container; one exception at the end names every such file ("path: message").
    void moveTo(const std::vector<Node<FileNodeData>>& files, Node<EventNodeData> destination);
    void moveTo(const std::vector<Node<FileNodeData>>& files, Node<ShoeBoxFolderNodeData> destination);

    // File operations. Sub-paths are encoded paths relative to the file's
    // container; absolute ones and empty, "." or ".." segments (also encoded)
    // are refused before the disk is touched. A taken name gets the next
    // free "stem (n).ext"; nothing existing is ever replaced.
    void rename(Node<FileNodeData> file, std::string_view targetSubPath);
    Node<FileNodeData> duplicate(Node<FileNodeData> file, std::string_view targetSubPath);
    Node<FileNodeData> duplicate(URLLock& lock, Node<FileNodeData> file, std::string_view targetSubPath);
    // The writer fills a hidden temporary file; its checksums are taken and
    // it arrives at its free name in one move.
    using FileContentWriter = std::function<void(FileStream& stream)>;
    Node<FileNodeData> createFile(
        Node<EventNodeData> destination, std::string_view subPath, const FileContentWriter& writer);
    Node<FileNodeData> createFile(
        Node<ShoeBoxFolderNodeData> destination, std::string_view subPath, const FileContentWriter& writer);
    Node<FileNodeData> createFile(
        URLLock& lock, Node<EventNodeData> destination, std::string_view subPath, const FileContentWriter& writer);
    Node<FileNodeData> createFile(URLLock& lock, Node<ShoeBoxFolderNodeData> destination, std::string_view subPath,
        const FileContentWriter& writer);

    // Moves the files into the library trash (".trash", each under its NodeID
    // and extension); a file is flagged hidden and in the trash only once its
    // bytes are there. A failure ends the call; earlier files stay trashed.
    void moveToLibraryTrash(const std::vector<Node<FileNodeData>>& files);
    // Brings trashed files back to their folders under their plain names (a
    // free numbered one when taken). A file whose bytes cannot be moved back
    // stays in the trash; all such failures are reported in one exception,
    // one line "path: message" each.
    void restoreFiles(const std::vector<Node<FileNodeData>>& files);

    // The library features the storage calls; none until the library has them.
    void libraryFeatures(LibraryFeatures* features) { m_features = features; }
    // Marks the files to be checked for changes and recomputes the file
    // relations of their containers. Never throws.
    void checkForChanges(const std::vector<Node<FileNodeData>>& files);

    // Events. A new event's folder lies at its pattern place (or the next free
    // numbered name) and gets its catalog file.
    Node<EventNodeData> createEvent(std::string_view caption);
    // Into the library trash: its files go to ".trash", its catalog file and
    // emptied folders go, entries of others stay; the event stays hidden in
    // the trash without a folder. An event without files leaves the catalog.
    void deleteEventToLibraryTrash(Node<EventNodeData> event);
    // Deletes the event in the mode: into the library trash as above; into
    // the user's trash or for good its folder goes as far as it belongs to
    // the event and its files leave the catalog, the event too unless files
    // of it are in the library trash. An event without folder is deleted
    // for good. A caller's lock must hold the event's folder for writing.
    void deleteEvent(Node<EventNodeData> event, FileDeletionMode mode);
    void deleteEvent(URLLock& eventLock, Node<EventNodeData> event, FileDeletionMode mode);
    // Places the event again by the pattern and, when asked, its files too.
    void restoreEvent(Node<EventNodeData> event, bool restoreFiles);
    // After another device deleted the container or put it into the trash:
    // when the catalog file in its former folder names it, removes what of
    // that folder tree belongs to it (catalog files, its files, hidden
    // entries); folders holding anything else stay.
    void clearDeletedEventFolder(Node<EventNodeData> event, URLNode folder);
    void clearDeletedShoeBoxFolder(Node<ShoeBoxFolderNodeData> shoeBoxFolder, URLNode folder);

    // While one lives, catalog changes mark files dirty but ask for no
    // reorganisation: for changes that move no file (a new instance), whose
    // maker saves the catalog itself.
    class ChangesWithoutReorganizing {
    public:
        explicit ChangesWithoutReorganizing(BramoLibraryStorageFolder& storage) : m_storage(storage)
        {
            ++m_storage.m_quietChanges;
        }
        ~ChangesWithoutReorganizing() { --m_storage.m_quietChanges; }
        ChangesWithoutReorganizing(const ChangesWithoutReorganizing&) = delete;
        ChangesWithoutReorganizing& operator=(const ChangesWithoutReorganizing&) = delete;

    private:
        BramoLibraryStorageFolder& m_storage;
    };

    void setOrganizeMode(FolderStorageOrganizeMode mode);
    FolderStorageOrganizeMode organizeMode() const { return m_organizeMode; }
    URLNode basePath() const { return m_basePath; }
    Signal<>& reorganizeSignal() { return m_reorganizeSignal; }
    void organizeProgressCallback(OrganizeProgressCallback callback)
    {
        m_organizeProgressCallback = std::move(callback);
    }

    // Runs an organize pass now and waits for it.
    void organize(bool markDirty);
    // Takes for an event or shoe-box folder whose folder is gone the folder
    // of its own at the place the organiser gives it (a move cut short
    // before the catalog was written); the number taken.
    std::size_t adoptMovedFolders();
    // Gives an event or shoe-box folder that has no folder here one at the
    // place the organiser gives it, as it does for a container this device
    // stores: its own folder there when that folder's catalog file names it
    // and this library, else a new folder with its catalog file. For bytes
    // this device holds of a container it does not store. True when it has
    // a folder now; false for one in the trash, a referenced one and a
    // shoe-box folder without a path of the layout.
    bool placeContainerFolder(Node<EventNodeData> event);
    bool placeContainerFolder(Node<ShoeBoxFolderNodeData> folder);
    // For every event and shoe-box folder that has no folder here, takes its
    // own folder at the place the organiser gives it, when its catalog file
    // names it and this library; no folder is made. The number taken.
    std::size_t adoptUnplacedFolders();
    void startOrganizeTask();
    void shutdown();

    // The library catalog must be written.
    bool dirty() const { return m_dirty; }
    // False when the last save left a catalog file unwritten.
    bool lastSaveSucceeded() const { return !m_saveFailed; }

    // Imports (BramoLibraryStorageFolderImport.cpp): the new file nodes at
    // once, one deferred transfer of their bytes per record, in input order.
    std::vector<LazyFileOperation> importFiles(
        Node<EventNodeData> destination, std::span<const ImportedFileInfo> files, FileImportFlags flags);
    std::vector<LazyFileOperation> importFiles(
        Node<ShoeBoxFolderNodeData> destination, std::span<const ImportedFileInfo> files, FileImportFlags flags);
    // Each file into the shoe-box folder its own metadata calls for.
    std::vector<LazyFileOperation> importFiles(
        Node<ShoeBoxNodeData> destination, std::span<const ImportedFileInfo> files, FileImportFlags flags);
    // Throws FileAlreadyImportedException while the file's transfer is registered.
    void retryImportTransfer(Node<FileNodeData> file);
    // Called when a file being imported is deleted: its transfer then ends with a warning.
    void forgetImport(URLNode source);
    // A visible file with this weak checksum is present or jit-cached.
    bool hasWeakDuplicate(const WeakChecksum& checksum);
    ImportTransfers& importTransfers();

    // ---- deleting files, reading them, organising one file ----

    // Deletes the files into the library trash (as moveToLibraryTrash), the
    // user's trash or for good. checksums holds the weak checksum the caller
    // saw for each file (all zero: not compared); a file whose content
    // changed meanwhile is kept ("File has changed on disk. Retry
    // deletion."). Outside the library trash each file fails on its own and
    // one exception at the end names them; deleted files leave the catalog.
    // With a caller's lock every file is handled under it.
    void deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
        const std::vector<FixedBytes<16>>& checksums);
    void deleteFiles(URLLock& lock, const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
        const std::vector<FixedBytes<16>>& checksums);
    // Takes deleted files out of their containers and every other place of the catalog.
    void handleDeletedFiles(const std::vector<Node<FileNodeData>>& files);

    // A stream over the whole content of a file with this strong checksum;
    // a symbolic link is never served. onlyExisting asks a remote read URL
    // for what it holds already.
    FileStream loadFileData(const FixedBytes<28>& hash, bool onlyExisting);
    // The weak checksum of the file's content, stored into the node when it
    // differs; all zero for a file without read URL.
    FixedBytes<16> determineWeakChecksum(Node<FileNodeData> file);

    // Brings one file of the catalog up to date with its file on disk:
    // trashed files gone everywhere leave, due checksums are recomputed, a
    // file marked removeIfDuplicate loses to an equal one, an absolute path
    // inside its container becomes relative. True when the catalog changed.
    bool organizeImage(Node<FileNodeData> file);
    // Gives each freed plain name back to the oldest file numbered because of it.
    void reclaimPlainNames(const FilenameBases& bases);

    // The shoe-box folder the pattern gives for the capture date, found by
    // its pattern path or made (at a free name when the place is taken);
    // with enforceAvailability it has a folder on disk. A new or newly
    // placed folder's catalog file is written at once.
    Node<ShoeBoxFolderNodeData> getShoeBoxTargetFolder(const Metadata& metadata, bool enforceAvailability);

    // ---- adopting files that lie in a container folder ----

    struct AdoptedFileInfo {
        std::string subPath; // encoded, below the container's folder; empty: skipped
        LocalFileFlagSet localFlags;
        FileFlagSet flags;
        FixedBytes<28> checksum{}; // all zero: absent
        FixedBytes<16> weakChecksum{};
    };
    // Makes a file node of the container for each record, in order; a null
    // node for a skipped record, a path named twice, one that is not valid
    // UTF-8 or one the catalog has already. A record whose file is not on
    // disk is marked missing (also in the caller's record). Missing
    // checksums are marked to be computed. Raises filesAddedSignal once
    // when anything was adopted. Paths leaving the folder are refused.
    std::vector<Node<FileNodeData>> adoptFiles(Node<EventNodeData> container, std::vector<AdoptedFileInfo>& files);
    std::vector<Node<FileNodeData>> adoptFiles(
        Node<ShoeBoxFolderNodeData> container, std::vector<AdoptedFileInfo>& files);

    // ---- scanned folders and dissolving events ----

    // The deepest event or shoe-box folder whose folder is n or holds it; null when none.
    RuntimeNodeID findContainingNode(URLNode n);
    // An event at an existing folder; no folder is made.
    Node<EventNodeData> createEvent(std::string_view caption, URLNode destinationFolder);
    // An event for files of one scanned shoe-box folder: the folder holding
    // all of them when nothing else lies below it, else a new folder named
    // after the caption beside them (the files stay). Any other selection
    // gives a plain new event.
    Node<EventNodeData> createEvent(std::string_view caption, const std::vector<Node<FileNodeData>>& selection);
    // A folder of a scanned tree (outside the library folder) becomes a
    // referenced event holding the files below it.
    Node<EventNodeData> convertScannedFolderToEvent(URLNode directory, std::string_view caption);
    // Gives a referenced event's files back to the container around its
    // folder (a new scanned shoe-box folder there when none) and deletes it.
    void dissolveScannedFolderEvent(Node<EventNodeData> event);
    // Merges a shoe-box folder into the scanned one around it; the emptied node stays.
    void dissolveNestedScannedFolder(Node<ShoeBoxFolderNodeData> folder, Node<ShoeBoxFolderNodeData> owner);
    // The event's files go to the shoe box (media files to their capture
    // date's folder with their families, the rest after them), then the
    // event is deleted. A referenced event goes back to its scanned tree.
    void dissolveEvent(Node<EventNodeData> event);

private:
    void doAssignLibrary(std::unique_ptr<Library> library);
    void onChange(const GenericNodeChange& change);
    void organizePass();
    bool progress(OrganizeStep step, std::uint64_t done = 0, std::uint64_t total = 0);
    // The organising steps; false when cancelled.
    bool organizeShoebox(bool& changed);
    bool organizeEvents(bool& changed);
    void organizeEvent(Node<EventNodeData> event, bool& changed);
    // Writes the catalog file of an event whose folder was just made, with
    // the event no longer missing.
    void writeNewEventFolderFile(Node<EventNodeData> event, URLLock& lock);
    // A change of such an event, or of one of its files, marks it for writing again.
    void markFreshEventFileChanged(const GenericNodeChange& change);
    bool organizeEventImages(bool& changed);
    void removeEmptyShoeBoxFolder(Node<ShoeBoxFolderNodeData> folder);
    void clearDeletedContainerFolder(RuntimeNodeID container, URLNode folder);
    template <class T>
    void doMoveTo(const std::vector<Node<FileNodeData>>& files, Node<T> destination);
    template <class T>
    Node<FileNodeData> doCreateFile(
        URLLock& lock, Node<T> destination, std::string_view subPath, const FileContentWriter& writer);
    // A folder just made holds no library file, no temporaries and no legacy file.
    bool writeEventFile(Node<EventNodeData> event, URLLock* lock, bool folderJustMade = false);
    bool writeShoeBoxFolderFile(Node<ShoeBoxFolderNodeData> folder, URLLock* lock);
    void deleteIntoLibraryTrash(URLLock& callerLock, const std::vector<Node<FileNodeData>>& files);
    void removeDuplicatesOf(Node<FileNodeData> file, bool& removedItself);
    void moveEventFilesToShoeBox(Node<EventNodeData> event);
    // The file's metadata with its sidecar's on top; empty for a symbolic
    // link, whose target is never read.
    Metadata metadataUnlessLink(Node<FileNodeData> file);
    template <class T>
    std::vector<Node<FileNodeData>> doAdoptFiles(Node<T> container, std::vector<AdoptedFileInfo>& files);

    URLNode m_basePath;
    Task m_organizeTask;
    bool m_dirty = false;
    // A catalog file of the running pass could not be written.
    bool m_writeFailed = false;
    bool m_saveFailed = false;
    int m_quietChanges = 0;
    // Events whose catalog file the running pass wrote when it made their folder.
    std::unordered_set<std::uint64_t> m_freshEventFiles;
    OrganizeProgressCallback m_organizeProgressCallback;
    ConnectionContainer m_connections;
    FolderStorageOrganizeMode m_organizeMode = FolderStorageOrganizeMode::noAutoOrganize;
    bool m_shutdown = false;
    bool m_noSave = false;
    Signal<> m_reorganizeSignal;
    LibraryFeatures* m_features = nullptr;
    std::unique_ptr<ImportTransfers> m_imports;
};

} // namespace quillo
