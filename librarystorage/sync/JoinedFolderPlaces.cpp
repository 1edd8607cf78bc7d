/*
 * Moves a folder place from an emptied shoe-box folder to its twin of the same path, and can undo
 * that. The list returned by the first function is the input of the second, which finds the
 * folders again by node id.
 */
#include "librarystorage/sync/JoinedFolderPlaces.h"

#include <map>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

using ShoeBoxFolder = Node<ShoeBoxFolderNodeData>;

bool unplacedWithFiles(ShoeBoxFolder folder) { return folder.localPath().empty() && !folder.files().get().empty(); }

bool placedAndEmpty(ShoeBoxFolder folder)
{
    return !folder.localPath().empty() && folder.files().get().empty() && folder.lockCounter() == 0;
}

} // namespace

std::vector<HandedOnPlace> handOnJoinedShoeBoxPlaces(Library& library)
{
    std::vector<HandedOnPlace> handedOn;
    const auto box = library.rootNode().shoeBox();
    if (!box)
        return handedOn;
    // Ordered by path: the paths come from other devices.
    std::map<std::string, std::vector<ShoeBoxFolder>> byPath;
    box.folders().get().forEach([&](ShoeBoxFolder folder) {
        if (!folder.flags().referenced() && !folder.path().empty())
            byPath[std::string(folder.path().str())].push_back(folder);
    });
    for (const auto& [path, folders] : byPath) {
        if (folders.size() < 2)
            continue;
        // The two tests exclude each other, since one needs an empty local path and the other a
        // set one. With A unplaced with files, B placed and empty and C placed with files, A takes
        // B's place and C stays as it is.
        ShoeBoxFolder kept;
        ShoeBoxFolder emptied;
        for (const ShoeBoxFolder folder : folders) {
            if (!kept && unplacedWithFiles(folder))
                kept = folder;
            else if (!emptied && placedAndEmpty(folder))
                emptied = folder;
        }
        if (!kept || !emptied)
            continue;
        const URLNode place = emptied.tryGetURL();
        if (!place)
            continue;
        logger.diagnostic("Shoe box folder {} takes the place {} of its joined twin", path, place.toString());
        // Cleared first, so that the two folders never hold the same place at once.
        setLocation(emptied, URLNode());
        setLocation(kept, place);
        kept.localFlags().missing(false);
        handedOn.push_back({library.getNodeID(kept.runtimeID()), library.getNodeID(emptied.runtimeID()), place});
    }
    return handedOn;
}

void takeBackHandedOnPlaces(Library& library, const std::vector<HandedOnPlace>& places)
{
    for (const HandedOnPlace& handedOn : places) {
        const auto kept = library.getNode<ShoeBoxFolderNodeData>(handedOn.kept);
        // Each half is undone only if it still stands: a folder that was given another place since
        // then keeps it.
        if (kept && kept.tryGetURL() == handedOn.place)
            setLocation(kept, URLNode());
        const auto emptied = library.getNode<ShoeBoxFolderNodeData>(handedOn.emptied);
        if (emptied && !emptied.tryGetURL())
            setLocation(emptied, handedOn.place);
    }
}

} // namespace quillo::sync
