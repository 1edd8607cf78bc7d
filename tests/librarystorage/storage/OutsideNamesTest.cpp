// Names from outside (control characters, backslashes, percent signs, long,
// decomposed and invalid UTF-8) survive a save and a reload byte for byte,
// and their files are moved as they are.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/url/URLEncoding.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string>& outsideNames()
{
    static const std::vector<std::string> names = {
        "line\nbreak.jpg",
        "back\\slash.jpg",
        "100%.jpg",
        std::string(246, 'n') + ".jpg",
        "Cafe\xCC\x81.jpg",
        "bad\xFF\xFE.jpg",
        "tab\t.jpg",
    };
    return names;
}

TEST(OutsideNamesTest, NamesSurviveSaveReloadAndMovesByteExact)
{
    test::TempDir temp;
    const fs::path lib = temp.path() / "lib";
    const fs::path trip = lib / "2020/07-01 Trip";
    test::runInLoop([&] {
        test::SampleNodes nodes;
        BramoLibraryStorageFolder storage(urlNode(lib));
        storage.assignLibrary(test::sampleLibrary(lib, &nodes));
        for (const auto& name : outsideNames()) {
            FileNodeData data;
            data.path = NodePath(Text(encodePathSegment(name)));
            const auto file = storage.library().create(std::move(data));
            nodes.event.files().add(file);
            std::ofstream(trip / name) << name;
        }
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(lib));
        Library& library = storage.load();
        std::vector<std::string> loaded;
        std::vector<Node<FileNodeData>> files;
        test::onlyEvent(library).files().get().forEach([&](Node<FileNodeData> file) {
            loaded.push_back(file.url().toNativePath().filename().string());
            files.push_back(file);
        });
        for (const auto& name : outsideNames())
            EXPECT_THAT(loaded, ::testing::Contains(name));
        const auto folder = library.rootNode().shoeBox();
        Node<ShoeBoxFolderNodeData> photos;
        folder.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> f) { photos = f; });
        storage.moveTo(files, photos);
        for (const auto& name : outsideNames())
            EXPECT_EQ(test::readNative(lib / "2020/Individual Photos" / name), name) << name;
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

} // namespace
} // namespace quillo
