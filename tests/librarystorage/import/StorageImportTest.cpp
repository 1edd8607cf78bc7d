// Imports through the folder storage: weak duplicates, transfers that follow
// a node moved meanwhile, the whole-shoe-box form and deletions.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/import/ImportSupport.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::storage_import_test {
namespace {

namespace fs = std::filesystem;
using test::readNative;

// Each test gets a fresh fixture and so its own temp folder, with sources under src and the
// library under lib. Calls to inLoop within one test share that folder, so a loop over cases has
// to clear lib itself.
class StorageImportTest : public ::testing::Test {
protected:
    // With a cache folder the storage gets an image cache there.
    void inLoop(const std::function<void(BramoLibraryStorageFolder&, test::SampleNodes&)>& body,
                const fs::path& cacheFolder = {})
    {
        test::runInLoop([&] {
            test::SampleNodes nodes;
            // Without a cache folder the storage is given a null cache, so a body that calls
            // imageCache() must pass one.
            std::shared_ptr<ImageCache> cache = cacheFolder.empty() ? nullptr : test::newImageCache(cacheFolder);
            BramoLibraryStorageFolder storage(urlNode(library()), cache);
            storage.assignLibrary(test::sampleLibrary(library(), &nodes));
            body(storage, nodes);
            // The storage holds the shared cache, so it is disposed before the cache is shut down.
            // Anything the body captured from the storage must not be used after this point.
            storage.dispose(true);
            if (cache)
                test::shutdownImageCache(*cache);
            shutdownDriveWatcher();
        });
    }

    fs::path library() const { return temp.path() / "lib"; }
    // Only the source URL is filled in. Tests that depend on a sub-folder or metadata set it on
    // the returned record.
    ImportedFileInfo info(const std::string& relative) const { return {urlNode(temp.path() / relative), {}, {}, {}}; }

    test::TempDir temp;
};

void waitAll(std::vector<LazyFileOperation>& operations)
{
    // importFiles leaves an empty operation in the slot of a source it skips, and waiting on that
    // one must be avoided.
    for (auto& op : operations)
        if (op)
            op.wait();
}

// A file already in the library with the source's weak checksum, in the given state.
Node<FileNodeData> addLibraryFile(BramoLibraryStorageFolder& storage, Node<EventNodeData> event, const std::string& name,
                                  const WeakChecksum& weak, bool hidden, bool missing, bool jitCache)
{
    FileNodeData data;
    data.path = NodePath(Text(name));
    data.weakChecksum = weak;
    data.flags.set(FileFlag::hidden, hidden);
    data.localFlags.set(LocalFileFlag::missing, missing);
    data.localFlags.set(LocalFileFlag::jitCache, jitCache);
    // Only a node is created here and no bytes are written, so the file's state comes solely from
    // the flags set above. The data is moved away, so every field has to be set before this call.
    const auto file = storage.library().create(std::move(data), NodeID::generate());
    event.files().add(file);
    return file;
}

// An existing file counts if it is not hidden and is either present or jit-cached. A missing file
// thus gives false, but a missing one with jitCache set gives true.
TEST_F(StorageImportTest, AWeakDuplicateCountsWhenVisibleAndAvailable)
{
    const std::string bytes = "the same picture";
    temp.write("src/p.jpg", bytes);
    struct Case {
        const char* name;
        bool hidden, missing, jitCache;
        bool duplicate;
    };
    const Case cases[] = {
        {"present", false, false, false, true},
        {"hidden", true, false, false, false},
        {"missing", false, true, false, false},
        {"missing but jit-cached", false, true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Every case builds its library at the same path, so files left by the previous one would
        // collide with the new imports. The source lies outside lib and survives.
        fs::remove_all(library());
        inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes& nodes) {
            // The detector is initialized while old.jpg does not exist yet, so the check below
            // also relies on it noticing files added later.
            storage.duplicateDetector().initialize(storage.library());
            const WeakChecksum weak = calculateWeakChecksum(URL::fromNativePath(temp.path() / "src/p.jpg"));
            addLibraryFile(storage, nodes.event, "old.jpg", weak, k.hidden, k.missing, k.jitCache);
            // Asked before any import, because the imported copies carry the same checksum and
            // could be found as duplicates themselves.
            EXPECT_EQ(storage.hasWeakDuplicate(weak), k.duplicate);

            // A new file with that checksum is hidden unless duplicates are allowed.
            for (const bool allow : {false, true}) {
                // The pass without allowed duplicates must run first: a visible copy from the
                // other pass could make the hidden and missing cases find a duplicate. Separate
                // sub-folders keep the two p.jpg files from competing for one name.
                ImportedFileInfo record = info("src/p.jpg");
                record.subFolder = URLPath::parse(allow ? "allowed" : "plain");
                const std::vector<ImportedFileInfo> records{record};
                auto operations = storage.importFiles(nodes.folder, records, {.keepImportSource = true, .allowDuplicates = allow});
                ASSERT_TRUE(operations[0]);
                const auto file = operations[0].node();
                EXPECT_EQ(file.flags().hidden(), k.duplicate && !allow) << "allow " << allow;
                // This flag follows the option alone, so it is expected even where no duplicate
                // was found.
                EXPECT_EQ(file.localFlags().removeIfDuplicate(), !allow);
                waitAll(operations);
            }
        });
    }
    inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes&) {
        EXPECT_THROW(storage.hasWeakDuplicate(WeakChecksum{}), std::invalid_argument);
    });
}

// Copying a source again whose duplicate has the same modification time is
// the same file imported before: no node. Another time imports it, hidden.
TEST_F(StorageImportTest, AKeptSourceWithASameTimeDuplicateIsSkipped)
{
    temp.write("src/q.jpg", "picture q");
    for (const bool sameTime : {true, false}) {
        SCOPED_TRACE(sameTime ? "same time" : "other time");
        fs::remove_all(library());
        inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes& nodes) {
            ImageCache& imageCache = storage.imageCache();
            storage.duplicateDetector().initialize(storage.library());
            const WeakChecksum weak = calculateWeakChecksum(URL::fromNativePath(temp.path() / "src/q.jpg"));
            const auto old = addLibraryFile(storage, nodes.event, "elsewhere/q.jpg", weak, false, false, false);
            Metadata source = Metadata::createEmpty();
            // Nine is the length of "picture q", so the metadata agrees with the file on disk.
            source.fileSize = 9;
            source.modifiedStdTime = 637'000'000'000'000'000;
            // Copied after size and time are set, so the two records can differ in modification
            // time only.
            Metadata existing = source;
            existing.modifiedStdTime += sameTime ? 0 : 10'000'000;
            // The older file has no bytes on disk, so its time can only come from the cache. The
            // entry is keyed by node ID and must be there before the import compares times.
            test::setCachedMetadata(imageCache, storage.library().getNodeID(old.runtimeID()).id, existing);

            ImportedFileInfo record = info("src/q.jpg");
            record.metadata = source;
            const std::vector<ImportedFileInfo> records{record};
            auto operations = storage.importFiles(nodes.folder, records, {.keepImportSource = true});
            // A skipped source still has its slot in the result, holding an empty operation.
            EXPECT_EQ(static_cast<bool>(operations[0]), !sameTime);
            if (operations[0]) {
                EXPECT_TRUE(operations[0].node().flags().hidden());
            }
            waitAll(operations);
        }, temp.path() / (sameTime ? "cache1" : "cache2"));
    }
}

// Organising moves the node while its transfer waits: the bytes end up
// where the node now is, nothing is left at the first place.
TEST_F(StorageImportTest, TheTransferFollowsANodeMovedMeanwhile)
{
    temp.write("src/r.jpg", "picture r");
    temp.write("src/s.jpg", "picture s");
    inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes& nodes) {
        const std::vector<ImportedFileInfo> records{info("src/r.jpg"), info("src/s.jpg")};
        // The nodes exist as soon as this returns, while the bytes are moved by the operations,
        // which leaves room to relocate the nodes before waiting.
        auto operations = storage.importFiles(nodes.folder, records, {.keepImportSource = true});
        const auto r = operations[0].node();
        const auto s = operations[1].node();
        setLocation(r, urlNode(library() / "2020/Individual Photos/moved/r.jpg"));
        // A name taken on disk at the new place gives a free numbered one.
        temp.write("lib/2020/Individual Photos/moved/s.jpg", "someone else's");
        setLocation(s, urlNode(library() / "2020/Individual Photos/moved/s.jpg"));
        waitAll(operations);
        EXPECT_EQ(readNative(library() / "2020/Individual Photos/moved/r.jpg"), "picture r");
        EXPECT_FALSE(fs::exists(library() / "2020/Individual Photos/r.jpg"));
        EXPECT_FALSE(r.localFlags().importing());
        // The node's own URL must take the numbered name too, otherwise it would point at the
        // foreign s.jpg.
        EXPECT_EQ(s.url(), urlNode(library() / "2020/Individual Photos/moved/s (1).jpg"));
        EXPECT_EQ(readNative(library() / "2020/Individual Photos/moved/s (1).jpg"), "picture s");
        EXPECT_EQ(readNative(library() / "2020/Individual Photos/moved/s.jpg"), "someone else's");
        EXPECT_TRUE(s.flags().deduplicatedFilename());
    });
}

// Into the whole shoe box: one folder import per capture date, files of one
// folder by sub-folder then name, the result in input order.
TEST_F(StorageImportTest, TheShoeBoxFormSpreadsFilesByTheirOwnDate)
{
    // Each file contains its own relative path, so the final check can tell which source arrived.
    for (const char* name : {"src/b.jpg", "src/a.jpg", "src/c.jpg"})
        temp.write(name, name);
    inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes&) {
        Library& lib = storage.library();
        lib.rootNode().shoeBoxLocationPattern(Text("<yyyy>/<MM>-<dd>"));
        auto dated = [&](const std::string& relative, int day) {
            ImportedFileInfo record = info(relative);
            record.metadata = Metadata::createEmpty();
            // Noon UTC, one day apart.
            record.metadata.captureTime = ZonedTime::utc((737'860 + day) * 864'000'000'000LL + 432'000'000'000LL);
            return record;
        };
        // b.jpg is given before a.jpg, the reverse of name order, so a result returned in sorted
        // order would fail the checks below.
        const std::vector<ImportedFileInfo> records{dated("src/b.jpg", 1), dated("src/a.jpg", 1), dated("src/c.jpg", 2)};
        auto operations = storage.importFiles(lib.rootNode().shoeBox(), records, {.keepImportSource = true});
        ASSERT_EQ(operations.size(), 3u);
        for (auto& op : operations)
            ASSERT_TRUE(op);
        EXPECT_EQ(operations[0].node().url().encodedName(), "b.jpg");
        EXPECT_EQ(operations[1].node().url().encodedName(), "a.jpg");
        EXPECT_EQ(operations[0].node().url().parent(), operations[1].node().url().parent());
        EXPECT_NE(operations[0].node().url().parent(), operations[2].node().url().parent());
        waitAll(operations);
        // Checked after waiting: once the transfers are done, no shoe box folder may remain
        // locked.
        lib.rootNode().shoeBox().folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { EXPECT_EQ(folder.lockCounter(), 0); });
        EXPECT_EQ(readNative(operations[2].node().url().toNativePath()), "src/c.jpg");
    });
}

TEST_F(StorageImportTest, DeletionAndRetryGoThroughTheStorage)
{
    temp.write("src/t.jpg", "t");
    inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes& nodes) {
        const std::vector<ImportedFileInfo> records{info("src/t.jpg")};
        auto operations = storage.importFiles(nodes.event, records, {.keepImportSource = true});
        const auto file = operations[0].node();
        // The first transfer has not been waited for yet, and a retry at this stage is refused
        // with an exception.
        EXPECT_THROW(storage.retryImportTransfer(file), FileAlreadyImportedException);
        // The deletion has to come before the wait, so that the pending transfer finds its node
        // gone and writes no file.
        storage.handleDeletedFiles({file});
        // The message is logged during the wait, so capturing must already have begun.
        test::LogCapture log;
        operations[0].wait();
        EXPECT_TRUE(log.contains("File has been deleted while still being imported: t.jpg"));
        EXPECT_FALSE(fs::exists(library() / "2020/07-01 Trip/t.jpg"));
    });
}

} // namespace
} // namespace quillo::storage_import_test
