/*
 * Decides whether a URL is a permitted target by walking up its parents, and spells out the path
 * between two nodes. The library folder is tested first; only if that fails is the catalog asked,
 * folder by folder, for an event or shoe-box folder flagged as referenced. requireLibraryPlace
 * turns a refusal into an exception.
 */
#include "librarystorage/sync/FilePlaces.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Assert.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo::sync {
namespace {

// The container whose folder is exactly this URL references it for this device.
bool isReferencedFolder(Library& library, URLNode folder)
{
    const RuntimeNodeID node = library.getNodeByURL(folder);
    if (const auto event = as<EventNodeData>(node))
        return event.localFlags().referenced();
    if (const auto shoeBoxFolder = as<ShoeBoxFolderNodeData>(node))
        return shoeBoxFolder.flags().referenced();
    return false;
}

} // namespace

bool isLibraryPlace(BramoLibraryStorageFolder& storage, URLNode url)
{
    if (url.isNull() || !url.isURL())
        return false;
    const URLNode base = storage.basePath();
    if (base.isAncestorOf(url))
        return true;
    // Up the folders of the URL: one look-up per level, however many containers there are.
    Library& library = storage.library();
    // Starts at the parent, so a referenced folder does not qualify through its own flag, only
    // what lies below it.
    for (URLNode folder = url.parent(); folder && folder.isURL(); folder = folder.parent()) {
        if (isReferencedFolder(library, folder))
            return true;
    }
    return false;
}

void requireLibraryPlace(BramoLibraryStorageFolder& storage, URLNode url)
{
    if (!isLibraryPlace(storage, url))
        throw std::runtime_error(url.toString() + " lies outside the library folder and the folders it references");
}

URLPath pathBelow(URLNode ancestor, URLNode node)
{
    QUILLO_ASSERT(ancestor.isAncestorOf(node), "A relative path needs an ancestor");
    std::vector<URLPathSegment> segments;
    // Gathered from the node upwards: for /a and /a/b/c this collects c, then b, and the reversal
    // gives b/c. The walk stops only on meeting the ancestor, hence the assertion.
    for (URLNode current = node; current != ancestor; current = current.parent())
        segments.push_back({std::string(current.encodedName()), '/'});
    std::reverse(segments.begin(), segments.end());
    segments.back().separator = 0;
    return URLPath(std::move(segments));
}

} // namespace quillo::sync
