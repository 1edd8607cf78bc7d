/*
 * Translates places from before a pass by comparing each container's folder at two moments. The
 * constructor has to run before the pass and notePass after it; containers are matched by runtime
 * id. follow then works from the noted URLs alone, without asking the catalog.
 */
#include "librarystorage/sync/FolderMoves.h"

#include <functional>

#include "librarybase/store/Library.h"
#include "librarystorage/sync/FilePlaces.h"

namespace quillo::sync {
namespace {

void forEachContainerFolder(Library& library, const std::function<void(RuntimeNodeID, URLNode)>& visit)
{
    const auto root = library.rootNode();
    if (!root)
        return;
    root.events().get().forEach([&](Node<EventNodeData> event) {
        if (const URLNode url = event.tryGetURL())
            visit(event.runtimeID(), url);
    });
    if (const auto box = root.shoeBox()) {
        box.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            if (const URLNode url = folder.tryGetURL())
                visit(folder.runtimeID(), url);
        });
    }
}

} // namespace

FolderMoves::FolderMoves(Library& library)
{
    forEachContainerFolder(library, [&](RuntimeNodeID container, URLNode url) {
        m_before.emplace(container, url);
        m_folders.insert(url);
    });
}

void FolderMoves::notePass(Library& library)
{
    forEachContainerFolder(library, [&](RuntimeNodeID container, URLNode url) {
        const auto before = m_before.find(container);
        // A container that had no folder noted before the pass is skipped.
        if (before != m_before.end() && before->second != url)
            m_moved[before->second] = url;
    });
}

URLNode FolderMoves::follow(URLNode place) const
{
    if (m_moved.empty() || !place)
        return place;
    for (URLNode folder = place.parent(); folder; folder = folder.parent()) {
        // The innermost noted folder decides, and the walk ends there even if it did not move.
        // With /lib/A moved to /lib/B, /lib/A/x/1.jpg becomes /lib/B/x/1.jpg.
        if (!m_folders.contains(folder))
            continue;
        const auto moved = m_moved.find(folder);
        return moved == m_moved.end() ? place : moved->second / pathBelow(folder, place);
    }
    return place;
}

} // namespace quillo::sync
