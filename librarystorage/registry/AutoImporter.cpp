/*
 * Keeps one watcher task per auto-import source of the library's own instance and turns folder
 * changes into import callbacks. Changes to sources, instance, drives or the device list nudge one
 * delayed update, which compares the sources with the running tasks, keeps the matching ones,
 * starts the new ones and stops the rest. Within a task, a reader waits for directory changes and
 * nudges a second delayed action, whose run collects the whole folder again instead of importing
 * the reported paths. Suspending goes through the same update with no sources taken, while
 * disposing is final.
 */
#include "librarystorage/registry/AutoImporter.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/drives/DriveList.h"
#include "base/storage/IDirectoryWatcher.h"
#include "base/storage/Storage.h"
#include "core/log/Log.h"
#include "core/runtime/DelayedAction.h"
#include "core/runtime/Task.h"
#include "filesystem/volume/VolumeURL.h"
#include "librarystorage/registry/SyncServerLink.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.autoimporter");

} // namespace

// Only these three flags reach the import; importRecursively, flattenDirectories and suspended are
// acted on by the watcher code itself.
FileImportFlags importFlagsOf(AutoImportFlagsSet flags)
{
    return {.keepImportSource = flags.has(AutoImportFlags::keepImportSource),
            .allowDuplicates = flags.has(AutoImportFlags::allowDuplicates),
            .jitCache = flags.has(AutoImportFlags::jitCache)};
}

// One watched folder: a task reading its changes and a debounced import.
class AutoImporter::WatcherTask {
public:
    // Throws when the folder can't be looked up or watched; updateWatchers logs that and goes on
    // with the next source.
    WatcherTask(BramoLibraryStorage& storage, Node<AutoImportNodeData> node, URLNode path,
                const AutoImportCallback& callback, const AutoImporterTiming& timing)
        : m_storage(storage), m_node(node), m_path(path), m_callback(callback)
    {
        const StorageNode folder = lookupDirectoryNode(path.url());
        if (!folder)
            throw std::runtime_error("Failed to look up directory for watching");
        m_watcher = folder.watch(node.flags().get().has(AutoImportFlags::importRecursively));
        if (!m_watcher)
            throw std::runtime_error("Failed to watch " + path.toString());
        m_task = runTask([this] { readChanges(); });
        m_action = delayedAction(timing.importDelay, [this] { doImport(); });
        // Bounds how long steady arrivals can put the import off: with the default timing it waits
        // 500 ms after a change, but no more than 10 s in all.
        m_action->maxDelay(timing.importMaxDelay);
        // A new task imports once without waiting for a change, so files that were in the folder
        // before watching began are collected too.
        m_action->nudge();
    }

    Node<AutoImportNodeData> node() const { return m_node; }
    URLNode path() const { return m_path; }

    // The order matters: the reader uses both the watcher and the action, so it is interrupted and
    // joined before either goes. Resetting the task lets a second call skip the join.
    void stop()
    {
        if (m_task) {
            m_task.interrupt();
            m_task.joinUninterruptible();
            m_task = Task();
        }
        m_watcher = DirectoryWatcherRef();
        if (m_action)
            m_action->shutdown();
    }

private:
    void readChanges()
    {
        // Null for a storage that is not a folder; there is then no library folder to leave out,
        // and every batch of changes nudges the import.
        const auto* folderStorage = dynamic_cast<BramoLibraryStorageFolder*>(&m_storage);
        const URLNode libraryFolder = folderStorage ? folderStorage->basePath() : URLNode();
        std::vector<DirectoryChange> changes;
        try {
            for (;;) {
                changes.clear();
                if (!m_watcher->readChanges(changes, durationMax))
                    continue;
                if (!folderStorage) {
                    m_action->nudge();
                    continue;
                }
                // Removals, and anything inside the library folder, start no import.
                for (const auto& change : changes) {
                    if (change.type == DirectoryChangeType::removed)
                        continue;
                    // Normalised first, so that a path spelled with ".." parts compares properly
                    // with the library folder.
                    const URLNode changed = urlNode(change.path.lexically_normal());
                    if (changed == libraryFolder || libraryFolder.isAncestorOf(changed))
                        continue;
                    // One relevant change is enough, as the import collects the whole folder: a
                    // batch of one removal and two new files gives a single nudge.
                    m_action->nudge();
                    break;
                }
            }
        } catch (const InterruptedException&) {
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to read directory changes. Stopping watcher.", error);
        }
    }

    void doImport()
    {
        // The callback lasts as long as the import, so the action can fire again meanwhile. That
        // run only leaves a note, which the running one turns into a nudge when it finishes.
        if (m_importing) {
            m_hasChangesDuringImport = true;
            return;
        }
        m_importing = true;
        // Clears the flag on every way out, early returns and exceptions included; if it stayed
        // set, each later run would be turned away above.
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{m_importing};
        // The folder may have gone since the nudge, for instance with its drive; nothing is
        // recorded or imported then.
        if (!lookupDirectoryNode(m_path.url()))
            return;
        // This field and the two drive fields below are written only when they differ, so repeated
        // imports from an unchanged place leave the node alone.
        if (m_node.lastKnownPath() != m_path)
            m_node.lastKnownPath(m_path);
        std::vector<FileGroup> groups;
        try {
            // Only a "file" URL has a native path from which a drive can be found.
            if (m_path.schema() == "file") {
                const DriveInfo drive = getDriveForPath(m_path.toNativePath());
                if (m_node.volumeName().view() != drive.volumeName)
                    m_node.volumeName(Text(drive.volumeName));
                if (m_node.driveKind() != drive.kind)
                    m_node.driveKind(drive.kind);
            }
            CollectFilesFlags flags{CollectFilesFlag::ignoreLibraryParts};
            if (m_node.flags().get().has(AutoImportFlags::importRecursively))
                flags.insert(CollectFilesFlag::collectRecursively);
            const URLNode sources[] = {m_path};
            groups = collectFiles(sources, m_path, flags);
        } catch (const InterruptedException&) {
            // Cancellation has to end the run, not be logged as a failed collection by the handler
            // below.
            throw;
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to collect auto-import files in " + m_path.toString(), error);
            return;
        }
        if (!groups.empty() && m_callback) {
            // An empty subfolder on each group drops the folder structure found below the source.
            if (m_node.flags().get().has(AutoImportFlags::flattenDirectories))
                for (auto& group : groups)
                    group.subFolder = URLPath();
            logger.info("Performing automatic import in {}...", m_path.toString());
            m_callback({&m_storage, m_path, std::move(groups), importFlagsOf(m_node.flags().get()), m_node});
        }
        if (m_hasChangesDuringImport) {
            m_hasChangesDuringImport = false;
            m_action->nudge();
        }
    }

    BramoLibraryStorage& m_storage;
    DirectoryWatcherRef m_watcher;
    Task m_task;
    Node<AutoImportNodeData> m_node;
    URLNode m_path;
    std::shared_ptr<DelayedAction> m_action;
    // Refers to the importer's own callback, so a task must not outlive the importer; dispose
    // stops and clears the tasks while it still exists.
    const AutoImportCallback& m_callback;
    bool m_importing = false;
    bool m_hasChangesDuringImport = false;
};

AutoImporter::AutoImporter(Library& library, BramoLibraryStorage& storage, SyncServerLink* syncServer,
                           AutoImportCallback importCallback, AutoImporterTiming timing)
    : m_library(library),
      m_storage(storage),
      m_syncServer(syncServer),
      m_importCallback(std::move(importCallback)),
      m_timing(timing)
{
    m_updateAction = delayedAction(m_timing.updateDelay, [this] { updateWatchers(); });
}

AutoImporter::~AutoImporter() { dispose(); }

void AutoImporter::startWatching()
{
    m_changeConns += m_library.changeSignal<AutoImportNodeData>().connect([this](const auto& change) {
        // The fields an import writes (volume name, last path, drive kind) do not count.
        if (change.template containsField<AutoImportNodeData::Field::flags>()
            || change.template containsField<AutoImportNodeData::Field::url>())
            m_updateAction->nudge();
    });
    m_changeConns += m_library.changeSignal<InstanceNodeData>().connect([this](const auto& change) {
        if (change.template containsField<InstanceNodeData::Field::autoImports>())
            m_updateAction->nudge();
    });
    // A drive that comes or goes can change what a source's volume URL resolves to, and so whether
    // and where it is watched.
    m_changeConns += registerDriveEventHandler([this] { m_updateAction->nudge(); });
    if (m_syncServer)
        m_changeConns += m_syncServer->deviceListChangeSignal().connect([this] { m_updateAction->nudge(); });
    m_updateAction->nudge();
}

// Runs the update directly instead of nudging it. Suspending stops every task; resuming builds new
// ones, and as each starts with an import, files that arrived in between are picked up.
void AutoImporter::suspended(bool value)
{
    if (value == m_suspended || m_disposed)
        return;
    m_suspended = value;
    try {
        m_updateAction->execute();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to update auto importer watcher tasks after suspend/resume", error);
    }
}

// The update action is shut down first, since an update running later could fill the task list
// again. Repeated calls do nothing, so the destructor may follow an explicit call.
void AutoImporter::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_updateAction->shutdown();
    m_changeConns.clear();
    for (auto& task : m_tasks)
        task->stop();
    m_tasks.clear();
}

std::vector<URLNode> AutoImporter::watchedFolders() const
{
    std::vector<URLNode> folders;
    for (const auto& task : m_tasks)
        folders.push_back(task->path());
    return folders;
}

// Rebuilds the task list from the sources. With tasks for A and C and sources A and B, A's task is
// moved over untouched, B gets a new one and C's is stopped at the end.
void AutoImporter::updateWatchers()
{
    std::vector<std::unique_ptr<WatcherTask>> previous;
    previous.swap(m_tasks);
    const auto instance = m_library.rootNode().instance();
    if (instance && !m_suspended) {
        std::vector<Node<AutoImportNodeData>> sources;
        // Gathered first, so that the walk over the library's list is over before folders are
        // looked up and tasks started.
        instance.autoImports().get().forEach([&](Node<AutoImportNodeData> node) { sources.push_back(node); });
        for (const auto node : sources) {
            try {
                if (node.flags().get().has(AutoImportFlags::suspended))
                    continue;
                const URLNode path = resolveVolumeURL(node.url());
                // A source whose volume or folder is absent is passed over without a warning; a
                // later update tries it again.
                if (!path || !lookupStorageNode(path.url()))
                    continue;
                // Entries already moved out are null, hence the check. A node whose path now
                // resolves elsewhere does not match and gets a new task.
                auto kept = std::find_if(previous.begin(), previous.end(), [&](const auto& task) {
                    return task && task->node() == node && task->path() == path;
                });
                if (kept != previous.end()) {
                    m_tasks.push_back(std::move(*kept));
                    continue;
                }
                m_tasks.push_back(std::make_unique<WatcherTask>(m_storage, node, path, m_importCallback, m_timing));
            } catch (const InterruptedException&) {
                throw;
            } catch (const std::exception& error) {
                logger.warn("Error setting up auto-import \"{}\": {}", node.url().toString(), error.what());
            }
        }
    }
    for (auto& task : previous)
        if (task)
            task->stop();
}

} // namespace quillo::registry
