// Files moved into the library trash and back.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/rules/BuiltinNodes.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Each test runs against a sample library built afresh on disk, whose event file is given known
// bytes. inLoop builds the library and storage inside a loop, hands the body the storage, the file
// and the name that file takes in the trash, then disposes the storage and shuts the drive watcher
// down before the loop ends. The tests move the file to ".trash" and back, and after a step
// compare flags, URL and bytes, because the catalog and the disk have to tell the same story.
class LibraryTrashTest : public ::testing::Test {
protected:
    void inLoop(const std::function<void(BramoLibraryStorageFolder&, Node<FileNodeData>, std::string)>& body)
    {
        test::runInLoop([&] {
            test::SampleNodes nodes;
            auto library = test::sampleLibrary(path(), &nodes);
            createMissingBuiltinNodes(*library, nullptr);
            BramoLibraryStorageFolder storage(base());
            storage.assignLibrary(std::move(library));
            Node<FileNodeData> file;
            nodes.event.files().get().forEach([&](Node<FileNodeData> f) { file = f; });
            std::ofstream(file.url().toNativePath()) << "image bytes";
            // In the trash a file is named after its node ID plus the extension, so img1.jpg loses
            // its own name there and files with equal names from different folders do not meet.
            body(storage, file, storage.library().getNodeID(file.runtimeID()).toString() + ".jpg");
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }

    fs::path path() const { return temp.path() / "lib"; }
    fs::path trip() const { return path() / "2020/07-01 Trip"; }
    URLNode base() const { return urlNode(path()); }

    test::TempDir temp;
};

TEST_F(LibraryTrashTest, TrashedFilesComeBackUnderTheirPlainOrAFreeName)
{
    inLoop([&](BramoLibraryStorageFolder& storage, Node<FileNodeData> file, std::string trashName) {
        storage.moveToLibraryTrash({file});
        EXPECT_TRUE(file.flags().inTrash());
        EXPECT_TRUE(file.flags().hidden());
        EXPECT_EQ(file.url(), urlNode(path() / ".trash" / trashName));
        EXPECT_EQ(test::readNative(path() / ".trash" / trashName), "image bytes");
        EXPECT_FALSE(fs::exists(trip() / "img1.jpg"));

        storage.restoreFiles({file});
        EXPECT_FALSE(file.flags().inTrash());
        EXPECT_FALSE(file.flags().hidden());
        EXPECT_EQ(file.url(), urlNode(trip() / "img1.jpg"));
        EXPECT_EQ(test::readNative(trip() / "img1.jpg"), "image bytes");

        storage.moveToLibraryTrash({file});
        // Another file takes the plain name while ours is in the trash, so restoring has to choose
        // "img1 (1).jpg" instead of overwriting it, and sets the flag that marks the name as a
        // substitute.
        std::ofstream(trip() / "img1.jpg") << "a new file";
        storage.restoreFiles({file});
        EXPECT_EQ(file.url(), urlNode(trip() / "img1 (1).jpg"));
        EXPECT_TRUE(file.flags().deduplicatedFilename());
        EXPECT_EQ(test::readNative(trip() / "img1.jpg"), "a new file");

        // Deduplicated names come back plain when free.
        storage.moveToLibraryTrash({file});
        fs::remove(trip() / "img1.jpg");
        storage.restoreFiles({file});
        EXPECT_EQ(file.url(), urlNode(trip() / "img1.jpg"));
        EXPECT_FALSE(file.flags().deduplicatedFilename());
    });
}

TEST_F(LibraryTrashTest, FilesAreFlaggedOnlyWhenTheirBytesMovedAndStayInTheTrashWhenTheyCannotComeBack)
{
    inLoop([&](BramoLibraryStorageFolder& storage, Node<FileNodeData> file, std::string trashName) {
        fs::create_directories(path() / ".trash" / trashName); // the place in the trash is taken
        EXPECT_THAT(test::messageOf([&] { storage.moveToLibraryTrash({file}); }),
            ::testing::StartsWith("The library trash already holds "));
        EXPECT_FALSE(file.flags().inTrash());
        EXPECT_EQ(test::readNative(trip() / "img1.jpg"), "image bytes");
        // fs::remove deletes a directory only when it is empty, so this also relies on the failed
        // move having left nothing inside.
        fs::remove(path() / ".trash" / trashName);

        storage.moveToLibraryTrash({file});
        // The event's folder is replaced by a file: nothing can be put back there.
        fs::rename(trip(), path() / "aside");
        std::ofstream(trip()) << "in the way";
        EXPECT_THAT(test::messageOf([&] { storage.restoreFiles({file}); }), ::testing::StartsWith("img1.jpg: "));
        // The flag has to stay set because the bytes are still in the trash; the second restore
        // below starts from that state.
        EXPECT_TRUE(file.flags().inTrash());
        EXPECT_EQ(test::readNative(path() / ".trash" / trashName), "image bytes");

        // The blocking file goes first, since a directory cannot be renamed onto a regular file.
        fs::remove(trip());
        fs::rename(path() / "aside", trip());
        storage.restoreFiles({file});
        EXPECT_FALSE(file.flags().inTrash());
        EXPECT_EQ(test::readNative(trip() / "img1.jpg"), "image bytes");
    });
}

} // namespace
} // namespace quillo
