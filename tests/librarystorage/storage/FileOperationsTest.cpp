// Renaming, duplicating and creating files on disk and in the catalog.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Runs rename, duplicate and createFile against a sample library in a temporary folder and checks
// the disk and the catalog side by side. Each test passes its body to inLoop, which builds the
// storage, gives the sample file real content and tears everything down inside the same loop. The
// tests cover refused sub-paths, numbered names when a name is taken, and the cleanup after a
// writer that throws.
class FileOperationsTest : public ::testing::Test {
protected:
    void inLoop(const std::function<void(BramoLibraryStorageFolder&, Node<EventNodeData>, Node<FileNodeData>)>& body)
    {
        test::runInLoop([&] {
            test::SampleNodes nodes;
            BramoLibraryStorageFolder storage(base());
            storage.assignLibrary(test::sampleLibrary(path(), &nodes));
            Node<FileNodeData> file;
            // The loop keeps the last file it visits. The tests count on that being img1.jpg in
            // the event's folder.
            nodes.event.files().get().forEach([&](Node<FileNodeData> f) { file = f; });
            // Gives the catalogued file known bytes on disk, which later checks use to tell it
            // from files written by others.
            std::ofstream(file.url().toNativePath()) << "image bytes";
            body(storage, nodes.event, file);
            // The storage is disposed while the loop still runs, and before the drive watcher is
            // shut down.
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }

    fs::path path() const { return temp.path() / "lib"; }
    fs::path trip() const { return path() / "2020/07-01 Trip"; }
    URLNode base() const { return urlNode(path()); }

    test::TempDir temp;
};

TEST_F(FileOperationsTest, BadSubPathsAreRefusedBeforeTheDiskIsTouched)
{
    inLoop([&](BramoLibraryStorageFolder& storage, Node<EventNodeData> event, Node<FileNodeData> file) {
        const auto before = test::listFiles(trip());
        // Covers empty, absolute, dot and parent segments, empty segments and their
        // percent-encoded forms. For example, %2e%2e/x decodes to ../x and x%2Fy to x/y, so a
        // check of the raw text alone would let them through.
        for (const char* bad :
            {"", "/etc/passwd", "a/../b", "..", ".", "%2e%2e/x", "a//b", "a/%2E", "x%2Fy", "..%2Fx", "%2E%2E", "a/"}) {
            EXPECT_NE(test::messageOf([&] { storage.rename(file, bad); }), "(no failure)") << bad;
            EXPECT_NE(test::messageOf([&] { storage.duplicate(file, bad); }), "(no failure)") << bad;
            // Shows that the path is judged before the writer is called, not after its content has
            // been produced.
            bool written = false;
            EXPECT_NE(test::messageOf([&] { storage.createFile(event, bad, [&](FileStream&) { written = true; }); }),
                "(no failure)")
                << bad;
            EXPECT_FALSE(written) << bad;
        }
        // After 12 paths with three calls each, the folder listing has to be the same as at the
        // start.
        EXPECT_EQ(test::listFiles(trip()), before);
        EXPECT_EQ(file.url(), urlNode(trip() / "img1.jpg"));
    });
}

TEST_F(FileOperationsTest, RenameAndDuplicateTakeFreeNames)
{
    inLoop([&](BramoLibraryStorageFolder& storage, Node<EventNodeData> event, Node<FileNodeData> file) {
        // The folder sub does not exist yet, so the rename has to create it.
        storage.rename(file, "sub/b.jpg");
        EXPECT_EQ(file.url(), urlNode(trip() / "sub/b.jpg"));
        EXPECT_EQ(test::readNative(trip() / "sub/b.jpg"), "image bytes");
        EXPECT_FALSE(file.flags().deduplicatedFilename());

        // This file exists only on disk and has no node, so a search for a free name that looked
        // only at the catalog would overwrite it.
        std::ofstream(trip() / "taken.jpg") << "someone else's";
        // The new path counts from the event's folder, not from the file's current one: from
        // sub/b.jpg the file lands beside taken.jpg, not in sub.
        storage.rename(file, "taken.jpg");
        EXPECT_EQ(file.url().toString(), urlNode(trip() / "taken (1).jpg").toString());
        EXPECT_TRUE(file.flags().deduplicatedFilename());
        EXPECT_EQ(test::readNative(trip() / "taken.jpg"), "someone else's");

        // taken.jpg is the foreign file and taken (1).jpg is the source itself, so the first free
        // number is 2.
        const auto copy = storage.duplicate(file, "taken.jpg");
        EXPECT_EQ(copy.url().toString(), urlNode(trip() / "taken (2).jpg").toString());
        EXPECT_TRUE(copy.flags().deduplicatedFilename());
        EXPECT_EQ(copy.caption(), file.caption());
        EXPECT_EQ(copy.checksum(), file.checksum());
        EXPECT_TRUE(event.files().get().contains(copy));
        EXPECT_EQ(test::readNative(trip() / "taken (2).jpg"), "image bytes");
    });
}

TEST_F(FileOperationsTest, CreatedFilesArriveWholeAtAFreeName)
{
    inLoop([&](BramoLibraryStorageFolder& storage, Node<EventNodeData> event, Node<FileNodeData>) {
        const auto created = storage.createFile(event, "img1.jpg", [](FileStream& stream) { stream.write("new"); });
        EXPECT_EQ(created.url(), urlNode(trip() / "img1 (1).jpg"));
        EXPECT_TRUE(created.flags().deduplicatedFilename());
        EXPECT_EQ(test::readNative(trip() / "img1 (1).jpg"), "new");
        // An all-zero checksum would mean that the node was entered without its content being
        // hashed.
        EXPECT_NE(created.checksum(), ByteArray<28>{});
        EXPECT_EQ(test::readNative(trip() / "img1.jpg"), "image bytes");

        // The writer fails after some bytes are out. Its own exception has to reach the caller
        // with its message intact.
        EXPECT_EQ(test::messageOf([&] {
            storage.createFile(event, "broken.jpg", [](FileStream& stream) {
                stream.write("half");
                throw std::runtime_error("writer failed");
            });
        }),
            "writer failed");
        // ElementsAre also checks the order: the numbered name comes first because a space sorts
        // before a dot.
        EXPECT_THAT(test::listFiles(trip()), ::testing::ElementsAre("img1 (1).jpg", "img1.jpg"))
            << "no temporary and no half file left";
    });
}

} // namespace
} // namespace quillo
