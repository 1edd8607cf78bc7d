/*
 * Reads a folder's catalog file into nodes, adds the container to the library and gives it the
 * folder's place. IDs pass through one IDMaps per read, which replaces those the library already
 * uses; its reverse map later shows which files of the new container repeat nodes the library
 * still holds. Those repeats leave the container before it gets its place, and the library's own
 * nodes join afterwards. The explicit checks that throw all come before the container joins the
 * root's list.
 */
#include "librarystorage/changes/ContainerIntegration.h"

#include <unistd.h>

#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "base/url/URLPath.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/deserialize/CatalogReader.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.changeregulator");

// The IDs of one read: each ID of the file that the library already uses
// for another node gets one fresh ID, kept for every later use.
class IDMaps {
public:
    explicit IDMaps(Library& library) : m_library(library) {}

    // If the library uses A, map(A, true) stores A to B and returns B; each later call with A
    // returns B whatever `create` is, so references in the file keep pointing at the renamed node.
    // An ID the library does not use, or one not yet replaced and asked for with `create` false,
    // comes back unchanged.
    NodeID map(const NodeID& id, bool create)
    {
        if (const auto it = m_forward.find(id); it != m_forward.end())
            return it->second;
        if (create && m_library.getRuntimeNodeID(id)) {
            const NodeID fresh = NodeID::generate();
            m_forward.emplace(id, fresh);
            m_reverse.emplace(fresh, id);
            return fresh;
        }
        return id;
    }
    // The ID written in the file for a replaced one, or none.
    std::optional<NodeID> original(const NodeID& id) const
    {
        const auto it = m_reverse.find(id);
        return it == m_reverse.end() ? std::nullopt : std::optional(it->second);
    }

private:
    Library& m_library;
    std::map<NodeID, NodeID> m_forward;
    std::map<NodeID, NodeID> m_reverse;
};

// A null folder or event counts as not referenced, and so does the root, the one alternative left.
bool referencedOwner(const FolderOwner& owner)
{
    if (const auto* folder = std::get_if<Node<ShoeBoxFolderNodeData>>(&owner))
        return *folder && folder->flags().referenced();
    if (const auto* event = std::get_if<Node<EventNodeData>>(&owner))
        return *event && event->localFlags().referenced();
    return false;
}

template <class T>
URLNode catalogFileIn(URLNode folder)
{
    const URLNode file = std::is_same_v<T, EventNodeData>
                             ? existsAnyFile(folder, eventFilename, eventLegacyFilenames)
                             : existsAnyFile(folder, shoeBoxFolderFilename, shoeBoxFolderLegacyFilenames);
    if (!file)
        throw std::runtime_error("No catalog file in " + folder.toString());
    return file;
}

template <class T>
Node<T> readContainer(Library& library, URLNode file, IDMaps& ids)
{
    const auto path = file.toNativePath();
    // Only the reading of the text runs in a worker; the nodes are built by the calling code once
    // the text is there.
    const std::string text = runInWorker([&] { return readCatalogText(path); });
    NodeGraphReadOptions options;
    options.remapper = [&](const NodeID& id, bool create) { return ids.map(id, create); };
    const auto container = deserializeNodeGraphFromSDLang<T>(text, file.toString(), library, options);
    if (!container)
        throw std::runtime_error("The catalog file holds no container: " + file.toString());
    return container;
}

// Files the library still knows at the places the folder gives them: their
// duplicates read from the file leave the container.
template <class T>
std::vector<Node<FileNodeData>> takeKnownFiles(Library& library, Node<T> container, URLNode folder,
                                               const IDMaps& ids)
{
    std::vector<Node<FileNodeData>> known;
    for (const auto file : filesOf(container)) {
        // Only a record whose ID was replaced can repeat a node of the library. One that kept its
        // ID is new here and stays in the container.
        const auto original = ids.original(library.getNodeID(file.runtimeID()));
        if (!original)
            continue;
        const auto node = library.getNode<FileNodeData>(*original);
        if (!node || file.path().absolute() || file.path().empty())
            continue;
        // With the folder at Photos/Rome and the path "a.jpg", the known node is kept only if its
        // URL is Photos/Rome/a.jpg. If it lies elsewhere, the file here is another copy, and its
        // record stays under the fresh ID.
        const URLNode place = folder / URLPath::parse(file.path().view());
        if (node.tryGetURL() != place)
            continue;
        known.push_back(node);
        container.files().remove(file);
    }
    return known;
}

template <class T>
void adoptKnownFiles(Library& library, Node<T> container, const std::vector<Node<FileNodeData>>& known)
{
    for (const auto file : known) {
        // The URL is read before the file leaves its old owner, as it has to be given back
        // unchanged once the file is in the new container.
        const URLNode url = file.tryGetURL();
        if (const auto owner = library.getOwner(file).runtimeID())
            removeFromContainer(owner, file);
        setLocation(file, url);
        container.files().add(file);
        setLocation(file, url);
    }
}

// The folder's files join the scanned folder in the catalog; its catalog
// file goes.
void dissolveInto(Library& library, Node<ShoeBoxFolderNodeData> folder, Node<ShoeBoxFolderNodeData> scanned,
                  URLNode catalogFile)
{
    // Files and their URLs are collected first, so that the moves below do not disturb the walk
    // and each file keeps the place it had inside the folder.
    std::vector<std::pair<Node<FileNodeData>, URLNode>> moved;
    for (const auto file : filesOf(folder))
        moved.emplace_back(file, file.tryGetURL());
    for (const auto& [file, url] : moved) {
        folder.files().remove(file);
        scanned.files().add(file);
        setLocation(file, url);
    }
    // The files have left by now, so only the emptied folder node goes from the catalog.
    library.rootNode().shoeBox().folders().remove(folder);
    const auto path = catalogFile.toNativePath();
    runInWorker([&] { ::unlink(path.c_str()); });
}

template <class T>
Node<T> integrate(ResolutionStorage& storage, URLNode folder, const FolderOwner& owner)
{
    Library& library = storage.library();
    // Comes before the catalog file is read, so a folder whose place is already held adds no nodes
    // to the library.
    if (const RuntimeNodeID occupant = library.getNodeByURL(folder)) {
        logger.warn("Cannot integrate {} at {}, because it is already occupied by {} ({})", NodeTypeTraits<T>::kind,
                    folder.toString(), library.getNodeID(occupant).toString(), occupant.asInteger());
        throw std::runtime_error(fmt::format("Attempt to integrate {} in folder that is already part of the library",
                                             NodeTypeTraits<T>::kind));
    }
    const bool referenced = referencedOwner(owner);
    const URLNode file = catalogFileIn<T>(folder);
    IDMaps ids(library);
    const auto container = readContainer<T>(library, file, ids);
    // Must come before the container is placed: otherwise a repeated record and the known node
    // would both claim the same URL.
    const auto known = takeKnownFiles(library, container, folder, ids);
    if constexpr (std::is_same_v<T, EventNodeData>) {
        if (referenced)
            container.localFlags().referenced(true);
        // The container joins the root's events without a place and is given the folder only once
        // it is there.
        setLocation(container, URLNode());
        library.rootNode().events().add(container);
        setLocation(container, folder);
        adoptKnownFiles(library, container, known);
        return container;
    } else {
        setLocation(container, URLNode());
        library.rootNode().shoeBox().folders().add(container);
        setLocation(container, folder);
        // Known files join before a dissolve, so they move with the rest.
        adoptKnownFiles(library, container, known);
        const auto* scanned = std::get_if<Node<ShoeBoxFolderNodeData>>(&owner);
        // Both conditions matter: in a shoe-box folder that is not referenced, or in a referenced
        // event, the new folder stays a container of its own and keeps its catalog file.
        if (scanned && referenced) {
            dissolveInto(library, container, *scanned, file);
            return *scanned;
        }
        return container;
    }
}

} // namespace

Node<EventNodeData> integrateEventIntoLibrary(ResolutionStorage& storage, URLNode folder, const FolderOwner& owner)
{
    return integrate<EventNodeData>(storage, folder, owner);
}

Node<ShoeBoxFolderNodeData> integrateShoeBoxIntoLibrary(ResolutionStorage& storage, URLNode folder,
                                                        const FolderOwner& owner)
{
    return integrate<ShoeBoxFolderNodeData>(storage, folder, owner);
}

} // namespace quillo
