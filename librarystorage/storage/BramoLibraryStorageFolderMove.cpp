// Moving files between events and shoe-box folders, on disk and in the catalog.
#include <algorithm>
#include <stdexcept>

#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/FsAccess.h"

namespace quillo {
namespace {

// Moves files to another container in the catalog first and on disk second, one group per present
// owner under a lock on both folders. A file whose owner changed before the lock was held goes
// into another round. If the disk step fails for a file, its catalog change is taken back and its
// message collected, while the remaining files go on. The collected messages are thrown together
// at the end.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

// The encoded segments from base down to url; empty when url does not lie below base.
std::vector<std::string> encodedSegmentsBelow(URLNode base, URLNode url)
{
    // For base /lib/E and url /lib/E/a/1.jpg this collects "1.jpg" and "a" and returns them
    // reversed as "a", "1.jpg". For a url outside base the walk runs up to the root, and the test
    // after it discards the result.
    std::vector<std::string> segments;
    for (URLNode at = url; at && at != base; at = at.parent())
        segments.emplace_back(at.encodedName());
    if (!base.isAncestorOf(url))
        return {};
    std::reverse(segments.begin(), segments.end());
    return segments;
}

} // namespace

void BramoLibraryStorageFolder::moveTo(const std::vector<Node<FileNodeData>>& files, Node<EventNodeData> destination)
{
    doMoveTo(files, destination);
}

void BramoLibraryStorageFolder::moveTo(
    const std::vector<Node<FileNodeData>>& files, Node<ShoeBoxFolderNodeData> destination)
{
    doMoveTo(files, destination);
}

// An exception from the end of this method does not mean that nothing was moved: files that are
// not named in its text keep their new container.
template <class T>
void BramoLibraryStorageFolder::doMoveTo(const std::vector<Node<FileNodeData>>& input, Node<T> destination)
{
    std::string failures;
    std::vector<Node<FileNodeData>> pending = input;
    while (!pending.empty()) {
        std::vector<std::pair<RuntimeNodeID, Node<FileNodeData>>> byOwner;
        for (const auto file : pending)
            byOwner.emplace_back(library().getOwner(file).runtimeID(), file);
        // Sorting by owner brings the files of one owner together for one shared lock. The stable
        // sort keeps the caller's order within an owner.
        std::stable_sort(byOwner.begin(), byOwner.end(),
            [](const auto& a, const auto& b) { return a.first.asInteger() < b.first.asInteger(); });
        std::vector<Node<FileNodeData>> retry;
        for (std::size_t begin = 0; begin < byOwner.size();) {
            const RuntimeNodeID owner = byOwner[begin].first;
            std::size_t end = begin;
            while (end < byOwner.size() && byOwner[end].first == owner)
                ++end;
            std::vector<Node<FileNodeData>> group;
            for (std::size_t i = begin; i < end; ++i)
                group.push_back(byOwner[i].second);
            begin = end;
            // Files without an owner have no container to be taken from. They are skipped with a
            // warning and do not count as failures.
            if (!owner) {
                std::string paths;
                for (const auto file : group)
                    paths += (paths.empty() ? "" : ", ") + std::string(file.path().str());
                logger.warn("Skipping move of some files with no owner: {}", paths);
                continue;
            }
            const URLNode targetURL = destination.tryGetURL();
            const URLNode ownerURL = tryContainerURL(owner);
            // Stays unlocked if one of the two containers has no folder. Files are then either
            // changed in the catalog alone or, if they have a place on disk, fail below.
            URLLock lock;
            if (targetURL && ownerURL)
                lock = writeLockBoth(ownerURL, targetURL);

            struct Moving {
                Node<FileNodeData> file;
                URLNode url;
                std::string path; // as it was before the move, for messages
            };
            std::vector<Moving> moving;
            for (const auto file : group) {
                // Asked again now that the lock is held, since the owner may have changed while
                // waiting. URL and path are taken before the containers change.
                if (library().getOwner(file).runtimeID() == owner)
                    moving.push_back({file, file.tryGetURL(), std::string(file.path().str())});
                else
                    retry.push_back(file);
            }
            for (const auto& [file, url, path] : moving) {
                removeFromContainer(owner, file);
                destination.files().add(file);
                // Sets the old URL again under the new container, so the catalog names the place
                // where the file still lies until the disk step has run.
                if (url && !file.flags().inTrash())
                    setLocation(file, url);
            }
            for (const auto& [file, url, path] : moving) {
                if (file.flags().inTrash() || !ownerURL || !url)
                    continue;
                logger.debug("Physical move '{}'", path);
                try {
                    if (!targetURL)
                        throw std::runtime_error(
                            "Attempt to move physically present file into target node that is not physically present");
                    // Sub-folders are kept relative to this base. With owner /lib/A, target
                    // /lib/A/B and file /lib/A/x/1.jpg the base is /lib/A and the file goes to
                    // /lib/A/B/x/1.jpg. With target /lib/A/S/B the base is /lib/A/S, the file is
                    // not below it, and only its name is kept: /lib/A/S/B/1.jpg.
                    const URLNode baseFolder = ownerURL.isAncestorOf(targetURL) ? targetURL.parent() : ownerURL;
                    std::vector<std::string> segments = encodedSegmentsBelow(baseFolder, url);
                    if (segments.empty())
                        segments = {std::string(url.encodedName())};
                    // plainFilename is given the decoded name, so the last segment is decoded for
                    // it and encoded again for the URL.
                    segments.back() = encodePathSegment(plainFilename(file, decodePercent(segments.back())));
                    URLNode wanted = targetURL;
                    for (const auto& segment : segments)
                        wanted = getChild(wanted, segment);
                    URLNode placed;
                    // A file that is not on disk cannot be moved. It still gets a free location in
                    // the target folder, so its entry follows the new container.
                    if (entryExists(url)) {
                        placed = moveOrCopyFile(lock, url, wanted, destination.runtimeID(), false);
                    } else {
                        bool extended = false;
                        placed = getAvailablePath(lock, wanted, destination.runtimeID(), &extended);
                    }
                    setLocation(file, placed);
                    file.flags().deduplicatedFilename(placed.encodedName() != wanted.encodedName());
                } catch (const std::exception& error) {
                    logger.debug("Failed to move node file: {}", error.what());
                    failures += (failures.empty() ? "" : "\n") + path + ": " + error.what();
                    // Read before the containers are switched back, then set again afterwards, so
                    // the entry returns to its old owner with the location it had at the time of
                    // the failure.
                    const URLNode now = file.tryGetURL();
                    destination.files().remove(file);
                    addToContainer(owner, file);
                    if (now)
                        setLocation(file, now);
                }
            }
        }
        pending = std::move(retry);
    }
    if (!failures.empty())
        throw std::runtime_error(failures);
}

} // namespace quillo
