// Files moved between containers on disk and in the catalog.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/url/URLEncoding.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Moves files between the sample's event and its folder with moveTo, then checks three things that
// must agree: which container holds the node, what URL it reports and where the bytes lie. The
// first test follows one library through a move out, a move back and a refused move, so its later
// steps depend on the earlier ones. The second puts a file that cannot be moved beside one that
// can. Both dispose the storage and shut the drive watcher down inside the loop.
TEST(MoveFilesTest, FilesMoveWithTheirSubPathsTakeFreeNamesAndFailuresGoBack)
{
    test::TempDir temp;
    const fs::path lib = temp.path() / "lib";
    const fs::path trip = lib / "2020/07-01 Trip";
    const fs::path photos = lib / "2020/Individual Photos";
    test::runInLoop([&] {
        test::SampleNodes nodes;
        BramoLibraryStorageFolder storage(urlNode(lib));
        storage.assignLibrary(test::sampleLibrary(lib, &nodes));
        Library& library = storage.library();
        Node<FileNodeData> first;
        // This runs before the other files join the event, so the loop can only meet what the
        // sample put there.
        nodes.event.files().get().forEach([&](Node<FileNodeData> f) { first = f; });
        std::ofstream(trip / "img1.jpg") << "one";
        FileNodeData data;
        // The path is relative to the container, so the move has to carry "sub" along and create
        // it at the destination.
        data.path = NodePath(Text("sub/img3.jpg"));
        const auto nested = library.create(std::move(data));
        nodes.event.files().add(nested);
        fs::create_directories(trip / "sub");
        std::ofstream(trip / "sub/img3.jpg") << "three";
        FileNodeData ghostData;
        ghostData.path = NodePath(Text("ghost.jpg"));
        const auto ghost = library.create(std::move(ghostData));
        nodes.event.files().add(ghost);
        // This takes the plain name at the destination, which forces the moved img1.jpg to become
        // "img1 (1).jpg".
        std::ofstream(photos / "img1.jpg") << "someone else's";

        storage.moveTo({first, nested, ghost}, nodes.folder);
        EXPECT_TRUE(nodes.folder.files().get().contains(first));
        EXPECT_EQ(first.url(), urlNode(photos / "img1 (1).jpg"));
        EXPECT_TRUE(first.flags().deduplicatedFilename());
        EXPECT_EQ(test::readNative(photos / "img1 (1).jpg"), "one");
        EXPECT_EQ(test::readNative(photos / "img1.jpg"), "someone else's");
        EXPECT_EQ(nested.url(), urlNode(photos / "sub/img3.jpg"));
        EXPECT_EQ(test::readNative(photos / "sub/img3.jpg"), "three");
        EXPECT_EQ(ghost.url(), urlNode(photos / "ghost.jpg")) << "a file without bytes only takes a free name";
        // The subfolder stays behind in the event's folder even though its only file has moved
        // out.
        EXPECT_THAT(test::listFiles(trip), ::testing::ElementsAre("sub"));

        // Back into the event under the plain name, which is free again there.
        storage.moveTo({first}, nodes.event);
        EXPECT_EQ(first.url(), urlNode(trip / "img1.jpg"));
        EXPECT_FALSE(first.flags().deduplicatedFilename());

        // A destination without a folder: the file stays where it was.
        EventNodeData homeless;
        homeless.caption = Text("Nowhere");
        const auto nowhere = library.create(std::move(homeless));
        // The event hangs in the catalog like any other and lacks only a folder on disk, so the
        // refusal below comes from that alone.
        library.rootNode().events().add(nowhere);
        EXPECT_EQ(test::messageOf([&] { storage.moveTo({first}, nowhere); }),
            "img1.jpg: Attempt to move physically present file into target node that is not physically present");
        // The refused move must leave the membership as it was: a node listed under the new event
        // would report a URL where no bytes lie.
        EXPECT_TRUE(nodes.event.files().get().contains(first));
        EXPECT_EQ(first.url(), urlNode(trip / "img1.jpg"));
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

TEST(MoveFilesTest, ANameThatCannotBeNumberedFailsForItsFileAlone)
{
    test::TempDir temp;
    const fs::path lib = temp.path() / "lib";
    const fs::path trip = lib / "2020/07-01 Trip";
    const fs::path photos = lib / "2020/Individual Photos";
    const std::string longName = std::string(251, 'n') + ".jpg"; // 255 bytes: no room for " (1)"
    test::runInLoop([&] {
        test::SampleNodes nodes;
        BramoLibraryStorageFolder storage(urlNode(lib));
        storage.assignLibrary(test::sampleLibrary(lib, &nodes));
        const auto enter = [&](const std::string& name) {
            FileNodeData data;
            // The node path holds the encoded segment, while the stream below opens the raw name
            // on disk.
            data.path = NodePath(Text(encodePathSegment(name)));
            const auto file = storage.library().create(std::move(data));
            nodes.event.files().add(file);
            std::ofstream(trip / name) << "mine";
            return file;
        };
        const auto longFile = enter(longName);
        const auto plain = enter("plain.jpg");
        // With the plain name taken the moved file needs a number, and 255 bytes plus the 4 of "
        // (1)" make 259, too long for a name.
        std::ofstream(photos / longName) << "someone else's";

        // The failing file comes first in the list, so the arrival of plain.jpg shows that the
        // error is raised without giving up the files after it.
        EXPECT_THAT(test::messageOf([&] { storage.moveTo({longFile, plain}, nodes.folder); }),
            ::testing::AllOf(::testing::HasSubstr(longName), ::testing::HasSubstr("is longer than a file name may be")));
        EXPECT_TRUE(nodes.event.files().get().contains(longFile));
        EXPECT_EQ(longFile.url(), urlNode(trip / longName));
        EXPECT_EQ(test::readNative(trip / longName), "mine");
        EXPECT_EQ(test::readNative(photos / longName), "someone else's");
        EXPECT_TRUE(nodes.folder.files().get().contains(plain));
        EXPECT_EQ(test::readNative(photos / "plain.jpg"), "mine");
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

} // namespace
} // namespace quillo
