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

namespace {

// The URLs of every container's folder, and every URL above one.
struct ContainerFolders {
    FixupContainerURLs urls;
    FixupContainerURLs above;

    explicit ContainerFolders(Node<RootNodeData> root)
    {
        root.events().get().forEach([&](Node<EventNodeData> event) {
            if (URLNode url = event.tryGetURL())
                urls.insert(url);
        });
        if (const auto shoeBox = root.shoeBox()) {
            shoeBox.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
                if (URLNode url = folder.tryGetURL())
                    urls.insert(url);
            });
        }
        for (const URLNode& url : urls) {
            for (URLNode node = url.parent(); node && above.insert(node).second; node = node.parent()) {
            }
        }
    }
};

} // namespace

void fixupURLsAfterMerge(Node<RootNodeData> root)
{
    const ContainerFolders folders(root);
    root.events().get().forEach(
        [&](Node<EventNodeData> event) { fixupContainerFiles(event, folders.urls, folders.above); });
    if (const auto shoeBox = root.shoeBox()) {
        shoeBox.folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { fixupContainerFiles(folder, folders.urls, folders.above); });
    }
}

void fixupURLsAfterMerge(Node<RootNodeData> root, const std::unordered_set<NodeID>& written)
{
    const ContainerFolders folders(root);
    Library& library = Library::forNode(root.runtimeID());
    std::vector<Node<FileNodeData>> files;
    for (const NodeID& id : written) {
        const RuntimeNodeID node = library.getRuntimeNodeID(id);
        if (const auto event = as<EventNodeData>(node))
            fixupContainerFiles(event, folders.urls, folders.above);
        else if (const auto folder = as<ShoeBoxFolderNodeData>(node))
            fixupContainerFiles(folder, folders.urls, folders.above);
        else if (const auto file = as<FileNodeData>(node))
            files.push_back(file);
    }
    // A file whose container's record was written was visited with it.
    for (const auto file : files) {
        const RuntimeNodeID owner = ownerID(file);
        if (owner && written.contains(library.getNodeID(owner)))
            continue;
        if (const auto event = as<EventNodeData>(owner))
            fixupFilePath(file, getOptURLNode(event), folders.urls);
        else if (const auto folder = as<ShoeBoxFolderNodeData>(owner))
            fixupFilePath(file, getOptURLNode(folder), folders.urls);
    }
}

} // namespace quillo::sync
