#include "librarystorage/sync/URLFixup.h"

#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

using FixupContainerURLs = std::unordered_set<URLNode>;

URLNode freeSiblingName(URLNode conflict, const FixupContainerURLs& containers)
{
    const std::string name = decodePercent(conflict.encodedName());
    for (std::uint64_t counter = 1;; ++counter) {
        URLNode candidate = conflict.parent() / encodePathSegment(fmt::format("{} ({})", name, counter));
        if (!containers.contains(candidate))
            return candidate;
    }
}

void fixupFilePath(Node<FileNodeData> file, URLNode containerURL, const FixupContainerURLs& containers)
{
    Library& library = Library::forNode(file.runtimeID());
    if (!library.getOwner(file) || file.flags().inTrash())
        return;
    URLNode fileURL;
    try {
        fileURL = getURLNode(file);
    } catch (const std::exception&) {
        return;
    }
    if (!fileURL)
        return;
    // The walk ends at the container or above the path level; its length is the URL's depth.
    URLNode conflict;
    std::vector<URLNode> walked;
    for (URLNode node = fileURL; node && node.isURL() && node != containerURL; node = node.parent()) {
        walked.push_back(node);
        if (containers.contains(node))
            conflict = node;
    }
    if (!conflict)
        return;
    URLNode newURL = freeSiblingName(conflict, containers);
    // The segments below the colliding one, top down.
    for (auto node = walked.rbegin(); node != walked.rend(); ++node) {
        if (conflict.isAncestorOf(*node))
            newURL = newURL / node->encodedName();
    }
    logger.diagnostic("Deduplicating file {} URL {} to {} to avoid container conflict",
        library.getNodeID(file.runtimeID()).toString(), fileURL.toString(), newURL.toString());
    setLocation(file, newURL);
}

// Whether the file's URL is its container's folder followed by its relative path:
// so when the URL map holds the container's derived URL and the file belongs to it.
template <class Container>
bool liesBelow(Node<FileNodeData> file, Node<Container> container, URLNode containerURL)
{
    const URLNode mapped = container.tryGetURL();
    if (mapped && mapped != containerURL)
        return false;
    const NodePath path = file.path();
    return ownerID(file) == container.runtimeID() && !path.empty() && !path.absolute();
}

// A file below its container's folder can meet only containers lying below
// that folder: with none there, its walk finds nothing and it is passed over.
template <class Container>
void fixupContainerFiles(
    Node<Container> container, const FixupContainerURLs& containers, const FixupContainerURLs& aboveContainers)
{
    const URLNode url = getOptURLNode(container);
    if (!url)
        return;
    const bool noneBelow = !aboveContainers.contains(url);
    container.files().get().forEach([&](Node<FileNodeData> file) {
        if (!(noneBelow && liesBelow(file, container, url)))
            fixupFilePath(file, url, containers);
    });
}

} // namespace

void fixupURLsAfterMerge(Node<RootNodeData> root)
{
    FixupContainerURLs containers;
    const auto shoeBox = root.shoeBox();
    root.events().get().forEach([&](Node<EventNodeData> event) {
        if (URLNode url = event.tryGetURL())
            containers.insert(url);
    });
    if (shoeBox) {
        shoeBox.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            if (URLNode url = folder.tryGetURL())
                containers.insert(url);
        });
    }
    // Every URL above a container's.
    FixupContainerURLs aboveContainers;
    for (const URLNode& url : containers) {
        for (URLNode node = url.parent(); node && aboveContainers.insert(node).second; node = node.parent()) {
        }
    }
    root.events().get().forEach(
        [&](Node<EventNodeData> event) { fixupContainerFiles(event, containers, aboveContainers); });
    if (shoeBox) {
        shoeBox.folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { fixupContainerFiles(folder, containers, aboveContainers); });
    }
}

} // namespace quillo::sync
