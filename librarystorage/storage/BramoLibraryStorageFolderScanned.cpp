// Scanned folders: folder trees outside the library folder indexed in
// place. Parts of them become events and go back; only the catalog and
// the catalog files change, never where files lie.
#include <algorithm>
#include <stdexcept>

#include "base/url/URLEncoding.h"
#include "cache/imagecache/ImageCache.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/rules/PathPatterns.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/EventDates.h"
#include "librarystorage/storage/FsAccess.h"

namespace quillo {
namespace {

// Turns directories of scanned folders into events, and events back into scanned folders, by
// handing file nodes from one container node to another. findContainingNode tells which container
// a directory belongs to. A file's location is tied to its container, so the conversions note the
// URLs, detach the files, attach them to the new container and set the locations again from the
// notes. createEvent decides from a selection whether an existing directory can be converted or a
// new one is needed.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

// Moves files to another container in the catalog; each keeps its place on disk.
void relocate(const std::vector<Node<FileNodeData>>& files, RuntimeNodeID from, RuntimeNodeID to)
{
    // The URLs are read before the files leave their container, since they may not resolve
    // afterwards. A file without one is still moved, but no location is set for it.
    std::vector<URLNode> places;
    for (const auto file : files)
        places.push_back(file.tryGetURL());
    for (const auto file : files)
        removeFromContainer(from, file);
    for (std::size_t i = 0; i < files.size(); ++i) {
        addToContainer(to, files[i]);
        if (places[i])
            setLocation(files[i], places[i]);
    }
}

// The segments of `path` below `base`; nullopt when it is not below or at it.
std::optional<std::vector<std::string>> segmentsBelow(URLNode base, URLNode path)
{
    // Whole segments are compared, so /a/bc is not below /a/b. With the base /a/b, /a/b/c/d gives
    // c and d, while /a/b itself gives an empty list, which is not the same as nullopt.
    const URLPath full = path.path();
    const URLPath basePath = base.path();
    const auto& all = full.segments();
    const auto& prefix = basePath.segments();
    if (all.size() < prefix.size())
        return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (all[i].name != prefix[i].name)
            return std::nullopt;
    std::vector<std::string> rest;
    for (std::size_t i = prefix.size(); i < all.size(); ++i)
        rest.push_back(all[i].name);
    return rest;
}

// For the prefix 2019, trip the path 2019/trip/x.jpg matches and 2019/trip2/x.jpg does not. An
// empty prefix matches every path.
bool pathBeginsWith(std::string_view path, const std::vector<std::string>& prefix)
{
    const URLPath parsed = URLPath::parse(path);
    const auto& segments = parsed.segments();
    if (segments.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (segments[i].name != prefix[i])
            return false;
    return true;
}

} // namespace

// Containers can lie inside one another, and the deepest one wins. For /p/2019/trip with
// containers at /p and /p/2019 the result is /p/2019. Without a match the returned ID is empty.
RuntimeNodeID BramoLibraryStorageFolder::findContainingNode(URLNode n)
{
    RuntimeNodeID result;
    URLNode resultURL;
    const auto consider = [&](RuntimeNodeID container, URLNode url) {
        if (url && (url == n || url.isAncestorOf(n)) && (!resultURL || resultURL.isAncestorOf(url))) {
            result = container;
            resultURL = url;
        }
    };
    if (const auto box = library().rootNode().shoeBox())
        box.folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { consider(folder.runtimeID(), folder.tryGetURL()); });
    library().rootNode().events().get().forEach(
        [&](Node<EventNodeData> event) { consider(event.runtimeID(), event.tryGetURL()); });
    return result;
}

Node<EventNodeData> BramoLibraryStorageFolder::convertScannedFolderToEvent(URLNode directory, std::string_view caption)
{
    if (directory == m_basePath || m_basePath.isAncestorOf(directory))
        throw std::runtime_error("Cannot create a scanned folder event inside the library folder.");
    URLLock lock = writeLockURLNodes({directory});
    const RuntimeNodeID container = findContainingNode(directory);
    if (!container)
        throw std::runtime_error("Directory is not part of a shoe box folder or event.");
    // The value can be dereferenced because findContainingNode returns only containers at or above
    // the directory. An empty subPath means the directory is the container itself; an event there
    // just gets the new caption.
    const std::vector<std::string> subPath = *segmentsBelow(containerURL(container), directory);
    const bool isEvent = container.type() == nodeTypeIndex<EventNodeData>;
    if (subPath.empty() && isEvent) {
        Node<EventNodeData>(container).caption(Text(std::string(caption)));
        return Node<EventNodeData>(container);
    }
    std::vector<Node<FileNodeData>> files;
    for (const auto file : filesOf(container))
        if (pathBeginsWith(file.path().str(), subPath))
            files.push_back(file);

    EventNodeData data;
    data.caption = Text(std::string(caption));
    data.localFlags.set(LocalEventFlag::referenced, true);
    const auto event = library().create(std::move(data), NodeID::generate());
    library().rootNode().events().add(event);
    std::vector<URLNode> places;
    for (const auto file : files) {
        places.push_back(file.tryGetURL());
        removeFromContainer(container, file);
    }
    // The folder node gives its place to the event.
    if (subPath.empty()) {
        // Done before the event receives its location, so that two nodes do not claim one
        // directory. The empty subPath matched every file, so the folder has none left.
        setLocation(Node<ShoeBoxFolderNodeData>(container), URLNode());
        library().rootNode().shoeBox().folders().remove(Node<ShoeBoxFolderNodeData>(container));
    }
    setLocation(event, directory);
    for (std::size_t i = 0; i < files.size(); ++i) {
        event.files().add(files[i]);
        if (places[i])
            setLocation(files[i], places[i]);
    }
    // Runs once the files are attached, since the dates are taken from them, and before the event
    // file is written.
    updateEventDates(event, [this](Node<FileNodeData> file) { return metadataUnlessLink(file); });
    storeEventFile(event, lock);
    return event;
}

void BramoLibraryStorageFolder::dissolveScannedFolderEvent(Node<EventNodeData> event)
{
    if (!event.localFlags().referenced())
        throw std::runtime_error("Only referenced events can be dissolved.");
    const URLNode url = event.url();
    URLLock lock = writeLockURLNodes({url});
    // The URL was read before the lock was held. If the event moved in between, the lock covers
    // the wrong directory.
    if (event.tryGetURL() != url)
        throw std::runtime_error("Event URL changed while dissolving into scanned folder");
    // The search starts at the parent, because the event's own URL would find the event itself.
    RuntimeNodeID container = findContainingNode(url.parent());
    const std::vector<Node<FileNodeData>> files = filesOf(event.runtimeID());
    std::vector<URLNode> places;
    for (const auto file : files)
        places.push_back(file.tryGetURL());
    // With the files detached first, the permanent deletion below applies to an event that no
    // longer holds them.
    event.files().removeAll();
    deleteEvent(lock, event, FileDeletionMode::permanent);
    // With no container around it, the directory becomes a scanned folder of its own. This follows
    // the deletion because the new folder takes over the event's URL.
    if (!container) {
        ShoeBoxFolderNodeData data;
        data.flags.set(ShoeBoxFolderFlag::referenced, true);
        const auto folder = library().create(std::move(data), NodeID::generate());
        library().rootNode().shoeBox().folders().add(folder);
        setLocation(folder, url);
        container = folder.runtimeID();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        addToContainer(container, files[i]);
        if (places[i])
            setLocation(files[i], places[i]);
    }
}

// Both folders need a URL, with the owner's above the other. The emptied node is not removed here,
// only its folder file on disk, and a failure to remove that is ignored.
void BramoLibraryStorageFolder::dissolveNestedScannedFolder(
    Node<ShoeBoxFolderNodeData> folder, Node<ShoeBoxFolderNodeData> owner)
{
    const URLNode folderURL = folder.tryGetURL();
    const URLNode ownerURL = owner.tryGetURL();
    QUILLO_ASSERT(folderURL, "Shoe box folder to dissolve does not have a URL");
    QUILLO_ASSERT(ownerURL, "Shoe box folder to dissolve into does not have a URL");
    QUILLO_ASSERT(ownerURL.isAncestorOf(folderURL), "Shoe box folder to dissolve is not part of the owner shoe box");
    QUILLO_ASSERT(owner.flags().referenced(), "Owner shoe box must be a scanned folder");
    relocate(filesOf(folder.runtimeID()), folder.runtimeID(), owner.runtimeID());
    runInWorker([path = (folderURL / shoeBoxFolderFilename).toNativePath()] {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    });
}

// An event in a scanned folder requires that every selected file has a URL and that all belong to
// the same scanned folder. An empty selection, a null file or mixed owners lead to a plain event.
Node<EventNodeData> BramoLibraryStorageFolder::createEvent(
    std::string_view caption, const std::vector<Node<FileNodeData>>& selection)
{
    const auto plainEvent = [&] { return createEvent(caption); };
    if (selection.empty())
        return plainEvent();
    std::vector<URLNode> places;
    for (const auto file : selection) {
        const URLNode url = file ? file.tryGetURL() : URLNode();
        if (!url)
            return plainEvent();
        places.push_back(url);
    }
    const RuntimeNodeID owner = library().getOwner(selection.front()).runtimeID();
    if (!owner || owner.type() != nodeTypeIndex<ShoeBoxFolderNodeData>)
        return plainEvent();
    const Node<ShoeBoxFolderNodeData> folder(owner);
    if (!folder.flags().referenced())
        return plainEvent();
    for (const auto file : selection)
        if (library().getOwner(file).runtimeID() != owner)
            return plainEvent();

    // Narrows down to the deepest directory shared by all files: /p/a/1.jpg and /p/a/b/2.jpg give
    // /p/a.
    URLNode parent = places.front().parent();
    for (const URLNode& place : places)
        parent = commonPrefix(parent, place.parent());
    // Converting takes every file below the directory along, so it is done only if all of them are
    // selected. With two of three files in /p/a selected, a new directory is created inside it
    // instead. The conversion takes its own lock, so it is called before the one below.
    if (parent != folder.tryGetURL()) {
        bool whole = true;
        for (const auto file : filesOf(owner)) {
            const URLNode url = file.tryGetURL();
            if (url && parent.isAncestorOf(url) && std::find(selection.begin(), selection.end(), file) == selection.end())
                whole = false;
        }
        if (whole)
            return convertScannedFolderToEvent(parent, caption);
    }
    URLLock lock = writeLockURLNodes({parent});
    EventNodeData data;
    data.caption = Text(std::string(caption));
    data.localFlags.set(LocalEventFlag::referenced, true);
    const auto event = library().create(std::move(data), NodeID::generate());
    library().rootNode().events().add(event);
    // The new directory lies inside the shared one and is named after the caption. None of the
    // selected files are attached to the event here.
    createNodeFolder(lock, event, parent / encodePathSegment(sanitizeSegment(caption)));
    storeEventFile(event, lock);
    return event;
}

} // namespace quillo
