/*
 * Gathers the library's base folder and the folders of referenced containers once, at
 * construction, then tells by walking up a URL's parents whether it lies below one of them.
 */
#include "librarystorage/sync/StructurePlaces.h"

#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo::sync {

StructurePlaces::StructurePlaces(BramoLibraryStorageFolder& storage)
{
    m_roots.insert(storage.basePath());
    const auto root = storage.library().rootNode();
    // Without a root node the library folder remains the only place.
    if (!root)
        return;
    root.events().get().forEach([&](Node<EventNodeData> event) {
        if (event.localFlags().referenced())
            if (const URLNode url = event.tryGetURL())
                m_roots.insert(url);
    });
    if (const auto box = root.shoeBox()) {
        box.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            if (folder.flags().referenced())
                if (const URLNode url = folder.tryGetURL())
                    m_roots.insert(url);
        });
    }
}

bool StructurePlaces::contains(URLNode url) const
{
    if (!url)
        return false;
    // Starts at the parent, so a place does not contain itself: with /lib as place, /lib/a/b.jpg
    // matches at /lib.
    for (URLNode place = url.parent(); place; place = place.parent())
        if (m_roots.count(place))
            return true;
    return false;
}

} // namespace quillo::sync
