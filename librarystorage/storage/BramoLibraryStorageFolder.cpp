/*
 * Loads a library catalog from its folder into a node store and writes it back file by file. The
 * load builds the graph in a store of its own, then attaches it and connects onChange. From there
 * a relevant change sets m_dirty and, for an event or shoe-box folder, the node's own flag; save
 * uses the first to decide whether to write and the second to choose the container files. A failed
 * write is recorded in m_writeFailed and leaves the catalog dirty. Organize passes run in
 * m_organizeTask, which is joined before another starts and before the last save.
 */
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

#include <malloc.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/io/FileReplacement.h"
#include "librarybase/deserialize/CatalogReader.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/serialize/sdlang/CatalogWriter.h"
#include "librarybase/serialize/sdlang/FileStreamOutputSink.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/RemoveOrphanedNodes.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

// Field changes that mark no catalog file dirty.
bool ignoredChange(const GenericNodeChange& c)
{
    using R = RootNodeData::Field;
    using S = ShoeBoxFolderNodeData::Field;
    using E = EventNodeData::Field;
    using F = FileNodeData::Field;
    // One listed field is enough to leave the change out. The runtimeFlags entries matter most:
    // onChange sets the dirty flag through that field, and if this counted as a change, marking a
    // node dirty would call for marking it again without end.
    return c.containsField<R::loadURL>() || c.containsField<R::fileFamilies>() || c.containsField<R::fileRelations>()
        || c.containsField<R::editedFiles>() || c.containsField<R::photoStreamWorkspaceSortingMode>()
        || c.containsField<R::photoStreamViewState>() || c.containsField<S::runtimeFlags>()
        || c.containsField<S::remoteInstances>() || c.containsField<S::lockCounter>()
        || c.containsField<E::runtimeFlags>() || c.containsField<E::remoteInstances>()
        || c.containsField<E::viewState>() || c.containsField<CollectionNodeData::Field::viewState>()
        || c.containsField<TaxonomyCollectionNodeData::Field::viewState>()
        || c.containsField<ExportCollectionNodeData::Field::viewState>() || c.containsField<F::family>()
        || c.containsField<F::weakChecksum>() || c.containsField<F::weakImageID>()
        || c.containsField<FileRelationNodeData::Field::relation>()
        || c.containsField<InstanceNodeData::Field::runtimeFlags>();
}

// The folder of a container, when it has one and it exists; a failure to look counts as absent.
URLNode existingFolder(URL url)
{
    try {
        if (url.empty())
            return {};
        const URLNode node = urlNode(url);
        return lookupDirectoryNode(node.url()) ? node : URLNode();
    } catch (const std::exception&) {
        return {};
    }
}

// The records of a catalog file, or the failure of its parse, kept to be
// raised where the load turns it into a format error.
struct ParsedCatalog {
    // Stays empty when failure is set, since it is assigned only after a parse that succeeded.
    std::vector<SerializedNode> records;
    std::exception_ptr failure;
};

// Reads the file as text and parses it into records; blocking.
ParsedCatalog parseCatalogFile(const std::filesystem::path& path, std::string_view filename)
{
    // Read outside the try block: a file that cannot be read raises its own error at once, and
    // only a failed parse is kept for later.
    const std::string text = readCatalogText(path);
    ParsedCatalog parsed;
    try {
        parsed.records = parseCatalogRecords(text, filename);
    } catch (...) {
        parsed.failure = std::current_exception();
    }
    return parsed;
}

// Lets go of the catalog's records on a worker, where they are freed unless
// another holder has them still; the load waits for it and gives their
// pages back, a failed load does not wait.
class CatalogRecordsRelease {
public:
    // Refers to the caller's pointer instead of holding a share, so that pointer must be declared
    // before this object and outlive it.
    explicit CatalogRecordsRelease(std::shared_ptr<std::vector<SerializedNode>>& records) : m_records(records) {}
    ~CatalogRecordsRelease()
    {
        // After now() the pointer is null and nothing is left to do. It is still set when an
        // exception ends the load earlier.
        if (m_records)
            freeOnWorker(std::move(m_records));
    }
    CatalogRecordsRelease(const CatalogRecordsRelease&) = delete;
    CatalogRecordsRelease& operator=(const CatalogRecordsRelease&) = delete;

    void now() const
    {
        runInWorker([this] {
            m_records.reset();
            // They were made in the worker's heap.
            ::malloc_trim(0);
        });
    }

private:
    std::shared_ptr<std::vector<SerializedNode>>& m_records;
};

// Best effort, called after the current file was written. A legacy file that does not exist is no
// error; a lookup that throws and a removal that returns false both end in the same warning, so
// neither makes the finished write count as failed.
void removeLegacyFile(URLNode folder, std::string_view name, std::string_view warning)
{
    try {
        const URLNode legacy = getChild(folder, name);
        if (StorageNode node = lookupStorageNode(legacy.url()); node && !node.remove())
            throw std::runtime_error("Could not delete " + legacy.toString());
    } catch (const std::exception& error) {
        logger.warn("{}: {}", warning, error.what());
    }
}

// Removes what crashed writes of catalog files left: the hidden temporaries
// of the library's, its events' and its shoe-box folders' catalog files.
void removeLeftCatalogTemporaries(Node<RootNodeData> root, URLNode base)
{
    std::vector<URLNode> inside{getChild(base, libraryFilename)};
    std::vector<URLNode> outside;
    // Sorts the catalog files by the lock they need. With the library in /lib, the file of an
    // event in /lib/trip goes to inside and is handled under the one lock on /lib; that of an
    // event in /scans/trip goes to outside and needs a lock on its own folder. A container without
    // a URL is skipped.
    const auto add = [&](URLNode folder, std::string_view name) {
        if (folder)
            (base.isAncestorOf(folder) ? inside : outside).push_back(getChild(folder, name));
    };
    root.events().get().forEach([&](Node<EventNodeData> event) { add(event.tryGetURL(), eventFilename); });
    if (root.shoeBox())
        root.shoeBox().folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { add(folder.tryGetURL(), shoeBoxFolderFilename); });
    {
        URLLock lock = writeLockURLNodes({base});
        removeCatalogTemporaries(lock, inside);
    }
    for (const URLNode& file : outside) {
        URLLock lock = writeLockURLNodes({file.parent()});
        removeCatalogTemporaries(lock, file);
    }
}

} // namespace

BramoLibraryStorageFolder::BramoLibraryStorageFolder(URLNode basePath, std::shared_ptr<ImageCache> imageCache)
    : BramoLibraryStorageBase(nullptr, std::move(imageCache)), m_basePath(basePath)
{}

BramoLibraryStorageFolder::~BramoLibraryStorageFolder() = default;

// Works on a local Library until the graph is complete. An exception before doAssignLibrary
// destroys it and leaves the storage without a library, so the load can be tried again.
Library& BramoLibraryStorageFolder::load(const std::function<bool()>& confirmUpgrade,
                                         const std::function<void(CatalogRecords)>& readRecords)
{
    // A catalog under a legacy name is accepted too. The next storeLibrary that writes puts it
    // under the current name.
    const URLNode file = existsAnyFile(m_basePath, libraryFilename, libraryLegacyFilenames);
    if (!file)
        throw std::runtime_error("Path contains no library file.");
    logger.info("Loading existing library catalog in {}", m_basePath.toString());
    QUILLO_ASSERT(!m_library, "A library is already attached to this storage.");

    auto library = std::make_unique<Library>();
    logger.debug("Read library file...");
    const std::filesystem::path path = file.toNativePath();
    const std::string filename = decodePercent(file.encodedName());
    // The text and its records need no node store: both are made on a worker thread.
    ParsedCatalog catalog = runInWorker([&] { return parseCatalogFile(path, filename); });
    auto records = std::make_shared<std::vector<SerializedNode>>(std::move(catalog.records));
    // A million records take long to free: a worker lets go of them however the load ends.
    const CatalogRecordsRelease releaseRecords(records);
    // After a failed parse nothing is handed out; the error is raised inside the try block below,
    // which gives it the type for a malformed catalog.
    if (readRecords && !catalog.failure)
        readRecords(records);

    logger.debug("Deserialize library structure...");
    // Nothing but this load reaches the new store until it is returned, so
    // the graph is built, and its URLs taken, giving other tasks a turn.
    AutoYielder yielder = autoYielder();
    const Library::PrivateYielderScope privateScope(*library, &yielder);
    // Remembers the answer, because onUpgrade may run more than once in a load. If it runs three
    // times, confirmUpgrade is asked the first time and its answer serves the other two. Without a
    // callback the upgrade is allowed.
    std::optional<bool> upgradeAllowed;
    bool upgraded = false;
    NodeGraphReadOptions options;
    options.onUpgrade = [&] {
        upgraded = true;
        if (!upgradeAllowed)
            upgradeAllowed = confirmUpgrade ? confirmUpgrade() : true;
        if (!*upgradeAllowed)
            throw LibraryUpgradeDeniedException();
    };
    options.yielder = &yielder;
    Node<RootNodeData> root;
    try {
        if (catalog.failure)
            std::rethrow_exception(catalog.failure);
        root = readNodeGraph<RootNodeData>(*records, *library, NodeGraphScope::local, options);
    } catch (const LibraryUpgradeDeniedException&) {
        // Has to be caught first: this is a runtime_error as well, and the next handler would
        // report a refused upgrade as a malformed catalog.
        throw;
    } catch (const std::exception& error) {
        // The original exception stays nested inside, so its type and details can still be
        // reached.
        std::throw_with_nested(LibraryFormatException(error.what()));
    }
    releaseRecords.now();
    if (!root)
        throw LibraryFormatException("Library catalog contains no root node!");

    logger.debug("Initialize root node...");
    library->initializeRootNode(root);
    // The rest of the storage can then count on a shoe box in a loaded library, even when the
    // catalog had none.
    if (!root.shoeBox())
        root.shoeBox(library->create(ShoeBoxNodeData{}, NodeID::generate()));

    removeOrphanedNodes(root, &yielder);
    // Connects the change signal, so what the load did to the store before this, such as adding a
    // shoe box or removing orphans, has not set m_dirty. An upgrade therefore sets it explicitly
    // below.
    doAssignLibrary(std::move(library));
    removeLeftCatalogTemporaries(root, m_basePath);
    if (upgraded)
        m_dirty = true;
    logger.debug("Library catalog loaded.");
    return *m_library;
}

void BramoLibraryStorageFolder::assignLibrary(std::unique_ptr<Library> library)
{
    // A prepared store need not have a catalog file yet, so the next save must not be skipped.
    m_dirty = true;
    doAssignLibrary(std::move(library));
}

void BramoLibraryStorageFolder::doAssignLibrary(std::unique_ptr<Library> library)
{
    QUILLO_ASSERT(!m_library, "A library is already attached to this storage.");
    m_library = std::move(library);
    if (!lookupDirectoryNode(m_basePath.url()))
        createDirectory(m_basePath.url(), false);
    // Set before the signal is connected, so that attaching a library is not itself seen as a
    // change.
    m_library->rootNode().loadURL(m_basePath);
    // The handler captures this; dispose clears m_connections so that no change reaches the
    // storage after it has ended.
    m_connections += m_library->gobalChangeSignal().connect([this](GenericNodeChange change) { onChange(change); });
}

void BramoLibraryStorageFolder::onChange(const GenericNodeChange& change)
{
    // Runs before the filter, so even a file field that is otherwise ignored, such as
    // weakChecksum, marks a freshly written event file for writing again.
    if (!m_freshEventFiles.empty())
        markFreshEventFileChanged(change);
    if (ignoredChange(change))
        return;
    const RuntimeNodeID node = change.node();
    // Setting the flag raises a change of its own, which ignoredChange drops through runtimeFlags.
    // Changes of other node types set only m_dirty.
    if (node.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
        Node<ShoeBoxFolderNodeData>(node).runtimeFlags().dirty(true);
    else if (node.type() == nodeTypeIndex<EventNodeData>)
        Node<EventNodeData>(node).runtimeFlags().dirty(true);
    m_dirty = true;
    if (m_organizeMode != FolderStorageOrganizeMode::noAutoOrganize && m_quietChanges == 0)
        m_reorganizeSignal.emit();
}

void BramoLibraryStorageFolder::markFreshEventFileChanged(const GenericNodeChange& change)
{
    // A changed file is traced to its owner, and the test at the end lets only events in
    // m_freshEventFiles through. Changes of an event's runtimeFlags are left out, since the dirty
    // flag set here would otherwise lead straight back into this method.
    RuntimeNodeID node = change.node();
    if (node.type() == nodeTypeIndex<FileNodeData>)
        node = library().getOwner(Node<FileNodeData>(node)).runtimeID();
    else if (node.type() != nodeTypeIndex<EventNodeData> || change.containsField<EventNodeData::Field::runtimeFlags>())
        return;
    if (node && node.type() == nodeTypeIndex<EventNodeData> && m_freshEventFiles.contains(node.asInteger()))
        Node<EventNodeData>(node).runtimeFlags().dirty(true);
}

void BramoLibraryStorageFolder::setOrganizeMode(FolderStorageOrganizeMode mode)
{
    if (mode == m_organizeMode)
        return;
    // Relies on the enumerators being ordered by how much they do. Going from noScan (1) to normal
    // (2) asks for a reorganisation; going from noAutoOrganize (0) to noScan (1), or down from
    // normal, does not.
    const bool raised = mode > m_organizeMode;
    m_organizeMode = mode;
    if (raised && mode == FolderStorageOrganizeMode::normal)
        m_reorganizeSignal.emit();
}

void BramoLibraryStorageFolder::save()
{
    if (!m_dirty) {
        // A failed save leaves m_dirty set, so a catalog that is not dirty has no failure left to
        // report.
        m_saveFailed = false;
        return;
    }
    // As in an organize pass: what changes while the files are written, and
    // what failed to be written, stays dirty.
    m_dirty = false;
    m_writeFailed = false;
    bool stored = false;
    try {
        logger.info("Storing library structure...");
        storeLibrary();
        storeEvents();
        storeShoeBoxFolders();
        logger.info("  done.");
        stored = true;
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to store the library catalog", error);
    }
    // Two kinds of failure meet here: an exception that ended the passes early, and a single file
    // that could not be written while the passes went on.
    m_saveFailed = !stored || m_writeFailed;
    // A failure makes the next save try again. Otherwise m_dirty may be true once more because of
    // a change during the writing; the imports are then not told, as the files on disk may lack
    // that change.
    if (m_saveFailed)
        m_dirty = true;
    else if (!m_dirty && m_imports)
        m_imports->catalogSaved();
}

void BramoLibraryStorageFolder::saveBetweenPasses()
{
    if (m_organizeTask) {
        // An error of the organize pass is only logged, so it does not keep the catalog from being
        // saved.
        try {
            m_organizeTask.joinUninterruptible();
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Error in organizer task", error);
        }
    }
    save();
}

bool BramoLibraryStorageFolder::progress(OrganizeStep step, std::uint64_t done, std::uint64_t total)
{
    // Without a callback the pass goes on.
    return !m_organizeProgressCallback || m_organizeProgressCallback({step, done, total});
}

// The result says whether to continue, not whether the file was written: false means cancelled,
// while a failed write gives true and sets m_writeFailed.
bool BramoLibraryStorageFolder::storeLibrary()
{
    if (!progress(OrganizeStep::storeLibrary))
        return false;
    if (m_noSave)
        return true;
    bool written = false;
    {
        URLLock lock = writeLockURLNodes({m_basePath});
        written = storeNodeGraph(library().rootNode(), getChild(m_basePath, libraryFilename), lock);
    }
    if (!written) {
        m_writeFailed = true;
        return true;
    }
    // Reached only after the new file was written; until then the legacy file may be the only
    // catalog there is. The folder lock has been released by now.
    removeLegacyFile(m_basePath, libraryLegacyFilenames[0], "Failed to remove legacy library file");
    return true;
}

bool BramoLibraryStorageFolder::storeEvents()
{
    if (!progress(OrganizeStep::storeEvents))
        return false;
    for (const Node<EventNodeData> event : members<EventNodeData>(library().rootNode().events())) {
        // An event whose folder is absent, for example on a drive that is not mounted, keeps its
        // dirty flag and is written by a later pass once the folder is back.
        if (!event.runtimeFlags().dirty() || !event.tryGetURL() || !existingFolder(getURL(event)))
            continue;
        if (event.localPath().empty()) {
            // Cleared although nothing was written, so that later passes do not take up this event
            // again until it changes.
            event.runtimeFlags().dirty(false);
            logger.debug("Not storing event file for {}, because it has no URL.",
                library().getNodeID(event.runtimeID()).toString());
            continue;
        }
        // Caught for each event, so that one refused or failing folder does not keep the others
        // from being written. Its dirty flag stays set for the next attempt.
        try {
            if (storeEventFile(event)) {
                event.runtimeFlags().dirty(false);
                event.localFlags().missing(false);
            } else {
                m_writeFailed = true;
            }
        } catch (const std::exception& error) {
            m_writeFailed = true;
            logger.error("{}", error.what());
        }
    }
    return true;
}

bool BramoLibraryStorageFolder::storeShoeBoxFolders()
{
    if (!progress(OrganizeStep::storeShoeBoxFolders))
        return false;
    const auto box = library().rootNode().shoeBox();
    if (!box)
        return true;
    for (const Node<ShoeBoxFolderNodeData> folder : members<ShoeBoxFolderNodeData>(box.folders())) {
        if (!folder.runtimeFlags().dirty() || !folder.tryGetURL() || !existingFolder(getURL(folder)))
            continue;
        if (folder.localPath().empty()) {
            folder.runtimeFlags().dirty(false);
            logger.debug("Not storing shoe box folder file for {}, because it has no URL.",
                library().getNodeID(folder.runtimeID()).toString());
            continue;
        }
        // The flag is cleared only on success, so after a failure the next pass picks this folder
        // again.
        if (storeShoeBoxFolderFile(folder))
            folder.runtimeFlags().dirty(false);
        else
            m_writeFailed = true;
    }
    return true;
}

bool BramoLibraryStorageFolder::storeEventFile(Node<EventNodeData> event) { return writeEventFile(event, nullptr); }

bool BramoLibraryStorageFolder::storeEventFile(Node<EventNodeData> event, URLLock& lock)
{
    return writeEventFile(event, &lock);
}

// Shared by the storeEventFile forms: a null callerLock makes it lock the folder itself for the
// length of the write. With m_noSave set it reports success without touching the disk, so callers
// do not count the skipped file as a failure.
bool BramoLibraryStorageFolder::writeEventFile(Node<EventNodeData> event, URLLock* callerLock, bool folderJustMade)
{
    if (m_noSave)
        return true;
    const URLNode folder = event.url();
    // A folder with a library file is the root of a library, and an event file must not be mixed
    // into it. This throws instead of returning false; storeEvents catches it and goes on.
    if (!folderJustMade && existsAnyFile(folder, libraryFilename, libraryLegacyFilenames))
        throw std::runtime_error("Attempt to write event file in library folder: " + folder.toString());
    bool written = false;
    if (callerLock) {
        written = storeNodeGraph(event, getChild(folder, eventFilename), *callerLock, folderJustMade);
    } else {
        URLLock lock = writeLockURLNodes({folder});
        written = storeNodeGraph(event, getChild(folder, eventFilename), lock, folderJustMade);
    }
    if (written && !folderJustMade)
        removeLegacyFile(folder, eventLegacyFilenames[0], "Failed to remove legacy event file");
    return written;
}

bool BramoLibraryStorageFolder::storeShoeBoxFolderFile(Node<ShoeBoxFolderNodeData> folder)
{
    return writeShoeBoxFolderFile(folder, nullptr);
}

bool BramoLibraryStorageFolder::storeShoeBoxFolderFile(Node<ShoeBoxFolderNodeData> folder, URLLock& lock)
{
    return writeShoeBoxFolderFile(folder, &lock);
}

bool BramoLibraryStorageFolder::writeShoeBoxFolderFile(Node<ShoeBoxFolderNodeData> folder, URLLock* callerLock)
{
    if (m_noSave)
        return true;
    const URLNode path = folder.url();
    bool written = false;
    if (callerLock) {
        written = storeNodeGraph(folder, getChild(path, shoeBoxFolderFilename), *callerLock);
    } else {
        URLLock lock = writeLockURLNodes({path});
        written = storeNodeGraph(folder, getChild(path, shoeBoxFolderFilename), lock);
    }
    // Only once the current file is in place; after a failed write the legacy file remains as the
    // readable copy.
    if (written)
        removeLegacyFile(path, shoeBoxFolderLegacyFilenames[0], "Failed to remove legacy shoe box folder file");
    return written;
}

template <class T>
bool BramoLibraryStorageFolder::storeNodeGraph(Node<T> top, URLNode file, URLLock& lock, bool folderJustMade)
{
    const std::string_view type = NodeTypeTraits<T>::kind;
    logger.debug("Storing node graph ({}) to {}", type, file.toString());
    try {
        // Either way the folder must be under the caller's write lock. A new folder needs only
        // that check, while in an older one the leftovers of interrupted writes go before the next
        // temporary is made.
        if (folderJustMade)
            lock.ensureWriteLocked(file.parent());
        else
            removeCatalogTemporaries(lock, file);
        createFileLocked(lock, file, [&](FileStream& stream) {
            FileStreamOutputSink output(stream);
            serializeNodeGraphToSDLang(output, top);
            // Called inside the callback, so an error while ending the output still counts as a
            // failed write and reaches the handler below.
            output.finish();
        });
        return true;
    } catch (const std::exception& error) {
        logger.error("Failed to save {} to {}: {}", type, file.toString(), error.what());
        logger.debug("Full error: {}", error.what());
        return false;
    }
}

// The template is defined in this source file, so other sources can link only to the types
// instantiated here. A further kind of catalog file needs its own line.
template bool BramoLibraryStorageFolder::storeNodeGraph(Node<RootNodeData>, URLNode, URLLock&, bool);
template bool BramoLibraryStorageFolder::storeNodeGraph(Node<EventNodeData>, URLNode, URLLock&, bool);
template bool BramoLibraryStorageFolder::storeNodeGraph(Node<ShoeBoxFolderNodeData>, URLNode, URLLock&, bool);

void BramoLibraryStorageFolder::organize(bool markDirty)
{
    if (markDirty)
        m_dirty = true;
    startOrganizeTask();
    // May find no task: startOrganizeTask makes none after shutdown or without a library.
    if (m_organizeTask)
        m_organizeTask.joinUninterruptible();
}

void BramoLibraryStorageFolder::startOrganizeTask()
{
    // Passes never overlap: the previous one is waited for first. If that join throws, the error
    // is logged and this call starts no new pass.
    if (m_organizeTask) {
        try {
            m_organizeTask.join();
        } catch (const std::exception& error) {
            logger.error("Error in organizer task: {}", error.what());
            logger.diagnostic("Full error: {}", error.what());
            return;
        }
    }
    // Tested after the join, because shutdown may have been called while this waited.
    if (m_shutdown || !m_library)
        return;
    // The task uses this storage until it ends, so it has to be joined before the storage is
    // destroyed; dispose does that.
    m_organizeTask = runTask([this] { organizePass(); });
}

// Only keeps new passes from starting; it neither stops nor waits for one that is running.
void BramoLibraryStorageFolder::shutdown() { m_shutdown = true; }

void BramoLibraryStorageFolder::dispose(bool noSave)
{
    // Set before waiting for the organize task, so a pass still running already skips its catalog
    // writes when noSave is given.
    m_noSave = noSave;
    m_shutdown = true;
    try {
        if (m_duplicateDetector && m_duplicateDetector->initialized())
            m_duplicateDetector->shutdown();
        m_connections.clear();
        if (m_organizeTask)
            m_organizeTask.joinUninterruptible();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to end the library storage", error);
    }
    // Runs after the task was joined, so it does not write alongside a pass. The library is null
    // when none was loaded or assigned, and save itself returns early when nothing is dirty.
    if (!noSave && m_library)
        save();
}

} // namespace quillo
