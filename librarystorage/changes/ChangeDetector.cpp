/*
 * Finds differences between the library's folders on disk and its catalog and keeps them as a list
 * of changes until a consumer takes them. Watchers on the library folder and on referenced folders
 * mark places as outstanding and emit the change signal; consumeChanges then scans those places
 * and hands the entries out. A scan makes two passes: the first walks the folders, compares files
 * with the catalog and records the places found, the second checks catalog nodes against that
 * record and therefore needs the first to be complete. ScanRun carries what both passes share.
 */
#include "librarystorage/changes/ChangeDetector.h"

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/storage/Normalize.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/FileType.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/AuxiliaryPaths.h"
#include "librarystorage/changes/UnsummedFiles.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/UserTrash.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.changedetector");
constexpr std::size_t foldersPerBatch = 64;

// Looks at the bit patterns of lead and continuation bytes: 0xC3 gives length 2 and must be
// followed by one byte of the form 10xxxxxx. A sequence cut off by the end of the text fails
// before the inner loop could read past it.
bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool ignoredFileName(std::string_view name)
{
    return name.empty() || name.starts_with(".") || name.ends_with(".tmp");
}

bool isAtOrBelow(URLNode url, URLNode root)
{
    return url == root || root.isAncestorOf(url);
}

} // namespace

// What a folder is, judged by its content: the kind of catalog file that could be read, otherwise
// whether it has media. info is filled only for the three catalog kinds.
struct ChangeDetector::Characteristic {
    enum class Kind { empty, media, library, event, shoeBoxFolder } kind = Kind::empty;
    NodeFolderInfo info;
};

// A characteristic with the listing's catalog stamp at which it was determined. An equal stamp
// later lets characteristicOf answer without reading the catalog file again.
struct ChangeDetector::CachedCharacteristic {
    std::uint64_t stamp = 0;
    Characteristic characteristic;
};

// State of one scanOutstandingURLs call. found holds the folders walked and the files met that are
// not ignored by name, catalogs the folders with a readable catalog file, and skipped the folders
// reported as a change of their own. scanned keeps the order for the second pass, while scannedSet
// answers lookups for the same URLs.
struct ChangeDetector::ScanRun {
    boost::unordered_flat_map<URLNode, Characteristic, URLNodeHash> catalogs;
    NodeID libraryID;
    URLNodeSet found;
    URLNodeSet skipped;
    std::vector<URLNode> scanned;
    URLNodeSet scannedSet;
    bool nonUtf8Logged = false;
    AutoYielder yielder;
    // Made when the first file unknown at its place is met.
    std::optional<UnsummedFiles> unsummed;
};

// A folder waiting to be walked. owner starts as the nearest catalog folder on the path and may be
// replaced in classifyFolder; skipAdds is inherited from a dot-named folder above, below which new
// files are not reported.
struct ChangeDetector::PendingFolder {
    URLNode url;
    std::filesystem::path path;
    FolderOwner owner;
    bool skipAdds = false;
};

ChangeDetector::ChangeDetector(Library& library, URLNode basePath, const KnownFileStates& fileStates,
                               DuplicateDetector& duplicateDetector)
    : m_library(library), m_basePath(basePath), m_fileStates(fileStates), m_duplicates(duplicateDetector),
      m_auxiliary(library, basePath),
      m_summaries(std::make_unique<boost::unordered_flat_map<URLNode, CachedCharacteristic, URLNodeHash>>())
{
}

ChangeDetector::~ChangeDetector()
{
    // Connections go first, so that no catalog change starts another watcher update while the
    // watchers are being ended. The joins in endWatcher are needed because each task uses this
    // object and its WatcherTask.
    m_changeConns.clear();
    for (auto& task : m_tasks)
        endWatcher(*task);
}

bool ChangeDetector::isAuxiliary(URLNode url) const
{
    return m_auxiliary.contains(url);
}

void ChangeDetector::addChange(URLNode url, DetectedChange change)
{
    logger.diagnostic("Change #{} detected: {} (URL: {}, library at {})", m_entries.size() + 1, describe(change),
                      url.toString(), m_basePath.toString());
    m_entries.push_back(std::move(change));
}

// ---- watching --------------------------------------------------------------

std::vector<URLNode> ChangeDetector::collectScannedPaths() const
{
    // The library folder comes first and is returned even without a root node. scanFolder uses the
    // same list to find which watched root a URL lies below.
    std::vector<URLNode> paths{m_basePath};
    const auto root = m_library.rootNode();
    if (!root)
        return paths;
    root.events().get().forEach([&](Node<EventNodeData> event) {
        if (URLNode url = event.tryGetURL(); url && event.localFlags().referenced())
            paths.push_back(url);
    });
    if (const auto box = root.shoeBox()) {
        box.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            if (URLNode url = folder.tryGetURL(); url && folder.flags().referenced())
                paths.push_back(url);
        });
    }
    return paths;
}

void ChangeDetector::startWatching()
{
    // Begins with everything outstanding: the library folder covers what lies below it, and
    // updateWatchers marks each referenced folder as it takes it up.
    m_outstanding.clear();
    m_outstanding.insert(m_basePath);
    m_watching = true;
    m_changeConns += m_library.changeSignal<EventNodeData>().connect([this](const auto& change) {
        if (change.template containsField<EventNodeData::Field::localPath>() ||
            change.template containsField<EventNodeData::Field::localFlags>())
            startWatcherUpdate();
    });
    m_changeConns += m_library.changeSignal<RootNodeData>().connect([this](const auto& change) {
        if (change.template containsField<RootNodeData::Field::events>())
            startWatcherUpdate();
    });
    m_changeConns += m_library.changeSignal<ShoeBoxNodeData>().connect([this](const auto& change) {
        if (change.template containsField<ShoeBoxNodeData::Field::folders>())
            startWatcherUpdate();
    });
    m_changeConns += m_library.changeSignal<ShoeBoxFolderNodeData>().connect([this](const auto& change) {
        if (change.template containsField<ShoeBoxFolderNodeData::Field::flags>() ||
            change.template containsField<ShoeBoxFolderNodeData::Field::localPath>())
            startWatcherUpdate();
    });
    updateWatchers();
}

// Updates in a task of its own instead of inside the change signal. m_watching is tested when the
// task runs, so one that begins after stopWatching does nothing.
void ChangeDetector::startWatcherUpdate()
{
    runTask([this] {
        if (m_watching)
            updateWatchers();
    });
}

void ChangeDetector::stopWatching()
{
    m_watching = false;
    m_changeConns.clear();
    auto tasks = std::move(m_tasks);
    m_tasks.clear();
    for (auto& task : tasks)
        endWatcher(*task);
    // Cleared only after the joins, because a watcher task that is still running could mark
    // further places.
    m_outstanding.clear();
}

// The interrupt wakes the task from readChanges or from its sleep, and the join waits until watch
// has returned. Only then may the watcher be released, since watch reads through it.
void ChangeDetector::endWatcher(WatcherTask& watcher)
{
    watcher.task.interrupt();
    watcher.task.joinUninterruptible();
    watcher.watcher = DirectoryWatcherRef();
}

void ChangeDetector::updateWatchers()
{
    // scanFolder holds the same mutex, so watchers are not exchanged while a folder is being
    // walked, and two updates cannot work on m_tasks at once.
    std::lock_guard lock(m_scanMutex);
    const std::vector<URLNode> paths = collectScannedPaths();
    auto old = std::move(m_tasks);
    m_tasks.clear();
    for (auto& task : old) {
        // A watcher whose reading failed is replaced.
        if (!task->failed && std::find(paths.begin(), paths.end(), task->url) != paths.end())
            m_tasks.push_back(std::move(task));
        else
            endWatcher(*task);
    }
    for (URLNode path : paths) {
        if (std::any_of(m_tasks.begin(), m_tasks.end(), [&](const auto& task) { return task->url == path; }))
            continue;
        try {
            StorageNode directory = lookupDirectoryNode(path.url());
            if (!directory)
                throw std::runtime_error("Failed to open directory for watching: " + path.toString());
            auto task = std::make_unique<WatcherTask>();
            task->url = path;
            task->watcher = directory.watch(true);
            if (!task->watcher)
                throw std::runtime_error("Failed to watch directory: " + path.toString());
            // The task gets a plain pointer because the unique_ptr moves into m_tasks. The
            // WatcherTask itself stays at its address, also when a later update moves the kept
            // pointers into a new list.
            WatcherTask* raw = task.get();
            task->task = runTask([this, raw] { watch(*raw); });
            m_tasks.push_back(std::move(task));
        } catch (const std::exception& e) {
            logger.warn("Failed to watch library directory \"{}\": {}", path.toString(), e.what());
        }
        // Marked even when the watcher could not be made, so that the folder is scanned at least
        // for its present state. The scan also picks up what changed before watching began.
        markOutstanding(path);
        m_changeSignal.emit();
    }
}

void ChangeDetector::watch(WatcherTask& task)
{
    for (;;) {
        std::vector<DirectoryChange> changes;
        try {
            task.watcher->readChanges(changes, durationMax);
        } catch (const InterruptedException&) {
            return;
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to read changes", e);
            // Nothing is known about what happened since: scan it all, and
            // let the next update replace this watcher.
            task.failed = true;
            markOutstanding(task.url);
            m_changeSignal.emit();
            return;
        }
        bool recorded = false;
        for (const auto& change : changes) {
            try {
                const URLNode url = urlNode(normalizeInternal(change.path));
                if (isAuxiliary(url))
                    continue;
                struct stat info {};
                const bool isDirectory = ::stat(change.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
                if (change.type == DirectoryChangeType::modified && isDirectory)
                    continue;
                // A folder that is there now is scanned itself; for a file, or a path that is
                // gone, the parent is scanned instead. A new file /Lib/A/x.jpg thus marks /Lib/A.
                markOutstanding(change.type != DirectoryChangeType::removed && isDirectory ? url : url.parent());
                recorded = true;
            } catch (const std::exception& e) {
                logger.failure(LogLevel::debug, "Ignoring a change notification", e);
            }
        }
        if (!recorded)
            continue;
        m_changeSignal.emit();
        try {
            // Spaces out the signals of this loop, so that a long burst of file events does not
            // raise one for each event.
            sleep(std::chrono::milliseconds(200));
        } catch (const InterruptedException&) {
            return;
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to sleep after detected file system changes", e);
        }
    }
}

// ---- consuming -------------------------------------------------------------

ChangeDetector::Status ChangeDetector::consumeChanges(
    const std::function<bool(DetectedChange&, std::size_t, std::size_t)>& handle, const ProgressCallback& progress)
{
    if (Status status = scanOutstandingURLs(progress); status != Status::ok)
        return status;
    logger.diagnostic("Consume {} changes...", m_entries.size());
    auto changes = std::move(m_entries);
    m_entries.clear();
    const std::size_t count = changes.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (handle(changes[i], i, count))
            continue;
        // The refused change is kept along with those after it: with five changes and a refusal at
        // index 2, changes 2, 3 and 4 go back, followed by entries added in the meantime that
        // equal none of them.
        std::vector<DetectedChange> rest(std::make_move_iterator(changes.begin() + static_cast<std::ptrdiff_t>(i)),
                                         std::make_move_iterator(changes.end()));
        for (auto& added : m_entries)
            if (std::find(rest.begin(), rest.end(), added) == rest.end())
                rest.push_back(std::move(added));
        m_entries = std::move(rest);
        return Status::canceled;
    }
    return Status::ok;
}

// ---- scanning --------------------------------------------------------------

void ChangeDetector::markOutstanding(URLNode url)
{
    m_outstanding.insert(url);
    // m_outstanding alone could not tell a mark set during the scan from one that was there
    // before, and only the former calls for another scan of a folder already done.
    if (m_scanning)
        m_markedDuringScan.insert(url);
}

ChangeDetector::Status ChangeDetector::scanOutstandingURLs(const ProgressCallback& progress)
{
    ScanRun run;
    // The set of places found holds every file; its memory is kept from
    // scan to scan, since making and freeing it at once stalls the loop.
    run.found = std::move(m_foundPlaces);
    run.found.clear();
    run.found.reserve(m_library.nodeCount<FileNodeData>() + 1024);
    if (const auto root = m_library.rootNode())
        run.libraryID = m_library.getNodeID(root.runtimeID());
    // Folders marked during this run below a folder it had already scanned.
    URLNodeSet rescan;
    m_scanning = true;
    // Runs on every way out, cancellation and exceptions included. rescan goes back into
    // m_outstanding only here, because inserting it earlier would keep the loop below busy with
    // the same URLs. It is declared after run and rescan, so both still exist when its destructor
    // runs.
    struct Finalize {
        ChangeDetector& detector;
        ScanRun& run;
        URLNodeSet& rescan;
        ~Finalize()
        {
            detector.m_scanning = false;
            detector.m_markedDuringScan.clear();
            detector.m_outstanding.insert(rescan.begin(), rescan.end());
            detector.finalizeScan(run);
            detector.m_foundPlaces = std::move(run.found);
        }
    } finalize{*this, run, rescan};

    while (!m_outstanding.empty()) {
        const URLNode url = *m_outstanding.begin();
        m_outstanding.erase(m_outstanding.begin());
        bool outstandingAbove = false;
        bool scannedAtOrAbove = false;
        // Suppose /Lib and /Lib/A are both outstanding. If A is drawn first, it is dropped because
        // /Lib will cover it. If it is drawn after /Lib was scanned, it is dropped as already
        // covered, unless it was marked during this run, which puts it into rescan.
        for (URLNode d = url; d; d = d.parent()) {
            outstandingAbove = outstandingAbove || (d != url && m_outstanding.contains(d));
            scannedAtOrAbove = scannedAtOrAbove || run.scannedSet.contains(d);
        }
        // A folder still to be scanned in this run covers it.
        if (outstandingAbove)
            continue;
        if (scannedAtOrAbove) {
            // Back in the outstanding set when this run ends; the signal asks for that next run.
            if (m_markedDuringScan.contains(url) && rescan.insert(url).second)
                m_changeSignal.emit();
            continue;
        }
        run.scanned.push_back(url);
        run.scannedSet.insert(url);
        if (scanFolder(url, run, progress) != Status::ok) {
            m_outstanding.insert(url);
            return Status::canceled;
        }
    }
    // Must wait until the outstanding folders have been walked: a file that went from one of them
    // to another is then already listed as a move and is not reported as removed too.
    for (std::size_t i = 0; i < run.scanned.size(); ++i) {
        if (scanNodes(run.scanned[i], run, progress) != Status::ok) {
            // Folders from the interrupted one onwards are marked again, so that both their walk
            // and their node check are repeated in the next scan.
            for (std::size_t k = i; k < run.scanned.size(); ++k)
                m_outstanding.insert(run.scanned[k]);
            return Status::canceled;
        }
    }
    logger.diagnostic("Scan of outstanding URLs finished with {} detected changes", m_entries.size());
    return Status::ok;
}

FolderOwner ChangeDetector::ownerAt(URLNode url) const
{
    for (URLNode d = url; d && d.isURL(); d = d.parent()) {
        const RuntimeNodeID id = m_library.getNodeByURL(d);
        if (id.type() == nodeTypeIndex<EventNodeData>)
            return Node<EventNodeData>(id);
        if (id.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
            return Node<ShoeBoxFolderNodeData>(id);
    }
    return m_library.rootNode();
}

ChangeDetector::Status ChangeDetector::scanFolder(URLNode url, ScanRun& run, const ProgressCallback& progress)
{
    logger.diagnostic("Scanning for changes: {}", url.toString());
    std::lock_guard lock(m_scanMutex);

    // The scan reports afresh what it finds at or below this place, so older entries there are
    // dropped first; otherwise the same change would be listed twice.
    std::erase_if(m_entries, [&](const DetectedChange& entry) {
        const URLNode location = locationOf(entry);
        return location && isAtOrBelow(location, url);
    });
    if (isAuxiliary(url))
        return Status::ok;
    bool skipAdds = url.encodedName().starts_with(".");
    if (!skipAdds) {
        // walk sets skipAdds while descending, but a scan can start deep inside a tree, so the
        // folders between the watched root and this URL have to be tested here.
        for (URLNode root : collectScannedPaths()) {
            if (!root.isAncestorOf(url))
                continue;
            for (URLNode d = url.parent(); d && d != root; d = d.parent()) {
                if (isAuxiliary(d)) {
                    logger.diagnostic("Skip scanning URL that is within auxiliary library folder: {}", url.toString());
                    return Status::ok;
                }
                if (d.encodedName().starts_with(".")) {
                    skipAdds = true;
                    break;
                }
            }
        }
    }
    // Folders of other storage (a referenced folder the catalog names by
    // such a URL) have no native path to list.
    if (url.schema() != "file") {
        logger.diagnostic("Not scanning folder outside the file system: {}", url.toString());
        return Status::ok;
    }
    std::filesystem::path path;
    struct stat info {};
    bool exists = false;
    try {
        path = url.toNativePath();
        // lstat does not follow links, so a symbolic link at this place is neither a folder nor a
        // regular file below and is not scanned. The call runs in a worker because it may block.
        exists = runInWorker([&] { return ::lstat(path.c_str(), &info) == 0; });
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to look up scanned folder " + url.toString(), e);
        return Status::ok;
    }
    // A vanished place is no error. The run goes on to the node pass, where catalog nodes at or
    // below it are not in found and can be reported as removed.
    if (!exists)
        return Status::ok;
    const FolderOwner owner = ownerAt(url);
    if (S_ISDIR(info.st_mode))
        return walk({url, std::move(path), owner, skipAdds}, run, progress);
    // An outstanding URL can also name a single file, for which there is no listing, so an entry
    // is built from the stat data and classified as walk would do it.
    if (S_ISREG(info.st_mode)) {
        ListedEntry entry;
        entry.kind = ListedKind::file;
        entry.size = static_cast<std::uint64_t>(info.st_size);
        entry.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        classifyFile(url, owner, entry, url.encodedName().starts_with("."), skipAdds, run);
    }
    return Status::ok;
}

// Goes through the tree without recursion. Up to foldersPerBatch folders are taken from the stack
// and listed together in a worker, then classified one by one on the calling task, which pushes
// their subfolders. m_listings is reused from batch to batch; that works because scanFolder, the
// caller, holds m_scanMutex.
ChangeDetector::Status ChangeDetector::walk(PendingFolder root, ScanRun& run, const ProgressCallback& progress)
{
    std::vector<PendingFolder> stack;
    stack.push_back(std::move(root));
    std::vector<PendingFolder> batch;
    std::vector<std::string> decomposed; // names whose normal form differs, per folder
    std::vector<std::string> collisions;
    std::string nfc;
    while (!stack.empty()) {
        batch.clear();
        while (!stack.empty() && batch.size() < foldersPerBatch) {
            batch.push_back(std::move(stack.back()));
            stack.pop_back();
        }
        if (m_listings.size() < batch.size())
            m_listings.resize(batch.size());
        runInWorker([&] {
            for (std::size_t i = 0; i < batch.size(); ++i)
                listFolder(batch[i].path, m_listings[i]);
        });
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const PendingFolder& folder = batch[i];
            const FolderListing& listing = m_listings[i];
            if (logEnabled(LogLevel::debug))
                logger.debug("Scanning sub folder for changes: {}", folder.url.toString());
            if (progress && !progress({folder.url, RuntimeNodeID()}))
                return Status::canceled;
            // Entered before the test for readability, so that an existing folder whose listing
            // failed still counts as found when its own node is checked.
            run.found.insert(folder.url);
            if (!listing.readable) {
                logger.error("Failed to read folder {}: {}", folder.url.url().toDisplayString(), listing.error);
                continue;
            }
            // current and folder are the same element, so an owner set by classifyFolder applies
            // to the entries classified below.
            PendingFolder& current = batch[i];
            const bool descend = classifyFolder(current, listing, run);
            run.yielder.checkpointUninterruptible();
            if (!descend)
                continue;
            const bool skipAdds = folder.skipAdds || folder.url.encodedName().starts_with(".");

            // Two names of one normal form: both are left alone.
            decomposed.clear();
            collisions.clear();
            for (const auto& entry : listing.entries) {
                std::string_view name = listing.nameOf(entry);
                if (!isAscii(name) && isValidUtf8(name)) {
                    std::string normal = normalizeInternal(name);
                    if (normal != name)
                        decomposed.push_back(std::move(normal));
                }
            }
            if (!decomposed.empty()) {
                for (const auto& entry : listing.entries) {
                    std::string_view name = listing.nameOf(entry);
                    std::string normal = isValidUtf8(name) ? normalizeInternal(name) : std::string(name);
                    const auto hits = std::count(decomposed.begin(), decomposed.end(), normal);
                    // Say N is a name in normal form and D another that normalizes to N, so
                    // decomposed holds N once. If both are present, N has one hit and equals its
                    // normal form, which makes it a collision. Two different names that both
                    // normalize to N give two hits. A lone D has one hit but differs from N, so it
                    // is scanned as usual.
                    if (hits > 1 || (hits == 1 && normal == name)) {
                        if (std::find(collisions.begin(), collisions.end(), normal) == collisions.end()) {
                            logger.warn("Two names in {} share the normal form \"{}\"; both are left alone",
                                        folder.url.toString(), normal);
                            collisions.push_back(normal);
                        }
                    }
                }
            }

            for (const auto& entry : listing.entries) {
                run.yielder.checkpointUninterruptible();
                std::string_view name = listing.nameOf(entry);
                if (!isValidUtf8(name)) {
                    if (!run.nonUtf8Logged) {
                        run.nonUtf8Logged = true;
                        logger.warn("A name in {} is not valid UTF-8 and is left alone", folder.url.toString());
                    }
                    continue;
                }
                std::string_view normal = name;
                if (!isAscii(name)) {
                    nfc = normalizeInternal(name);
                    normal = nfc;
                    if (!collisions.empty() &&
                        std::find(collisions.begin(), collisions.end(), normal) != collisions.end())
                        continue;
                }
                URLNode child;
                try {
                    // The URL is built from the normal form, while the path pushed for a subfolder
                    // keeps the name as it stands on disk, which is what the file system has to be
                    // asked for.
                    child = folder.url / encodePathSegment(normal);
                } catch (const std::exception& e) {
                    logger.failure(LogLevel::debug, "Skipping a name that makes no URL", e);
                    continue;
                }
                if (isAuxiliary(child))
                    continue;
                if (entry.kind == ListedKind::directory) {
                    FolderOwner owner = folder.owner;
                    const RuntimeNodeID id = m_library.getNodeByURL(child);
                    if (id.type() == nodeTypeIndex<EventNodeData>)
                        owner = Node<EventNodeData>(id);
                    else if (id.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
                        owner = Node<ShoeBoxFolderNodeData>(id);
                    stack.push_back({child, folder.path / name, owner, skipAdds});
                } else {
                    classifyFile(child, folder.owner, entry, name.starts_with("."), skipAdds, run);
                }
            }
        }
    }
    return Status::ok;
}

void ChangeDetector::classifyFile(URLNode url, const FolderOwner& owner, const ListedEntry& entry, bool hidden,
                                  bool skipAdds, ScanRun& run)
{
    auto change = determineFileChange(url, owner, entry.size, entry.modifiedNanoseconds, hidden, run);
    // skipAdds holds back additions only. Changes of known files, moves and copies are still
    // reported below a dot-named folder.
    if (!change || (skipAdds && std::holds_alternative<AddFile>(*change)))
        return;
    addChange(url, std::move(*change));
}

// Compares one file on disk with the catalog. At a place the catalog knows, size and time decide;
// at an unknown place the content decides between a move, a copy and an addition.
std::optional<DetectedChange> ChangeDetector::determineFileChange(URLNode url, const FolderOwner& owner,
                                                                  std::uint64_t size, std::int64_t modified,
                                                                  bool hidden, ScanRun& run)
{
    if (hidden || ignoredFileName(url.encodedName()))
        return std::nullopt;
    // Recorded before the returns below, because an unchanged file must count as found too when
    // checkFileNode looks for removed ones.
    run.found.insert(url);
    if (const RuntimeNodeID id = m_library.getNodeByURL(url)) {
        if (id.type() != nodeTypeIndex<FileNodeData>) {
            logger.error("A folder of the catalog is a file on disk: {}", url.toString());
            return std::nullopt;
        }
        const Node<FileNodeData> file(id);
        if (file.localFlags().checkForChanges())
            return std::nullopt;
        // A file without a known state is reported as changed. Times within the same 100 ns step
        // are equal: 1234567890 and 1234567800 both give 12345678.
        const auto known = m_fileStates.stateOf(file);
        // Caches keep times in 100 ns steps.
        if (known && known->size == size && known->modifiedNanoseconds / 100 == modified / 100)
            return std::nullopt;
        return ChangeFile{{file}};
    }
    if (!isSet(owner))
        return std::nullopt;
    // No catalog file has this content as far as checksums tell; one whose
    // checksums are not computed yet may still have moved here.
    auto added = [&](const StrongChecksum& strong, const WeakChecksum& weak) -> DetectedChange {
        if (!run.unsummed)
            run.unsummed.emplace(m_library, m_fileStates);
        // Handed over as a function, so that the content is read only if takeMoved asks for it. An
        // all-zero weak checksum means that the caller has not computed one.
        auto weakOfFile = [&] { return isAllZero(weak) ? calculateWeakChecksum(url.url()) : weak; };
        if (const auto moved = run.unsummed->takeMoved(size, modified, weakOfFile)) {
            MoveFile move;
            move.file = url;
            move.targetContainer = owner;
            move.originalFileNode = moved;
            move.checksum = strong;
            move.weakChecksum = weak;
            return move;
        }
        return AddFile{{url, owner, strong, weak, size}};
    };
    try {
        if (!m_duplicates.hasAnyFiles())
            return added({}, {});
        const WeakChecksum weak = calculateWeakChecksum(url.url());
        // A weak checksum without a match already rules out a duplicate. Only a match makes it
        // worth computing the strong one.
        if (m_duplicates.getWeakFiles(weak).begin() == m_duplicates.getWeakFiles(weak).end())
            return added({}, weak);
        const StrongChecksum strong = calculateChecksum(url.url());
        std::vector<Node<FileNodeData>> duplicates;
        for (const auto file : m_duplicates.getFiles(strong))
            duplicates.push_back(file);
        if (duplicates.empty())
            return added(strong, weak);
        // An original that is no longer on disk makes this a move instead of a copy. Trashed files
        // and those without a file URL are never counted as gone.
        std::vector<Node<FileNodeData>> gone;
        for (const auto file : duplicates) {
            if (file.flags().inTrash())
                continue;
            const URLNode place = file.tryGetURL();
            if (!place) {
                logger.error("Filed to get path of duplicate file");
                continue;
            }
            if (place.schema() != "file")
                continue;
            const auto path = place.toNativePath();
            const bool exists = runInWorker([&] {
                struct stat info {};
                return ::lstat(path.c_str(), &info) == 0;
            });
            if (!exists)
                gone.push_back(file);
        }
        if (!gone.empty()) {
            auto ownerKeepsLocally = [this](Node<FileNodeData> file) {
                return m_library.getOwner(file).visit([](auto node) {
                    if constexpr (requires { node.runtimeFlags().storeLocally(); })
                        return node && node.runtimeFlags().storeLocally();
                    else
                        return false;
                });
            };
            // Chooses which original is moved: files not yet marked missing come first, then those
            // whose owner stores locally, then the lower node ID, so that the order does not
            // depend on how the duplicates were listed. With A marked missing and B not, B is
            // moved and A goes into additionalOriginals.
            std::sort(gone.begin(), gone.end(), [&](Node<FileNodeData> a, Node<FileNodeData> b) {
                const bool am = a.localFlags().missing(), bm = b.localFlags().missing();
                if (am != bm)
                    return !am;
                const bool al = ownerKeepsLocally(a), bl = ownerKeepsLocally(b);
                if (al != bl)
                    return al;
                return m_library.getNodeID(a.runtimeID()) < m_library.getNodeID(b.runtimeID());
            });
            MoveFile move;
            move.file = url;
            move.targetContainer = owner;
            move.originalFileNode = gone.front();
            move.checksum = strong;
            move.weakChecksum = weak;
            move.additionalOriginals.assign(gone.begin() + 1, gone.end());
            return move;
        }
        // Reached when no original is known to be gone. A media file is then a copy of the first
        // duplicate, with the others listed beside it; a file of another type is reported as a
        // plain addition although its content is known.
        if (isMediaFile(url.encodedName())) {
            CopyFile copy;
            copy.file = url;
            copy.targetContainer = owner;
            copy.originalFileNode = duplicates.front();
            copy.checksum = strong;
            copy.weakChecksum = weak;
            copy.additionalOriginals.assign(duplicates.begin() + 1, duplicates.end());
            return copy;
        }
        return AddFile{{url, owner, strong, weak, size}};
    } catch (const InterruptedException&) {
        // An interruption is not a failed checksum. It has to travel on, or the scan would
        // continue after being told to stop.
        throw;
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to determine file check sum of " + url.toString(), e);
        return std::nullopt;
    }
}

ChangeDetector::Status ChangeDetector::scanNodes(URLNode root, ScanRun& run, const ProgressCallback& progress)
{
    const auto rootNode = m_library.rootNode();
    if (!rootNode)
        return Status::ok;
    for (const auto event : members<EventNodeData>(rootNode.events())) {
        if (!event.tryGetURL())
            continue;
        yieldUninterruptible();
        if (scanNode(root, event, run, progress) != Status::ok)
            return Status::canceled;
    }
    std::vector<Node<ShoeBoxFolderNodeData>> folders;
    if (const auto box = rootNode.shoeBox())
        folders = members<ShoeBoxFolderNodeData>(box.folders());
    // The loop yields between nodes, so it goes over a vector of its own and not over the live
    // container.
    for (const auto folder : folders) {
        if (!folder.tryGetURL())
            continue;
        yieldUninterruptible();
        if (scanNode(root, folder, run, progress) != Status::ok)
            return Status::canceled;
    }
    return Status::ok;
}

// The node's place relative to root decides what is done. With root /Lib/A/sub and a node at
// /Lib/A, only the node's files are checked, as its own folder was not walked. A node at or below
// root is checked itself and then its files. For a node elsewhere there is nothing to do.
template <class T>
ChangeDetector::Status ChangeDetector::scanNode(URLNode root, Node<T> node, ScanRun& run,
                                                const ProgressCallback& progress)
{
    constexpr bool isEvent = std::is_same_v<T, EventNodeData>;
    const URLNode url = node.tryGetURL();
    if (!url) {
        logger.error("Attempt to scan node without native path");
        return Status::ok;
    }
    AutoYielder yielder = autoYielder();
    auto examineFiles = [&] {
        for (const auto file : filesOf(node)) {
            checkFileNode(root, file, run);
            yielder.checkpointUninterruptible();
            if (progress && !progress({URLNode(), file.runtimeID()}))
                return Status::canceled;
        }
        return Status::ok;
    };
    if (url.isAncestorOf(root)) {
        logger.diagnostic("Scanning node files only");
        return examineFiles();
    }
    if (!isAtOrBelow(url, root))
        return Status::ok;
    logger.diagnostic("Scanning {} node ({}) for changes: {}", node.runtimeID().toString(),
                      isEvent ? "event" : "shoeBoxFolder", url.toString());
    // A folder at the node's place counts as the node's, even when its
    // catalog file is gone.
    bool removed = !run.found.contains(url);
    // A folder at the node's place may carry the catalog file of a different node; corresponds
    // then fails and the node counts as removed although a folder is there. Folders without a
    // readable catalog file are not in run.catalogs and pass as the node's own.
    if (!removed)
        if (const auto it = run.catalogs.find(url); it != run.catalogs.end())
            removed = !corresponds(it->second, node.runtimeID(), url);
    const bool missing = node.localFlags().missing();
    if (removed && !missing) {
        // A copy found elsewhere while the folder is gone is a move.
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if constexpr (isEvent) {
                if (const auto* copy = std::get_if<CopyEvent>(&m_entries[i]); copy && copy->originalEvent == node) {
                    // Replaced in place, so that the event is handed out once as a move and not as
                    // a copy plus a removal.
                    m_entries[i] = MoveEvent{{copy->folder, copy->targetContainer, copy->originalEvent}};
                    logger.diagnostic("Change #{} modified from copied to moved", i + 1);
                    return Status::ok;
                }
            } else {
                if (const auto* copy = std::get_if<CopyShoeBox>(&m_entries[i]);
                    copy && copy->originalShoeBox == node) {
                    m_entries[i] = MoveShoeBox{{copy->folder, copy->targetContainer, copy->originalShoeBox}};
                    logger.diagnostic("Change #{} modified from copied to moved", i + 1);
                    return Status::ok;
                }
            }
        }
        if constexpr (isEvent)
            addChange(url, RemoveEvent{{node}});
        else
            addChange(url, RemoveShoeBox{{node}});
        // Files of a removed node are not examined, so the loss of a folder is one entry and not
        // one for each file.
        return Status::ok;
    }
    // Already marked missing and still gone, so there is nothing new to report.
    if (removed)
        return Status::ok;
    if (missing) {
        if constexpr (isEvent)
            addChange(url, RecoverEvent{{node}});
        else
            addChange(url, RecoverShoeBox{{node}});
    }
    logger.diagnostic("Scanning node files");
    return examineFiles();
}

// Compares the file's missing flag with what the walk found. Found but flagged gives a recovery,
// absent and not flagged gives a removal, and the other two combinations give nothing.
void ChangeDetector::checkFileNode(URLNode root, Node<FileNodeData> file, ScanRun& run)
{
    if (file.flags().inTrash()) {
        bool ours = false;
        if (const auto instance = m_library.rootNode().instance())
            if (const auto can = instance.trashCan())
                ours = can.files().get().contains(file);
        if (!ours) {
            logger.verboseDebug("Skipping file {} as it is in the library trash of a foreign instance",
                                m_library.getNodeID(file.runtimeID()).toString());
            return;
        }
    }
    const URLNode url = file.tryGetURL();
    if (!url) {
        logger.error("Failed to get URL for file node {} - ignoring for scan", m_library.getNodeID(file.runtimeID()).toString());
        return;
    }
    // root may lie below the folder of the file's owner. Files outside it were not looked for by
    // this walk, so their absence from found would prove nothing.
    if (!isAtOrBelow(url, root) || isAuxiliary(url))
        return;
    const bool removed = !run.found.contains(url);
    const bool missing = file.localFlags().missing();
    if (!removed && missing) {
        addChange(url, RecoverFile{{file}});
    } else if (removed && !missing) {
        // The original of a move has a new place and must not be reported as removed as well.
        for (const auto& entry : m_entries)
            if (const auto* move = std::get_if<MoveFile>(&entry); move && move->originalFileNode == file)
                return;
        // Below a folder reported as a whole the files may not have been walked, so absence from
        // found proves nothing there either.
        if (inSkippedFolder(url, run)) {
            logger.verboseDebug("Not emitting file remove change due to skipped folder: {}", url.toString());
            return;
        }
        addChange(url, RemoveFile{{file}});
    }
}

bool ChangeDetector::inSkippedFolder(URLNode url, const ScanRun& run) const
{
    // Starts at the parent, so that the entry for the skipped folder itself is not matched, only
    // what lies below it.
    for (URLNode d = url.parent(); d && d.isURL(); d = d.parent())
        if (run.skipped.contains(d))
            return true;
    return false;
}

// Tries the catalog files the listing names in the order library, event, shoe box folder and takes
// the first that can be read. The answer is cached by folder and stamp, also when none could be
// read, so a malformed file is not read again until the stamp changes.
ChangeDetector::Characteristic ChangeDetector::characteristicOf(const PendingFolder& folder,
                                                               const FolderListing& listing, ScanRun& run)
{
    using Kind = Characteristic::Kind;
    constexpr std::pair<std::uint8_t, CatalogKind> catalogs[] = {{libraryCatalog, CatalogKind::library},
                                                                 {eventCatalog, CatalogKind::event},
                                                                 {shoeBoxCatalog, CatalogKind::shoeBoxFolder}};
    constexpr Kind kinds[] = {Kind::library, Kind::event, Kind::shoeBoxFolder};
    if (!listing.catalogFiles) {
        m_summaries->erase(folder.url);
        return {listing.hasMedia ? Kind::media : Kind::empty, {}};
    }
    if (const auto it = m_summaries->find(folder.url); it != m_summaries->end() && it->second.stamp == listing.catalogStamp) {
        // run.catalogs starts empty in each run, so a cache hit has to fill it too; scanNode
        // relies on it.
        if (it->second.characteristic.kind != Kind::media && it->second.characteristic.kind != Kind::empty)
            run.catalogs.insert_or_assign(folder.url, it->second.characteristic);
        return it->second.characteristic;
    }
    for (std::size_t i = 0; i < std::size(catalogs); ++i) {
        if (!(listing.catalogFiles & catalogs[i].first))
            continue;
        // A malformed or unreadable catalog file reads as none.
        if (auto info = readFolderSummary(folder.path, catalogs[i].second)) {
            Characteristic ch{kinds[i], std::move(*info)};
            run.catalogs.insert_or_assign(folder.url, ch);
            m_summaries->insert_or_assign(folder.url, CachedCharacteristic{listing.catalogStamp, ch});
            return ch;
        }
    }
    const Characteristic plain{listing.hasMedia ? Kind::media : Kind::empty, {}};
    m_summaries->insert_or_assign(folder.url, CachedCharacteristic{listing.catalogStamp, plain});
    return plain;
}

// Tells whether a folder with this characteristic is the place of the given node. For an event or
// shoe box folder, a catalog file of the same kind must name both this library and the node, a
// folder without one is accepted by its URL alone, and a catalog file of another kind is refused.
bool ChangeDetector::corresponds(const Characteristic& ch, RuntimeNodeID node, URLNode url) const
{
    using Kind = Characteristic::Kind;
    const bool ours = ch.info.libraryID == m_library.getNodeID(m_library.rootNode().runtimeID());
    const auto typeIndex = node.type();
    if (typeIndex == nodeTypeIndex<EventNodeData>)
        return ch.kind == Kind::event ? ours && ch.info.id == m_library.getNodeID(node)
                                      : ch.kind == Kind::media || ch.kind == Kind::empty
                                            ? m_library.getNodeByURL(url) == node
                                            : false;
    if (typeIndex == nodeTypeIndex<ShoeBoxFolderNodeData>)
        return ch.kind == Kind::shoeBoxFolder ? ours && ch.info.id == m_library.getNodeID(node)
                                              : ch.kind == Kind::media || ch.kind == Kind::empty
                                                    ? m_library.getNodeByURL(url) == node
                                                    : false;
    if (typeIndex == nodeTypeIndex<RootNodeData>)
        return ch.kind == Kind::library ? ch.info.id == m_library.getNodeID(node) : ch.kind != Kind::event &&
                                                                                        ch.kind != Kind::shoeBoxFolder;
    return false;
}

// Returns whether walk should go on into the folder. On the way it may set folder.owner to the
// folder's own node, and it reports a folder that is new, foreign, returned or copied as a single
// change.
bool ChangeDetector::classifyFolder(PendingFolder& folder, const FolderListing& listing, ScanRun& run)
{
    using Kind = Characteristic::Kind;
    const URLNode url = folder.url;
    const bool referencedOwner = std::visit(
        [](auto node) {
            if constexpr (std::is_same_v<decltype(node), Node<EventNodeData>>)
                return node && node.localFlags().referenced();
            else if constexpr (std::is_same_v<decltype(node), Node<ShoeBoxFolderNodeData>>)
                return node && node.flags().referenced();
            else
                return false;
        },
        folder.owner);
    const RuntimeNodeID expected = url == m_basePath ? m_library.rootNode().runtimeID() : m_library.getNodeByURL(url);
    const Characteristic ch = characteristicOf(folder, listing, run);
    if (expected && corresponds(ch, expected, url)) {
        if (expected.type() == nodeTypeIndex<EventNodeData>)
            folder.owner = Node<EventNodeData>(expected);
        else if (expected.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
            folder.owner = Node<ShoeBoxFolderNodeData>(expected);
        else if (expected.type() == nodeTypeIndex<RootNodeData>)
            folder.owner = m_library.rootNode();
        return true;
    }
    auto report = [&](DetectedChange change) {
        addChange(url, std::move(change));
        // Keeps what lies below from being reported on its own: finalizeScan drops such file
        // entries, and checkFileNode holds back removals.
        run.skipped.insert(url);
    };
    switch (ch.kind) {
    case Kind::empty:
        return true;
    case Kind::media:
        // Inside an event or shoe box folder a media subfolder is simply part of it. Only one
        // whose owner is the root is offered as new.
        if (!std::holds_alternative<Node<RootNodeData>>(folder.owner))
            return true;
        if (expected) {
            logger.warn("Got node for directory, which is not the owner: {} <-> {}", url.toString(),
                        m_library.getNodeID(expected).toString());
            return true;
        }
        logger.diagnostic("Detected media folder: {}", url.toString());
        report(AddMediaFolder{{url, m_library.rootNode()}});
        // The walk goes on below a reported media folder. finalizeScan later drops the file and
        // media folder entries found there, while an event or shoe box folder deeper down keeps
        // its own entry.
        return true;
    // Reached when the catalog file is not the one expected here, for example with another library
    // kept inside this one. Its content is left alone and nothing is reported.
    case Kind::library:
        return false;
    case Kind::event:
    case Kind::shoeBoxFolder:
        break;
    }
    const bool isEvent = ch.kind == Kind::event;
    const NodeID ownerID = m_library.getNodeID(std::visit([](auto node) { return node.runtimeID(); }, folder.owner));
    // The folder carries the ID of its own owner, as when an event's catalog file also lies in a
    // subfolder of that event. It is walked as an ordinary part of the owner.
    if (ch.info.id == ownerID)
        return true;
    // The library is compared before the node ID is looked up in this catalog, because an ID from
    // another library does not refer to a node here. Below a referenced owner, foreign folders are
    // passed over without a report.
    if (ch.info.libraryID != run.libraryID) {
        if (referencedOwner)
            return false;
        if (isEvent)
            report(AddForeignEvent{{url, ch.info.id, ch.info.caption, folder.owner}});
        else
            report(AddForeignShoeBox{{url, ch.info.id, {}, folder.owner}});
        return false;
    }
    // With this library at /Lib, a catalog file in /Lib/Backup/Lib/A that names /Lib/Backup/Lib as
    // its library belongs to the nested copy.
    const URLNode lib = ch.info.libraryURL;
    if (lib && lib != m_basePath && m_basePath.isAncestorOf(lib) && lib.isAncestorOf(url))
        return false; // a copy of this library inside its own folder
    const RuntimeNodeID node = m_library.getRuntimeNodeID(ch.info.id);
    const bool owned = node && (isEvent ? node.type() == nodeTypeIndex<EventNodeData> &&
                                              m_library.getOwner(Node<EventNodeData>(node))
                                        : node.type() == nodeTypeIndex<ShoeBoxFolderNodeData> &&
                                              m_library.getOwner(Node<ShoeBoxFolderNodeData>(node)));
    // The node may be absent, of the other type or without an owner. In each case the catalog no
    // longer holds this folder, so it is reported as returned and not as copied.
    if (!owned) {
        if (isEvent)
            report(ReturnEvent{{url, ch.info.id, ch.info.caption, folder.owner}});
        else
            report(ReturnShoeBox{{url, ch.info.id, {}, folder.owner}});
        return false;
    }
    const URLNode original = isEvent ? Node<EventNodeData>(node).tryGetURL() : Node<ShoeBoxFolderNodeData>(node).tryGetURL();
    if (original && (original == url || original.isAncestorOf(url) || url.isAncestorOf(original))) {
        // A stray catalog file inside the original's own folder tree.
        logger.diagnostic("Detected supurious moved/copied {} file within the same folder hierarchy as the original "
                          "event. Removing.",
                          isEvent ? "event" : "shoe box folder");
        const auto file = folder.path / (isEvent ? "Quillo Event File.quillonode"
                                                 : "Quillo Individual Photos File.quillonode");
        // A failure is only logged, since the folder is walked as part of its surroundings either
        // way.
        try {
            runInWorker([&] {
                struct stat info {};
                if (::lstat(file.c_str(), &info) == 0)
                    moveToUserTrash(file);
            });
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error,
                           isEvent ? "Failed to remove supurious event node file"
                                   : "Failed to remove supurious shoe box folder node file",
                           e);
        }
        return true;
    }
    // Reported as a copy for now. If the original's folder turns out to be gone, scanNode turns
    // the entry into a move.
    if (isEvent)
        report(CopyEvent{{url, folder.owner, Node<EventNodeData>(node)}});
    else
        report(CopyShoeBox{{url, folder.owner, Node<ShoeBoxFolderNodeData>(node)}});
    return false;
}

// Drops entries that place a file or media folder below a folder reported as a whole, which would
// otherwise be handed out a second time on their own. Changes, removals and recoveries of known
// nodes stay. It goes over the full list at the end of the run, so entries left from earlier runs
// are filtered as well.
void ChangeDetector::finalizeScan(ScanRun& run)
{
    if (run.skipped.empty())
        return;
    std::vector<DetectedChange> kept;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        auto& entry = m_entries[i];
        const bool placed = std::holds_alternative<MoveFile>(entry) || std::holds_alternative<CopyFile>(entry) ||
                            std::holds_alternative<AddFile>(entry) || std::holds_alternative<AddMediaFolder>(entry);
        if (placed && inSkippedFolder(locationOf(entry), run)) {
            logger.diagnostic("Eliminating change #{}, because it is in a skipped folder", i + 1);
            continue;
        }
        kept.push_back(std::move(entry));
    }
    m_entries = std::move(kept);
}

} // namespace quillo
