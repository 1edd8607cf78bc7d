#include "librarystorage/sync/SidecarCopies.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "filesystem/FileType.h"
#include "filesystem/io/FileCopy.h"
#include "library/relations/FileRelations.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/sync/DeletedAndModifiedFiles.h"
#include "librarystorage/sync/LibraryStructureChanges.h"
#include "librarystorage/sync/SetAside.h"

namespace quillo::sync {
namespace {

constexpr LogChannel sidecarCopiesLog("bramo.library.sync");

// Whether the sidecar stays a file of this library with its bytes here.
bool staysHere(FileNode sidecar)
{
    if (sidecar.flags().inTrash() || sidecar.localFlags().missing() || !ownedByRootNode(sidecar.runtimeID()))
        return false;
    const auto event = as<EventNodeData>(ownerID(sidecar));
    return !(event && event.flags().inTrash());
}

std::string decodedName(URLNode url) { return decodePercent(url.encodedName()); }

// The sidecar's name with the photo's stem replaced by that of its new name;
// the sidecar's own name when it does not start with the photo's stem.
std::string copyName(const std::string& sidecar, const std::string& photo, const std::string& placedPhoto)
{
    const std::string stem = splitName(photo).stem;
    if (!sidecar.starts_with(stem))
        return sidecar;
    return splitName(placedPhoto).stem + sidecar.substr(stem.size());
}

// The files the photo's sidecar relations name, and the XMP sidecar named
// like it beside it: the relations of a photo in the trash may be purged
// before its bytes go aside.
std::vector<FileNode> sidecarsOf(FileNode photo, URLNode oldPlace)
{
    std::vector<FileNode> sidecars;
    const std::string name = decodedName(oldPlace);
    if (!isMediaFile(name))
        return sidecars;
    iterateRelatedFiles(
        photo, FileRelation::sidecar, [&](FileNode sidecar) { sidecars.push_back(sidecar); }, false);
    const URLNode named = oldPlace.parent() / encodePathSegment(splitName(name).stem + ".xmp");
    const auto beside = as<FileNodeData>(Library::forNode(photo.runtimeID()).getNodeByURL(named));
    if (beside && std::find(sidecars.begin(), sidecars.end(), beside) == sidecars.end())
        sidecars.push_back(beside);
    return sidecars;
}

void copyAside(FileNode sidecar, URLNode oldPlace, URLNode placed)
{
    const URLNode from = sidecar.tryGetURL();
    if (!from)
        return;
    try {
        const URLNode target = placed.parent()
            / encodePathSegment(copyName(decodedName(from), decodedName(oldPlace), decodedName(placed)));
        URLLock lock = lockForSetAside(from, target);
        const StorageNode found = lookupFileNode(from.url());
        if (!found || found.isDirectory())
            return;
        const URLNode free = getUnusedURL(target);
        copyFileLocked(lock, from, free, true);
        sidecarCopiesLog.info("{} stays in the library; a copy of it was set aside with its photo as {}",
            plainPath(from), plainPath(free));
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        sidecarCopiesLog.failure(
            LogLevel::warn, "Failed to set aside a copy of " + plainPath(from) + " with its photo", e);
    }
}

} // namespace

void copySidecarsAside(FileNode photo, URLNode oldPlace, URLNode placed)
{
    for (const FileNode sidecar : sidecarsOf(photo, oldPlace))
        if (staysHere(sidecar))
            copyAside(sidecar, oldPlace, placed);
}

} // namespace quillo::sync
