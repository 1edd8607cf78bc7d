// Deleting files: into the library trash, the user's trash or for good,
// and taking deleted files out of the catalog.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/log/Log.h"

#include "core/bytes/AllZero.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/NodeReferences.h"
#include "librarystorage/storage/UserTrash.h"

namespace quillo {
namespace {

// Deletes files and then takes them out of the catalog. Deletion into the library trash is handed
// on whole; the other modes go file by file, each under a write lock and after a checksum
// comparison. Errors are collected rather than ending the loop, so one bad file does not hold up
// the rest. The files that did go are passed to handleDeletedFiles, which removes them from their
// containers and drops references to them, and only then are the errors thrown.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

} // namespace

void BramoLibraryStorageFolder::deleteFiles(
    const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode, const std::vector<FixedBytes<16>>& checksums)
{
    URLLock none;
    deleteFiles(none, files, mode, checksums);
}

// The two vectors run in parallel: checksums[i] is what files[i] is expected to have. An all-zero
// entry waives the comparison.
void BramoLibraryStorageFolder::deleteFiles(URLLock& callerLock, const std::vector<Node<FileNodeData>>& files,
    FileDeletionMode mode, const std::vector<FixedBytes<16>>& checksums)
{
    // Tested before the empty case, so no files with one checksum is an error as well.
    if (files.size() != checksums.size())
        throw std::invalid_argument("Each deleted file needs its expected weak checksum.");
    if (files.empty())
        return;
    if (mode == FileDeletionMode::libraryTrash) {
        deleteIntoLibraryTrash(callerLock, files);
        return;
    }
    Library& lib = library();
    std::string failures;
    std::vector<Node<FileNodeData>> deleted;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto file = files[i];
        // A file already known to be missing is treated like one without a URL: no lock, no disk
        // access, just removal from the catalog.
        const URLNode url = file.localFlags().missing() ? URLNode() : file.tryGetURL();
        if (!url) {
            logger.warn("Node {} has no URL, just removing from library.", lib.getNodeID(file.runtimeID()).toString());
            deleted.push_back(file);
            continue;
        }
        try {
            // A lock held by the caller is used for every file; otherwise each file gets its own,
            // which ends with its loop pass.
            URLLock lock = callerLock.locked() ? callerLock : writeLockURLNodes({url});
            if (entryExists(url)) {
                // Compared under the lock, right before deletion. On a mismatch the file stays
                // both on disk and in the catalog.
                if (!isAllZero(checksums[i]) && determineWeakChecksum(file) != checksums[i])
                    throw std::runtime_error("File has changed on disk. Retry deletion.");
                const auto path = url.toNativePath();
                if (mode == FileDeletionMode::permanent) {
                    logger.debug("Delete file: {}", url.toString());
                    runInWorker([&] {
                        // ENOENT is no failure: the file may vanish after the entryExists test,
                        // and then the goal is reached anyway.
                        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                            throw std::system_error(errno, std::generic_category(), "Failed to delete " + path.string());
                    });
                } else {
                    logger.debug("Move to system trash: {}", url.toString());
                    runInWorker([&] { moveToUserTrash(path); });
                }
                // Reached only once the disk step has succeeded, so a failed deletion leaves the
                // flag as it was.
                file.localFlags().missing(true);
            }
            deleted.push_back(file);
        } catch (const std::exception& error) {
            if (!failures.empty())
                failures += '\n';
            failures += files.size() == 1 ? std::string(error.what()) : url.toString() + ": " + error.what();
        }
    }
    handleDeletedFiles(deleted);
    if (!failures.empty())
        throw std::runtime_error(failures);
}

void BramoLibraryStorageFolder::handleDeletedFiles(const std::vector<Node<FileNodeData>>& files)
{
    if (files.empty())
        return;
    Library& lib = library();
    // A transfer still waiting for a deleted file ends with a warning.
    for (const auto file : files)
        if (file.localFlags().importing())
            forgetImport(file.importSourceURL());
    // Files without an owner are left out here, but their references are still removed at the end.
    std::vector<std::pair<std::uint64_t, Node<FileNodeData>>> byOwner;
    for (const auto file : files)
        if (const RuntimeNodeID owner = lib.getOwner(file).runtimeID())
            byOwner.emplace_back(owner.asInteger(), file);
    // Brings files of one owner next to each other, so each container gets a single remove call.
    // Owners 7, 3, 7 become 3, 7, 7 and give two groups; being stable, the sort keeps the files'
    // order within a group.
    std::stable_sort(byOwner.begin(), byOwner.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t first = 0; first < byOwner.size();) {
        std::size_t end = first;
        std::vector<Node<FileNodeData>> group;
        while (end < byOwner.size() && byOwner[end].first == byOwner[first].first)
            group.push_back(byOwner[end++].second);
        const RuntimeNodeID owner = RuntimeNodeID::fromInteger(byOwner[first].first);
        if (owner.type() == nodeTypeIndex<EventNodeData>)
            Node<EventNodeData>(owner).files().remove(group);
        else if (owner.type() == nodeTypeIndex<ShoeBoxFolderNodeData>)
            Node<ShoeBoxFolderNodeData>(owner).files().remove(group);
        first = end;
    }
    removeAllReferencesTo(lib, files);
}

} // namespace quillo
