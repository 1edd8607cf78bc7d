/*
 * Compares the owner each file had before the catalog update with the owner it has now. For a
 * media file that changed containers, the former container is searched for an XMP file of the same
 * stem, which is then moved into the present container through the storage folder. The present
 * owner is read from the library, so this has to run after the catalog update.
 */
#include "librarystorage/sync/StraySidecars.h"

#include <cctype>
#include <exception>
#include <string>
#include <string_view>

#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/text/PathText.h"
#include "filesystem/FileType.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/sync/DeletedAndModifiedFiles.h"

namespace quillo::sync {

namespace {

constexpr LogChannel strayLog("bramo.library.sync");

std::string lowerCase(std::string_view text)
{
    // Each byte goes through unsigned char because std::tolower is undefined for negative values,
    // which bytes above 127 can be as plain char.
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The path without its last extension, in lower case.
std::string stemOf(std::string_view path)
{
    // Only the extension is cut, so the folder part stays in the stem: "Sub/IMG_1.JPG" gives
    // "sub/img_1", and a file of the same name in another subfolder does not match.
    return lowerCase(path.substr(0, path.size() - splitExtension(lastSegment(path)).second.size()));
}

bool isSidecarName(std::string_view path) { return lowerCase(splitExtension(lastSegment(path)).second) == ".xmp"; }

// The sidecar named after the photo in the container, when no other media
// file of that stem lies there; null otherwise.
template <class Container>
FileNode straySidecarIn(Node<Container> container, const std::string& stem)
{
    FileNode sidecar;
    bool photoLeft = false;
    container.files().get().forEach([&](FileNode file) {
        if (file.flags().inTrash())
            return;
        const std::string_view path = file.path().view();
        if (stemOf(path) != stem)
            return;
        // The sidecar test comes first, so an XMP file is not counted as a photo left behind.
        if (isSidecarName(path))
            sidecar = file;
        else if (isMediaFile(lastSegment(path)))
            photoLeft = true;
    });
    return photoLeft ? FileNode() : sidecar;
}

template <class Container>
bool moveInto(BramoLibraryStorageFolder& storage, FileNode sidecar, Node<Container> container)
{
    // A sidecar held here goes into the container's folder, made for it when needed.
    if (!container.tryGetURL() && !sidecar.localFlags().missing() && !storage.placeContainerFolder(container))
        return false;
    // Reached without a folder when the sidecar is marked missing: there is nothing on disk to
    // place, and no folder is made for it.
    storage.moveTo({sidecar}, container);
    return true;
}

bool follow(BramoLibraryStorageFolder& storage, FileNode photo, RuntimeNodeID formerOwner)
{
    const std::string stem = stemOf(photo.path().view());
    FileNode sidecar;
    // A former owner that is neither an event nor a shoe-box folder leaves the sidecar null, and
    // nothing moves.
    if (const auto event = as<EventNodeData>(formerOwner))
        sidecar = straySidecarIn(event, stem);
    else if (const auto folder = as<ShoeBoxFolderNodeData>(formerOwner))
        sidecar = straySidecarIn(folder, stem);
    if (!sidecar)
        return false;
    const RuntimeNodeID owner = Library::forNode(photo.runtimeID()).getOwner(photo).runtimeID();
    bool moved = false;
    if (const auto event = as<EventNodeData>(owner))
        moved = moveInto(storage, sidecar, event);
    else if (const auto folder = as<ShoeBoxFolderNodeData>(owner))
        moved = moveInto(storage, sidecar, folder);
    if (moved)
        strayLog.info("{} follows its photo, which another device moved to another container", sidecar.path().view());
    return moved;
}

} // namespace

std::size_t moveStraySidecars(BramoLibraryStorageFolder& storage, const OldFiles& oldFiles)
{
    Library& library = storage.library();
    std::size_t moved = 0;
    for (const auto& [file, old] : oldFiles) {
        if (!old.owner || file.flags().inTrash() || !isMediaFile(lastSegment(file.path().view())))
            continue;
        const RuntimeNodeID owner = library.getOwner(file).runtimeID();
        // An unchanged owner means the photo was not moved between containers, so its sidecar is
        // left where it is.
        if (!owner || owner == old.owner || !ownedByRootNode(old.owner) || !ownedByRootNode(owner))
            continue;
        try {
            if (follow(storage, file, old.owner))
                ++moved;
        } catch (const InterruptedException&) {
            // Caught ahead of std::exception so that an interruption ends the whole loop instead
            // of being logged as one failed move.
            throw;
        } catch (const std::exception& error) {
            strayLog.failure(LogLevel::error, "Failed to move the sidecar of " + std::string(file.path().view()) +
                                                  " to its photo's container",
                             error);
        }
    }
    return moved;
}

} // namespace quillo::sync
