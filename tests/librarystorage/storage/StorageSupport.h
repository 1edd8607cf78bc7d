#pragma once
// A small library kept in a real folder: a root, one event and one shoe-box
// folder with a file each, their folders made on disk.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/drives/DriveList.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/TempDir.h"

namespace quillo::test {

inline const std::string libraryFileName = "Quillo Library File.quillonode";
inline const std::string eventFileName = "Quillo Event File.quillonode";
inline const std::string shoeBoxFileName = "Quillo Individual Photos File.quillonode";

struct SampleNodes {
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
};

// Builds the sample store; the containers carry their dirty flag like new ones.
inline std::unique_ptr<Library> sampleLibrary(const std::filesystem::path& base, SampleNodes* nodes = nullptr)
{
    auto library = std::make_unique<Library>();
    RootNodeData rootData;
    rootData.name = Text("Holiday Library");
    library->initializeRootNode(std::move(rootData));
    const auto root = library->rootNode();

    FileNodeData first;
    first.path = NodePath(Text("img1.jpg"));
    first.caption = Text("First");
    first.checksum[0] = 1;
    EventNodeData eventData;
    eventData.localPath = NodePath(Text("2020/07-01%20Trip"));
    eventData.caption = Text("Trip");
    eventData.keyTime = DateTime{2020, 7, 1, 12, 0, 0};
    eventData.files.add(library->create(std::move(first)));
    const auto event = library->create(std::move(eventData));
    root.events().add(event);

    FileNodeData second;
    second.path = NodePath(Text("img2.jpg"));
    second.checksum[0] = 2;
    ShoeBoxFolderNodeData folderData;
    folderData.localPath = NodePath(Text("2020/Individual%20Photos"));
    folderData.path = NodePath(Text("2020/Individual%20Photos"));
    folderData.files.add(library->create(std::move(second)));
    const auto folder = library->create(std::move(folderData));
    ShoeBoxNodeData boxData;
    boxData.folders.add(folder);
    root.shoeBox(library->create(std::move(boxData)));

    event.runtimeFlags().dirty(true);
    folder.runtimeFlags().dirty(true);
    std::filesystem::create_directories(base / "2020/07-01 Trip");
    std::filesystem::create_directories(base / "2020/Individual Photos");
    if (nodes)
        *nodes = {event, folder};
    return library;
}

// The inode of a file: a replaced file gets a new one.
inline ino_t inodeOf(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

inline Node<EventNodeData> onlyEvent(Library& library)
{
    Node<EventNodeData> found;
    library.rootNode().events().get().forEach([&](Node<EventNodeData> event) { found = event; });
    return found;
}

} // namespace quillo::test
