/*
 * Removes empty folders in two ways: one walks up from a folder through its parents, the other
 * first walks down to the leaves and starts the upward walk from each. Every disk access runs on a
 * worker while the caller waits.
 */
#include "librarystorage/storage/FolderCleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/storage/UserTrash.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

bool isHidden(const fs::path& entry) { return entry.filename().string().starts_with("."); }

// Whether the folder exists and holds nothing but hidden entries.
bool isEmptyFolder(const fs::path& folder)
{
    // lstat does not follow links, so a link to a folder is not taken for an empty folder. A
    // folder that is gone gives false too.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!isHidden(entry.path()))
            return false;
    return true;
}

} // namespace

void cleanupIntermediateFolders(URLNode libraryFolder, URLNode folder)
{
    if (!libraryFolder.isAncestorOf(folder))
        throw std::logic_error("Attempt to clean up non-library path: " + folder.toString());
    // For folder a/b in the library, b is tried first, then a. The library folder is not its own
    // ancestor, which ends the loop before it is touched.
    for (URLNode at = folder; libraryFolder.isAncestorOf(at); at = at.parent()) {
        const fs::path path = at.toNativePath();
        if (!runInWorker([&] { return isEmptyFolder(path); }))
            return;
        // rmdir refuses a folder that still holds hidden entries; that one goes to the trash below
        // instead.
        const bool removed = runInWorker([&] { return ::rmdir(path.c_str()) == 0; });
        if (!removed) {
            logger.error("Could not delete \"empty\" folder directly: {}", at.toString());
            runInWorker([&] { moveToUserTrash(path); });
        }
    }
}

void cleanupEmptyFolderHierarchy(URLNode libraryFolder, URLNode folder)
{
    // Leaves first, found without recursion; each leaf's upward walk removes
    // the parents that it leaves empty.
    std::vector<URLNode> pending{folder};
    try {
        while (!pending.empty()) {
            const URLNode at = pending.back();
            pending.pop_back();
            const fs::path path = at.toNativePath();
            std::vector<std::string> subfolders;
            const bool exists = runInWorker([&] {
                struct stat info {};
                if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                    return false;
                // Linked folders are not entered, so the search stays inside the real tree.
                for (const auto& entry : fs::directory_iterator(path))
                    if (!isHidden(entry.path()) && entry.is_directory() && !entry.is_symlink())
                        subfolders.push_back(entry.path().filename().string());
                return true;
            });
            if (!exists)
                continue;
            // A leaf here may still hold files; the upward walk then stops at once. When it does
            // remove the leaf, it may climb above the starting folder too.
            if (subfolders.empty()) {
                // Without this test, the library folder itself as a leaf would make the call
                // throw.
                if (libraryFolder.isAncestorOf(at))
                    cleanupIntermediateFolders(libraryFolder, at);
                continue;
            }
            for (const auto& name : subfolders) {
                // A name that cannot be converted skips just its own subtree; its siblings are
                // still handled.
                try {
                    pending.push_back(at / URLPath::fromNativePath(name));
                } catch (const std::exception& error) {
                    logger.failure(
                        LogLevel::error, "Failed to convert folder name to inet path segment: " + name, error);
                }
            }
        }
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to clean up possibly empty scaffold folder", error);
    }
}

} // namespace quillo
