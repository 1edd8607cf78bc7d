/*
 * Moves a local file out of the way into "remotely-deleted" so that a synchronisation cannot
 * overwrite it. The target from setAsideTarget is only the wished place: it goes into
 * lockForSetAside, and under that lock moveAside picks the free name. setAsideUnlessReplaceable
 * puts a checksum test before the same move.
 */
#include "librarystorage/sync/SetAside.h"

#include <algorithm>
#include <stdexcept>

#include "base/storage/Storage.h"
#include "core/log/Log.h"
#include "filesystem/io/FileCopy.h"
#include "librarystorage/sync/FileLocks.h"
#include "librarystorage/sync/FilePlaces.h"
#include "librarystorage/sync/LibraryStructureChanges.h"

namespace quillo::sync {

namespace {

constexpr LogChannel setAsideLog("bramo.library.sync");

} // namespace

URLNode setAsideTarget(URLNode base, URLNode url, URLNode ownerURL)
{
    const URLNode folder = base / remotelyDeletedFolderName;
    if (base.isAncestorOf(url))
        return folder / pathBelow(base, url);
    if (ownerURL) {
        // Taking the parent as anchor keeps the folder's own name: with ownerURL /photos/trip, the
        // file /photos/trip/a.jpg goes to trip/a.jpg below "remotely-deleted". A folder without a
        // parent is its own anchor.
        const URLNode anchor = ownerURL.parent() ? ownerURL.parent() : ownerURL;
        if (anchor.isAncestorOf(url))
            return folder / pathBelow(anchor, url);
    }
    throw std::runtime_error(plainPath(url) + " lies neither in the library folder nor in its former folder");
}

URLLock lockForSetAside(URLNode file, URLNode target) { return writeLockFolders(target.parent(), file.parent()); }

URLNode moveAside(URLLock& lock, URLNode from, URLNode target)
{
    const StorageNode found = lookupFileNode(from.url());
    if (!found || found.isDirectory())
        return {};
    createDirectory(target.parent().url(), true);
    setAsideLog.debug("Move to remotely-deleted: {}", from.toString());
    const URLNode free = getUnusedURL(target);
    // Looks at the chosen name once more, so that a name taken after all ends in an exception and
    // not in a replaced file.
    if (lookupStorageNode(free.url()))
        throw std::runtime_error("The name " + plainPath(free) + " is taken");
    moveFileLocked(lock, from, free, true);
    return free;
}

URLNode setAsideUnlessReplaceable(URLLock& lock, URLNode place, std::initializer_list<StrongChecksum> replaceable,
                                  URLNode target)
{
    const StorageNode found = lookupFileNode(place.url());
    if (!found || found.isDirectory())
        return {};
    const StrongChecksum here = calculateChecksum(place.url());
    // With an empty list of checksums, whatever file lies at the place is set aside.
    if (std::find(replaceable.begin(), replaceable.end(), here) != replaceable.end())
        return {};
    const URLNode placed = moveAside(lock, place, target);
    // moveAside looks for the file again; if it has gone since the checksum was taken, the result
    // is null and no warning is logged.
    if (placed)
        setAsideLog.warn("{} was made here and on another device; the version made here was set aside as {}",
                         plainPath(place), plainPath(placed));
    return placed;
}

std::string plainPath(URLNode url)
{
    if (url.schema() == "file")
        return url.toNativePath().string();
    return url.toString();
}

} // namespace quillo::sync
