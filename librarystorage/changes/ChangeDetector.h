#pragma once
// Keeps a loaded library's catalog in step with what other programs do in
// its folder: watches the library folder and its referenced folders, keeps
// the folders in which something happened, and on request scans them
// against the catalog into detected changes. It never changes the catalog.
#include <functional>
#include <memory>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "base/storage/IDirectoryWatcher.h"
#include "core/runtime/Task.h"
#include "core/runtime/TaskMutex.h"
#include "core/signal/Signal.h"
#include "filesystem/url/URLNode.h"
#include "librarystorage/changes/AuxiliaryPaths.h"
#include "librarystorage/changes/DetectedChange.h"
#include "librarystorage/changes/FolderListing.h"
#include "librarystorage/changes/KnownFileStates.h"

namespace quillo {

class Library;
class DuplicateDetector;

struct URLNodeHash {
    std::size_t operator()(URLNode node) const { return node.toHash(); }
};
using URLNodeSet = boost::unordered_flat_set<URLNode, URLNodeHash>;

class ChangeDetector {
public:
    struct ScanProgress {
        URLNode currentFolder;
        RuntimeNodeID currentNode;
    };
    enum class Status { ok = 0, canceled = 1 };
    // Answers false to cancel the scan; must not throw.
    using ProgressCallback = std::function<bool(const ScanProgress&)>;

    ChangeDetector(Library& library, URLNode basePath, const KnownFileStates& fileStates,
                   DuplicateDetector& duplicateDetector);
    ~ChangeDetector();
    ChangeDetector(const ChangeDetector&) = delete;
    ChangeDetector& operator=(const ChangeDetector&) = delete;

    // Raised when folders became outstanding.
    Signal<>& changeSignal() { return m_changeSignal; }

    // The library folder becomes outstanding; watchers start for it and the
    // referenced event and shoe-box folders, and follow catalog changes.
    void startWatching();
    // Ends every watcher and forgets the outstanding folders; the detected
    // entries stay.
    void stopWatching();
    void dispose() { stopWatching(); }

    // Starts watchers for watched roots without a working one (also one
    // whose reading failed), ends those no longer needed; every root that
    // gets a new watcher is outstanding.
    void updateWatchers();
    // The library folder, then the referenced event and shoe-box folders.
    std::vector<URLNode> collectScannedPaths() const;

    void markFolderForScan(URLNode folder) { markOutstanding(folder); }
    const URLNodeSet& outstandingURLs() const { return m_outstanding; }
    bool isAuxiliary(URLNode url) const;

    void peekChanges(const std::function<void(const std::vector<DetectedChange>&)>& callback) const
    {
        callback(m_entries);
    }
    // Scans, then hands each entry over; an entry answered false stays with
    // those after it, ahead of entries added meanwhile.
    Status consumeChanges(const std::function<bool(DetectedChange&, std::size_t, std::size_t)>& handle,
                          const ProgressCallback& progress = {});
    // All disk walks of the outstanding folders, then the catalog walk.
    Status scanOutstandingURLs(const ProgressCallback& progress = {});

private:
    struct WatcherTask {
        URLNode url;
        DirectoryWatcherRef watcher;
        Task task;
        bool failed = false;
    };
    struct ScanRun;
    struct PendingFolder;

    void addChange(URLNode url, DetectedChange change);
    void markOutstanding(URLNode url);
    void watch(WatcherTask& watcher);
    void endWatcher(WatcherTask& watcher);
    void startWatcherUpdate();

    Status scanFolder(URLNode url, ScanRun& run, const ProgressCallback& progress);
    Status walk(PendingFolder root, ScanRun& run, const ProgressCallback& progress);
    void classifyFile(URLNode url, const FolderOwner& owner, const ListedEntry& entry, bool hidden, bool skipAdds,
                      ScanRun& run);
    std::optional<DetectedChange> determineFileChange(URLNode url, const FolderOwner& owner, std::uint64_t size,
                                                      std::int64_t modified, bool hidden, ScanRun& run);
    Status scanNodes(URLNode root, ScanRun& run, const ProgressCallback& progress);
    template <class T>
    Status scanNode(URLNode root, Node<T> node, ScanRun& run, const ProgressCallback& progress);
    void checkFileNode(URLNode root, Node<FileNodeData> file, ScanRun& run);
    void finalizeScan(ScanRun& run);
    struct Characteristic;
    // False when the walk must not descend into the folder.
    bool classifyFolder(PendingFolder& folder, const FolderListing& listing, ScanRun& run);
    Characteristic characteristicOf(const PendingFolder& folder, const FolderListing& listing, ScanRun& run);
    bool corresponds(const Characteristic& ch, RuntimeNodeID node, URLNode url) const;
    FolderOwner ownerAt(URLNode url) const;
    bool inSkippedFolder(URLNode url, const ScanRun& run) const;

    Library& m_library;
    URLNode m_basePath;
    const KnownFileStates& m_fileStates;
    DuplicateDetector& m_duplicates;
    AuxiliaryPlaces m_auxiliary;
    std::vector<DetectedChange> m_entries;
    URLNodeSet m_outstanding;
    std::vector<std::unique_ptr<WatcherTask>> m_tasks;
    ConnectionContainer m_changeConns;
    Signal<> m_changeSignal;
    TaskMutex m_scanMutex;
    std::vector<FolderListing> m_listings;
    // Catalog summaries by folder, kept while the folder's catalog files stay the same.
    struct CachedCharacteristic;
    std::unique_ptr<boost::unordered_flat_map<URLNode, CachedCharacteristic, URLNodeHash>> m_summaries;
    URLNodeSet m_foundPlaces;
    // Folders marked while a scan runs: one below a folder the run has
    // already scanned may have changed after its listing, so the next run
    // scans it again instead of taking it as covered.
    URLNodeSet m_markedDuringScan;
    bool m_scanning = false;
    bool m_watching = false;
};

} // namespace quillo
