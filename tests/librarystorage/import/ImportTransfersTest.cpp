// The storage side of imports: new nodes per record and their transfers.
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/import/XAVCStorageHandler.h"
#include "tests/librarystorage/import/ImportSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/storage/NativeFiles.h"
#include "filesystem/metadata/MetadataTime.h"
#include "librarystorage/import/CacheBridge.h"
#include "tests/support/DiskCallSpy.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::readNative;

// What a test body works with. The two references point at locals of inLoop, so a context must not
// be kept after the body returns.
struct Context {
    BramoLibraryStorageFolder& storage;
    ImportTransfers& imports;
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
};

// Gives each test its own temporary folder, with the library in lib and the sources beside it. The
// tests do their node work inside inLoop and may look at the files on disk after it.
class ImportTransfersTest : public ::testing::Test {
protected:
    // Opens a new storage on a freshly built sample library, runs the body and closes everything
    // in the same loop. A failed ASSERT in the body returns from the body alone, so the closing
    // steps below still run.
    void inLoop(const std::function<void(Context&)>& body)
    {
        test::runInLoop([&] {
            test::SampleNodes nodes;
            BramoLibraryStorageFolder storage(urlNode(library()));
            storage.assignLibrary(test::sampleLibrary(library(), &nodes));
            ImportTransfers imports(storage.library());
            Context context{storage, imports, nodes.event, nodes.folder};
            body(context);
            // True closes without saving the catalog; these tests look at the nodes while the
            // storage is open and at the files.
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }

    fs::path library() const { return temp.path() / "lib"; }
    fs::path photos() const { return library() / "2020/Individual Photos"; }
    fs::path write(const std::string& relative, const std::string& bytes) const { return temp.write(relative, bytes); }
    // Fills in the source alone. The second field, empty here, is the subfolder to import into, as
    // the cross-device move below uses it.
    ImportedFileInfo info(const std::string& relative) const { return {urlNode(temp.path() / relative), {}, {}, {}}; }

    test::TempDir temp;
};

// importFiles answers with an empty operation for a record it ignores, and such an entry must not
// be waited on.
void waitAll(std::vector<LazyFileOperation>& operations)
{
    for (auto& op : operations)
        if (op)
            op.wait();
}

// The state of a finished import: both flags cleared, the source forgotten and a checksum stored.
// A node that still names its source has not been settled.
void expectImported(Node<FileNodeData> file)
{
    EXPECT_FALSE(file.localFlags().importing());
    EXPECT_FALSE(file.localFlags().missing());
    EXPECT_FALSE(file.importSourceURL());
    EXPECT_NE(file.checksum(), StrongChecksum{});
}

// Both cards hold a DSC_0001.JPG, as cameras restart their numbering. The second must get a free
// name at planning, before either file is in the library.
TEST_F(ImportTransfersTest, SameNameFromTwoCardsGetsANumberedName)
{
    const std::string first = test::randomBytes(300'000, 1);
    const std::string second = test::randomBytes(200'000, 2);
    write("card1/DCIM/100TEST/DSC_0001.JPG", first);
    write("card2/DCIM/100TEST/DSC_0001.JPG", second);
    inLoop([&](Context& c) {
        const std::vector<ImportedFileInfo> records{info("card1/DCIM/100TEST/DSC_0001.JPG"),
                                                    info("card2/DCIM/100TEST/DSC_0001.JPG")};
        auto operations = c.imports.importFiles(c.folder, records, {.keepImportSource = true});
        // Planning has to release its lock on the folder before it returns, while the transfers
        // are still waiting to run.
        EXPECT_EQ(c.folder.lockCounter(), 0);
        ASSERT_EQ(operations.size(), 2u);
        ASSERT_TRUE(operations[0] && operations[1]);
        // The nodes exist as soon as importFiles returns, marked as importing until their bytes
        // arrive.
        EXPECT_TRUE(operations[0].node().localFlags().importing());
        waitAll(operations);
        EXPECT_EQ(readNative(photos() / "DSC_0001.JPG"), first);
        EXPECT_EQ(readNative(photos() / "DSC_0001 (1).JPG"), second);
        // Only the renamed file carries the flag; the first kept its own name.
        EXPECT_FALSE(operations[0].node().flags().deduplicatedFilename());
        EXPECT_TRUE(operations[1].node().flags().deduplicatedFilename());
        for (auto& op : operations)
            expectImported(op.node());
        // Copies keep their sources.
        EXPECT_EQ(readNative(temp.path() / "card1/DCIM/100TEST/DSC_0001.JPG"), first);
    });
}

// Something appears at the target between planning and transfer: it is
// never replaced; equal bytes count as this import.
TEST_F(ImportTransfersTest, AnExistingTargetIsNeverReplaced)
{
    struct Case {
        bool keepSource;
        bool sameBytes;
    };
    // Keeping or moving is crossed with equal or other bytes at the target, since each pair ends
    // differently for the source and for the name.
    for (const Case& k : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << "keep " << k.keepSource << " same " << k.sameBytes);
        const std::string bytes = test::randomBytes(100'000, 3);
        write("src/a.jpg", bytes);
        // The cases share one temporary folder, so what the last one placed must go, or planning
        // would already pick a numbered name.
        fs::remove(photos() / "a.jpg");
        fs::remove(photos() / "a (1).jpg");
        inLoop([&](Context& c) {
            const std::vector<ImportedFileInfo> records{info("src/a.jpg")};
            auto operations = c.imports.importFiles(c.folder, records, {.keepImportSource = k.keepSource});
            ASSERT_TRUE(operations[0]);
            const std::string other = k.sameBytes ? bytes : std::string("someone else's file");
            // Written after importFiles has chosen a.jpg and before the first wait, which puts it
            // between planning and transfer.
            write("lib/2020/Individual Photos/a.jpg", other);
            struct stat before {};
            ::stat((photos() / "a.jpg").c_str(), &before);
            waitAll(operations);
            const auto file = operations[0].node();
            expectImported(file);
            EXPECT_EQ(readNative(photos() / "a.jpg"), other);
            // With equal bytes the content check above could not tell a replaced file from an
            // untouched one; the inode can.
            EXPECT_EQ(test::inodeOf(photos() / "a.jpg"), before.st_ino);
            if (k.sameBytes) {
                // Equal bytes are taken as the imported file itself, so the node points at it and
                // no second copy is made.
                EXPECT_EQ(file.url(), urlNode(photos() / "a.jpg"));
                EXPECT_FALSE(fs::exists(photos() / "a (1).jpg"));
            } else {
                // Other bytes make the transfer choose a new name after planning, and the node's
                // URL and flag must follow.
                EXPECT_EQ(file.url(), urlNode(photos() / "a (1).jpg"));
                EXPECT_TRUE(file.flags().deduplicatedFilename());
                EXPECT_EQ(readNative(photos() / "a (1).jpg"), bytes);
            }
            // A move removes its source in both outcomes, even when the file at the target was
            // already there and nothing had to be placed.
            EXPECT_EQ(fs::exists(temp.path() / "src/a.jpg"), k.keepSource);
            // The name under which the bytes are staged must be gone too, whichever way the case
            // went.
            for (const auto& entry : fs::directory_iterator(photos()))
                EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        });
    }
}

// With jitCache an import ends without a library file, so its finished state differs from what
// expectImported checks.
TEST_F(ImportTransfersTest, AJustInTimeCacheImportWritesNothingIntoTheLibrary)
{
    const std::string bytes = test::randomBytes(100'000, 5);
    write("src/j.jpg", bytes);
    inLoop([&](Context& c) {
        const std::vector<ImportedFileInfo> records{info("src/j.jpg")};
        auto operations = c.imports.importFiles(c.folder, records, {.keepImportSource = true, .jitCache = true});
        ASSERT_TRUE(operations[0]);
        waitAll(operations);
        const auto file = operations[0].node();
        // The file stays where it is: the node points at it and knows its checksum.
        EXPECT_FALSE(file.localFlags().importing());
        // Missing stays set, as there is no file at the node's place in the library, while
        // importing is cleared because no transfer is left to do.
        EXPECT_TRUE(file.localFlags().missing());
        EXPECT_EQ(file.importSourceURL(), urlNode(temp.path() / "src/j.jpg"));
        EXPECT_NE(file.checksum(), StrongChecksum{});
        EXPECT_FALSE(fs::exists(photos() / "j.jpg"));
        EXPECT_EQ(readNative(temp.path() / "src/j.jpg"), bytes);
    });
}

// Covers both ways to move: a rename on one file system, and a copy followed by removing the
// source where a rename cannot cross.
TEST_F(ImportTransfersTest, MoveRemovesTheSourceOnlyAfterPlacing)
{
    const std::string bytes = test::randomBytes(500'000, 4);
    // On one file system the move is a rename: the library file is the
    // source's inode.
    const ino_t sourceInode = test::inodeOf(write("src/b.jpg", bytes));
    // A folder on another file system when the machine has one.
    std::optional<test::TempDir> shmSource;
    // Stays empty when the machine has no second file system, and the checks below use that to
    // leave the cross-device part out.
    fs::path crossSource;
    struct stat tmpInfo {}, shmInfo {};
    // Different device numbers show that /dev/shm is a file system of its own, which a rename from
    // there could not leave.
    if (::stat("/dev/shm", &shmInfo) == 0 && ::stat(temp.path().c_str(), &tmpInfo) == 0
        && shmInfo.st_dev != tmpInfo.st_dev) {
        // The process id keeps test runs at the same time from sharing this file, which lies
        // outside the temporary folder.
        crossSource = fs::path("/dev/shm") / ("quillo-import-" + std::to_string(::getpid()) + ".jpg");
        std::ofstream(crossSource, std::ios::binary) << bytes;
    }
    inLoop([&](Context& c) {
        std::vector<ImportedFileInfo> records{info("src/b.jpg")};
        if (!crossSource.empty())
            records.push_back({urlNode(crossSource), URLPath::parse("cross"), {}, {}});
        // Default options mean a move: the sources are expected to be gone afterwards.
        auto operations = c.imports.importFiles(c.event, records, {});
        waitAll(operations);
        for (auto& op : operations)
            expectImported(op.node());
        EXPECT_FALSE(fs::exists(temp.path() / "src/b.jpg"));
        EXPECT_EQ(readNative(library() / "2020/07-01 Trip/b.jpg"), bytes);
        // A copy would have a new inode, so this proves that the file was renamed.
        EXPECT_EQ(test::inodeOf(library() / "2020/07-01 Trip/b.jpg"), sourceInode);
        if (!crossSource.empty()) {
            EXPECT_FALSE(fs::exists(crossSource));
            EXPECT_EQ(readNative(library() / "2020/07-01 Trip/cross/" / crossSource.filename()), bytes);
            // Both sources hold the same bytes, so the renamed and the copied file must agree on
            // the checksum.
            EXPECT_EQ(operations[1].node().checksum(), operations[0].node().checksum());
        }
    });
    // Skipped only here, after the loop, so the checks of the rename have run on each machine.
    if (crossSource.empty())
        GTEST_SKIP() << "No second file system for the cross-device move";
}

// A photo without a date inside is dated by its file's time: each way into
// the library keeps the source's modification time.
TEST_F(ImportTransfersTest, TheLibraryFileKeepsTheSourcesModificationTime)
{
    struct Case {
        const char* name;
        bool keepSource;
        bool otherFileSystem;
    };
    const Case cases[] = {
        {"copy keeping the source", true, false},
        {"move from another file system: a copy", false, true},
        {"move on one file system: a rename", false, false},
    };
    // 2015-06-01 12:00:00 UTC, a whole second.
    const FileTime shot{std::chrono::seconds(1'433'160'000)};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The generated JPEG is encoded without a capture date, which leaves the file's time as
        // the only date to find. It is written anew per case because a move takes it away.
        const fs::path source = write("card/undated.jpg", test::makeJPEG(32, 24, 9));
        // The first entry is the access time, the second the modification time.
        const struct timespec times[2] = {toTimespec(shot), toTimespec(shot)};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
        fs::remove(photos() / "undated.jpg");
        inLoop([&](Context& c) {
            auto cache = test::newImageCache(temp.path() / "cache");
            // Makes the card folder count as another file system, so the copying move is tested on
            // a machine that has just one. An empty path turns this off.
            test::setOtherFileSystem(k.otherFileSystem ? temp.path() / "card" : fs::path());
            const std::vector<ImportedFileInfo> records{info("card/undated.jpg")};
            auto operations = c.imports.importFiles(c.folder, records, {.keepImportSource = k.keepSource});
            waitAll(operations);
            // The setting outlives the case, so it is put back before anything is checked.
            test::setOtherFileSystem({});
            const auto file = operations[0].node();
            expectImported(file);
            struct stat copied {};
            ASSERT_EQ(::stat((photos() / "undated.jpg").c_str(), &copied), 0);
            EXPECT_EQ(copied.st_mtim.tv_sec, 1'433'160'000);
            EXPECT_EQ(copied.st_mtim.tv_nsec, 0);
            // Reads the capture time through the cache, as the date shown for a photo must agree
            // with the time kept on its file.
            const Metadata metadata = cachedFileMetadata(*cache, c.storage.library().getNodeID(file.runtimeID()).id,
                                                         file.url());
            EXPECT_EQ(metadata.captureTime.stdTime(), stdTimeOf(shot));
            test::shutdownImageCache(*cache);
        });
        // The next case must not find metadata that this one stored.
        fs::remove_all(temp.path() / "cache");
    }
}

// The source is renamed away to make the transfer fail, then put back for the retry.
TEST_F(ImportTransfersTest, AFailedTransferCanBeRetried)
{
    write("src/c.jpg", "bytes of c");
    inLoop([&](Context& c) {
        const std::vector<ImportedFileInfo> records{info("src/c.jpg")};
        auto operations = c.imports.importFiles(c.event, records, {.keepImportSource = true});
        const auto file = operations[0].node();
        // The first transfer is still pending, so a retry now would import the file twice and is
        // refused.
        EXPECT_THROW(c.imports.retryImportTransfer(file), FileAlreadyImportedException);
        fs::rename(temp.path() / "src/c.jpg", temp.path() / "src/c.hidden");
        EXPECT_THROW(operations[0].wait(), std::runtime_error);
        // After the failure the node keeps both flags and its source, which is what a retry needs
        // to start again.
        EXPECT_TRUE(file.localFlags().importing());
        EXPECT_TRUE(file.localFlags().missing());
        EXPECT_EQ(file.importSourceURL(), urlNode(temp.path() / "src/c.jpg"));
        // The source no longer counts as under way, so the retry below is accepted where the
        // earlier one threw.
        EXPECT_FALSE(c.imports.isBeingImported(file.importSourceURL()));
        EXPECT_FALSE(fs::exists(library() / "2020/07-01 Trip/c.jpg"));

        fs::rename(temp.path() / "src/c.hidden", temp.path() / "src/c.jpg");
        // The retry has finished when it returns; there is no operation to wait for.
        c.imports.retryImportTransfer(file);
        expectImported(file);
        EXPECT_EQ(readNative(library() / "2020/07-01 Trip/c.jpg"), "bytes of c");
    });
}

// One source is offered four times: new, while pending, unchanged after its import, and changed.
// Only the first and the last make a node.
TEST_F(ImportTransfersTest, ReimportsAndRepeatedSources)
{
    write("src/d.jpg", "original");
    inLoop([&](Context& c) {
        const std::vector<ImportedFileInfo> records{info("src/d.jpg")};
        auto first = c.imports.importFiles(c.event, records, {.keepImportSource = true});
        // The same source while its transfer is pending makes no second node.
        test::LogCapture log;
        auto again = c.imports.importFiles(c.event, records, {.keepImportSource = true});
        EXPECT_FALSE(again[0]);
        EXPECT_TRUE(log.contains("is already being imported, ignoring import request."));
        waitAll(first);

        // Once imported, a source with the same content is ignored as well.
        auto unchanged = c.imports.importFiles(c.event, records, {.keepImportSource = true});
        EXPECT_FALSE(unchanged[0]);

        // Both texts are 8 bytes long, so the size alone does not show the change.
        write("src/d.jpg", "changed!");
        auto changed = c.imports.importFiles(c.event, records, {.keepImportSource = true});
        ASSERT_TRUE(changed[0]);
        EXPECT_TRUE(log.contains("re-import "));
        waitAll(changed);
        // The changed file comes in under a numbered name and leaves the earlier import as it was.
        EXPECT_EQ(readNative(library() / "2020/07-01 Trip/d (1).jpg"), "changed!");
        EXPECT_EQ(readNative(library() / "2020/07-01 Trip/d.jpg"), "original");
    });
}

// The node is taken out of its event and the import forgotten before the transfer has run.
TEST_F(ImportTransfersTest, AFileDeletedDuringItsImportIsReported)
{
    write("src/e.jpg", "e");
    inLoop([&](Context& c) {
        const std::vector<ImportedFileInfo> records{info("src/e.jpg")};
        auto operations = c.imports.importFiles(c.event, records, {.keepImportSource = true});
        // This handle keeps the node readable after the event has let go of it.
        const auto file = operations[0].node();
        c.event.files().remove(file);
        c.imports.forgetImport(file.importSourceURL());
        test::LogCapture log;
        // The wait must return without throwing: a deleted file is logged, and its node stays
        // marked as importing.
        operations[0].wait();
        EXPECT_TRUE(log.contains("File has been deleted while still being imported: "));
        EXPECT_TRUE(file.localFlags().importing());
    });
}

TEST_F(ImportTransfersTest, AContainerWithoutURLIsRefused)
{
    write("src/f.jpg", "f");
    inLoop([&](Context& c) {
        // Created but never put into the shoe box, so there is no folder that a file could go to.
        const auto loose = c.storage.library().create(ShoeBoxFolderNodeData{});
        const std::vector<ImportedFileInfo> records{info("src/f.jpg")};
        try {
            c.imports.importFiles(loose, records, {});
            // Reached only when the import did not throw.
            ADD_FAILURE();
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Importing into shoeBoxFolder with no associated URL");
        }
        // The lock taken on the folder must be released when the import fails, too.
        EXPECT_EQ(loose.lockCounter(), 0);
    });
}

// The sidecar has no file of its own: its content is made from the clip's XML when it is read, and
// the import has to write it out.
TEST_F(ImportTransfersTest, AClipsSynthesisedSidecarIsImportedAsARealFile)
{
    // Registered before the wrapped URL is made and read.
    registerXAVCStorageHandler();
    write("card/PRIVATE/M4ROOT/CLIP/C0001M01.XML",
          "<NonRealTimeMeta><Device manufacturer=\"Sony\" modelName=\"ILCE-7M3\"/>"
          "<CreationDate value=\"2021-03-07T00:30:00+09:00\"/></NonRealTimeMeta>");
    inLoop([&](Context& c) {
        // Names C0001.xmp as a virtual file over the camera's XML.
        const URL xmp = wrapToXAVC(URL::fromNativePath(temp.path() / "card/PRIVATE/M4ROOT/CLIP/C0001M01.XML"), "C0001.xmp");
        const std::vector<ImportedFileInfo> records{{urlNode(xmp), {}, {}, {}}};
        // Without keepImportSource: a virtual file is copied, never "moved".
        auto operations = c.imports.importFiles(c.event, records, {});
        ASSERT_TRUE(operations[0]);
        waitAll(operations);
        expectImported(operations[0].node());
    });
    const fs::path imported = library() / "2020/07-01 Trip/C0001.xmp";
    ASSERT_TRUE(fs::exists(imported));
    // The camera's file stays although the options ask for a move, as only the virtual file was
    // imported.
    EXPECT_TRUE(fs::exists(temp.path() / "card/PRIVATE/M4ROOT/CLIP/C0001M01.XML"));
    // The checks that need no tool come first, so a skip here gives up the tags alone.
    if (!test::exiftoolAvailable())
        GTEST_SKIP() << "exiftool is not installed; the sidecar's tags are not read back";
    // The make and model come from the attributes of the XML's Device element.
    EXPECT_EQ(test::exiftoolTag(imported, "XMP-tiff:Make"), "Sony");
    EXPECT_EQ(test::exiftoolTag(imported, "XMP-tiff:Model"), "ILCE-7M3");
}

} // namespace
} // namespace quillo
