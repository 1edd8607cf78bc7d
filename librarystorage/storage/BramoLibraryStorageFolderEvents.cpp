// Creating, deleting and restoring events.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FolderCleanup.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/LocationPatterns.h"
#include "librarystorage/storage/UserTrash.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

DateTime localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return DateTime{static_cast<std::int16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
        static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_hour),
        static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_sec)};
}

// Removes what of a deleted container's folder tree belongs to it: its
// files and catalog files are deleted, hidden entries go to the user's
// trash, anything else stays with the folders that hold it. No link is followed.
void safeRemoveContainerFolder(const fs::path& root, const std::function<bool(const fs::path&)>& belongs)
{
    std::vector<std::pair<fs::path, bool>> stack{{root, false}};
    while (!stack.empty()) {
        auto [folder, visited] = stack.back();
        if (!visited) {
            stack.back().second = true;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                const fs::path path = entry.path();
                const std::string name = path.filename().string();
                try {
                    if (entry.is_directory() && !entry.is_symlink()) {
                        if (name.starts_with("."))
                            moveToUserTrash(path);
                        else
                            stack.emplace_back(path, false);
                    } else if (name == "Quillo Event File.quillonode" || name == "event.sdl"
                        || name == "Quillo Individual Photos File.quillonode" || name == "shoebox.sdl"
                        || belongs(path)) {
                        fs::remove(path);
                    } else if (name.starts_with(".") || name.ends_with(".tmp")) {
                        moveToUserTrash(path);
                    }
                } catch (const std::exception& failure) {
                    logger.debug("Could not delete '{}': {}", path.string(), failure.what());
                }
            }
            continue;
        }
        stack.pop_back();
        if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
            logger.debug("Could not delete directory '{}': {}", folder.string(), std::strerror(errno));
    }
}

} // namespace

Node<EventNodeData> BramoLibraryStorageFolder::createEvent(std::string_view caption)
{
    EventNodeData data;
    data.caption = Text(std::string(caption));
    data.keyTime = localNow();
    const auto event = library().create(std::move(data), NodeID::generate());
    const URLNode folder
        = m_basePath / URLPath::parse(getEventLocation(event, library().rootNode().eventLocationPattern().str()));
    URLLock lock = writeLockURLNodes({folder.parent()});
    library().rootNode().events().add(event);
    createNodeFolder(lock, event, folder);
    storeEventFile(event, lock);
    return event;
}

void BramoLibraryStorageFolder::clearDeletedEventFolder(Node<EventNodeData> event, URLNode folder)
{
    const NodeID id = library().getNodeID(event.runtimeID());
    const fs::path path = folder.toNativePath();
    std::vector<fs::path> ownFiles;
    event.files().get().forEach([&](Node<FileNodeData> file) {
        if (!file.flags().inTrash())
            if (URLNode url = file.tryGetURL())
                ownFiles.push_back(url.toNativePath());
    });
    runInWorker([&] {
        const auto summary = readFolderSummary(path, CatalogKind::event);
        if (!summary || summary->id != id) {
            logger.warn("Failed to determine folder characteristic for deleted event, not attempting to delete event "
                        "catalog files");
            return;
        }
        safeRemoveContainerFolder(path, [&](const fs::path& entry) {
            return std::find(ownFiles.begin(), ownFiles.end(), entry) != ownFiles.end();
        });
    });
}

void BramoLibraryStorageFolder::deleteEventToLibraryTrash(Node<EventNodeData> event)
{
    if (event.flags().inTrash())
        return;
    logger.diagnostic("Deleting event {} ({}) with mode {}...", library().getNodeID(event.runtimeID()).toString(),
        event.caption().str(), "libraryTrash");
    const bool wasHidden = event.flags().hidden();
    event.flags().hidden(true);
    try {
        const URLNode url = event.tryGetURL();
        std::vector<Node<FileNodeData>> files;
        event.files().get().forEach([&](Node<FileNodeData> file) {
            if (!file.flags().inTrash())
                files.push_back(file);
        });
        if (files.empty()) {
            if (url) {
                URLLock lock = writeLockURLNodes({url});
                clearDeletedEventFolder(event, url);
            }
            library().rootNode().pinnedEvents().remove(event);
            library().rootNode().events().remove(event);
        } else {
            moveToLibraryTrash(files);
            if (url)
                clearDeletedEventFolder(event, url);
            event.flags().inTrash(true);
        }
        if (url && m_basePath.isAncestorOf(url.parent())) {
            try {
                cleanupIntermediateFolders(m_basePath, url.parent());
            } catch (const std::exception& error) {
                logger.warn("Failed to clean up intermediate folder '{}': {}", url.parent().toString(), error.what());
            }
        }
        event.localPath(NodePath());
    } catch (...) {
        if (!wasHidden)
            event.flags().hidden(false);
        throw;
    }
}

void BramoLibraryStorageFolder::restoreEvent(Node<EventNodeData> event, bool restoreTheFiles)
{
    if (!event.flags().inTrash())
        return;
    event.flags().inTrash(false);
    event.flags().hidden(false);
    bool changed = false;
    organizeEvent(event, changed);
    if (restoreTheFiles) {
        std::vector<Node<FileNodeData>> files;
        event.files().get().forEach([&](Node<FileNodeData> file) {
            if (file.flags().inTrash())
                files.push_back(file);
        });
        restoreFiles(files);
    }
}

} // namespace quillo
