#pragma once
// Automatic imports from watched folders: one watcher per auto-import node of
// the library's own instance whose folder is there now. Shortly after files
// stop arriving, what the folder holds is collected and handed to the import
// callback, which runs the import and returns once it has ended.
#include <functional>
#include <memory>
#include <vector>

#include "core/runtime/Time.h"
#include "core/signal/Signal.h"
#include "librarybase/store/Library.h"
#include "librarystorage/import/CollectFiles.h"
#include "librarystorage/import/ImportTypes.h"

namespace quillo {
class BramoLibraryStorage;
class DelayedAction;
}

namespace quillo::registry {

class SyncServerLink;

struct AutoImporterEvent {
    BramoLibraryStorage* libraryStorage = nullptr;
    URLNode sourcePath;
    std::vector<FileGroup> groups;
    FileImportFlags flags;
    Node<AutoImportNodeData> node;
};
using AutoImportCallback = std::function<void(const AutoImporterEvent&)>;

// The flags an auto-import source passes on to the import.
FileImportFlags importFlagsOf(AutoImportFlagsSet flags);

struct AutoImporterTiming {
    Duration updateDelay = std::chrono::milliseconds(100);
    Duration importDelay = std::chrono::milliseconds(500);
    Duration importMaxDelay = std::chrono::seconds(10);
};

class AutoImporter {
public:
    // Nothing is watched before startWatching. The sync server may be null.
    AutoImporter(Library& library, BramoLibraryStorage& storage, SyncServerLink* syncServer,
                 AutoImportCallback importCallback, AutoImporterTiming timing = {});
    ~AutoImporter();
    AutoImporter(const AutoImporter&) = delete;
    AutoImporter& operator=(const AutoImporter&) = delete;

    void startWatching();
    // True stops every watcher until false; waits for the update. Never throws.
    void suspended(bool value);
    // Stops everything; a running import is awaited.
    void dispose();

    // The folders watched now.
    std::vector<URLNode> watchedFolders() const;

    class WatcherTask;

private:
    void updateWatchers();

    Library& m_library;
    BramoLibraryStorage& m_storage;
    SyncServerLink* m_syncServer;
    std::vector<std::unique_ptr<WatcherTask>> m_tasks;
    ConnectionContainer m_changeConns;
    std::shared_ptr<DelayedAction> m_updateAction;
    bool m_suspended = false;
    bool m_disposed = false;
    AutoImportCallback m_importCallback;
    AutoImporterTiming m_timing;
};

} // namespace quillo::registry
