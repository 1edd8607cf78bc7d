// Dissolving an event: its files go to the shoe box, the event goes away.
#include <stdexcept>

#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "filesystem/FileType.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo {
namespace {

// Empties an event into the shoe box and then deletes the event. A referenced event is first tried
// with dissolveScannedFolderEvent, and the general way of moving the files serves as fallback.
// There, media files go to folders chosen by their metadata and take their family along, and the
// remaining data files follow to the folder that received the most.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

} // namespace

void BramoLibraryStorageFolder::dissolveEvent(Node<EventNodeData> event)
{
    if (event.localFlags().referenced()) {
        try {
            dissolveScannedFolderEvent(event);
            return;
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to dissolve event folder, falling back to move+delete", error);
        }
    }
    // Must come before the deletion: if moving throws, the event is kept with the files still in
    // it.
    moveEventFilesToShoeBox(event);
    URLLock none;
    deleteEvent(none, event, FileDeletionMode::libraryTrash);
}

void BramoLibraryStorageFolder::moveEventFilesToShoeBox(Node<EventNodeData> event)
{
    const std::vector<Node<FileNodeData>> files = filesOf(event);
    if (files.empty())
        return;
    std::vector<Node<FileNodeData>> media;
    for (const auto file : files)
        if (isMediaFile(URLPath::parse(file.path().str()).lastName()))
            media.push_back(file);
    // Without media there is no metadata to choose a folder by, so nothing is moved.
    if (media.empty())
        throw std::runtime_error("Event contains only data files, please delete or move them manually.");

    Library& lib = library();
    // Each media file with the files of its family to its capture date's folder.
    std::vector<Node<FileNodeData>> moved;
    for (const auto file : media) {
        // The file may have left already with its family. If a raw file and its JPEG share a
        // family, the pass for the first moves both and the second is skipped here.
        if (lib.getOwner(file).runtimeID() != event.runtimeID())
            continue;
        const Metadata metadata = metadataUnlessLink(file);
        const auto target = getShoeBoxTargetFolder(metadata, true);
        std::vector<Node<FileNodeData>> group{file};
        if (const auto family = file.family())
            for (const auto other : filesOf(event))
                if (other != file && other.family() == family)
                    group.push_back(other);
        moveTo(group, target);
        // Only the file that led the group is noted, so a family counts once in the vote below.
        moved.push_back(file);
    }
    const std::vector<Node<FileNodeData>> rest = filesOf(event);
    if (rest.empty())
        return;
    std::vector<std::pair<RuntimeNodeID, int>> counts;
    for (const auto file : moved) {
        const RuntimeNodeID owner = lib.getOwner(file).runtimeID();
        if (!owner)
            continue;
        auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == owner; });
        if (found == counts.end())
            counts.emplace_back(owner, 1);
        else
            ++found->second;
    }
    RuntimeNodeID target;
    int best = 0;
    for (const auto& [owner, count] : counts) {
        // Strictly greater, so a tie goes to the folder met first: owners A, B, B, A count 2 and
        // 2, and A wins.
        if (count > best) {
            target = owner;
            best = count;
        }
    }
    // Still empty if none of the moved files has an owner any more.
    if (!target)
        throw std::runtime_error("Failed to determine individual photos folder for data files in event");
    if (target.type() == nodeTypeIndex<EventNodeData>)
        moveTo(rest, Node<EventNodeData>(target));
    else
        moveTo(rest, Node<ShoeBoxFolderNodeData>(target));
}

} // namespace quillo
