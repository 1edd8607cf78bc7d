// Importing a folder into the shoe box: groups placed by their
// representative's date, cached metadata before any transfer, then the files.
#include "librarystorage/import/ImportFiles.h"

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "core/bytes/AllZero.h"
#include "filesystem/checksum/Checksum.h"
#include "library/relations/FileRelations.h"
#include "tests/librarystorage/import/ImportSupport.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::readNative;

// Relates each JPEG with the RAW file of its stem, as the relation
// computation does for camera pairs.
class PairingFeatures final : public LibraryFeatures {
public:
    // Compares every ordered pair of the container's files, but only IMG_0001.JPG with
    // IMG_0001.CR2 matches, so one relation is added, from the JPEG to the RAW file. The container
    // must be a shoe-box folder, and the computation mode plays no part.
    void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode) override
    {
        Library& library = Library::forNode(container);
        std::vector<FileNode> files;
        Node<ShoeBoxFolderNodeData>(container).files().get().forEach([&](FileNode file) { files.push_back(file); });
        for (const FileNode jpeg : files)
            for (const FileNode raw : files)
                if (jpeg.url().encodedName() == "IMG_0001.JPG" && raw.url().encodedName() == "IMG_0001.CR2")
                    quillo::addRelation(library, jpeg, raw, FileRelation::materialization);
    }
};

// The sample library loaded by a folder storage, with a global cache and the
// library's image cache in the cache folder.
struct ImportLibrary {
    ImportLibrary(const fs::path& folder, const fs::path& caches)
        : folder(folder), storage(urlNode(folder)), lib(assignSample(storage, folder, nodes)),
          globalCache(test::newGlobalCache(caches / "global")), imageCache(test::newImageCache(caches / "libcache"))
    {
    }

    // A run into the shoe box, whose folders are named by day.
    ImportDestination byDay()
    {
        // With this pattern a photo taken on 1 June 2022 belongs in "2022/06-01". The null at the
        // end of the destination means that the run gets no LibraryFeatures.
        lib.rootNode().shoeBoxLocationPattern(Text("<yyyy>/<MM>-<dd>"));
        return {lib, urlNode(folder), *imageCache, storage.importTransfers(), nullptr};
    }

    // No destructor does this, so each test using the struct calls it at the end of its loop,
    // after its last use of the library and the caches.
    void close()
    {
        test::shutdownCaches(*globalCache, *imageCache);
        storage.dispose(true);
    }

    // Members are initialised in this order, whatever the constructor's list says. assignSample
    // fills the nodes and uses the storage while it initialises the library reference, so both
    // must stay declared above it.
    fs::path folder;
    test::SampleNodes nodes;
    BramoLibraryStorageFolder storage;
    Library& lib;
    std::shared_ptr<GlobalCache> globalCache;
    std::shared_ptr<ImageCache> imageCache;

private:
    // Lets the reference be bound in the initialiser list: the storage has to be given its library
    // before library() can hand it out.
    static Library& assignSample(BramoLibraryStorageFolder& storage, const fs::path& folder, test::SampleNodes& nodes)
    {
        storage.assignLibrary(test::sampleLibrary(folder, &nodes));
        return storage.library();
    }
};

class ImportFilesTest : public ::testing::Test {
protected:
    // Five of these files are imported: the three JPEGs and the RAW and XMP files beside
    // IMG_0001.JPG; the hidden file and the text file are not. The date of a.jpg tells local time
    // from UTC: 00:30 on 7 March at +09:00 is 15:30 on 6 March in UTC, and the tests expect the
    // folder 03-07.
    void SetUp() override
    {
        if (!test::exiftoolAvailable())
            GTEST_SKIP() << "exiftool is not installed; the capture dates cannot be written";
        put("shoot/a.jpg", test::makeJPEG(64, 48, 1), "2021:03:07 00:30:00", "+09:00");
        put("shoot/b.jpg", test::makeJPEG(64, 48, 2), "2020:05:01 12:00:00", "+00:00");
        put("shoot/IMG_0001.JPG", test::makeJPEG(64, 48, 3), "2019:12:31 10:00:00", "+00:00");
        // These bytes carry no capture date, so the RAW file can reach the folder of 31 December
        // 2019 only through the JPEG of its group.
        temp.write("shoot/IMG_0001.CR2", "raw bytes that are no picture");
        temp.write("shoot/IMG_0001.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        temp.write("shoot/.hidden.jpg", test::makeJPEG(16, 16, 4));
        temp.write("shoot/notes.txt", "notes");
    }

    // The date is written into the file on disk, so the JPEG has to be there first.
    void put(const std::string& relative, const std::string& jpeg, const std::string& date, const std::string& offset)
    {
        const fs::path file = temp.write(relative, jpeg);
        test::writeCaptureDate(file, date, offset);
    }

    fs::path library() const { return temp.path() / "lib"; }
    fs::path shoot() const { return temp.path() / "shoot"; }

    test::TempDir temp;
};

TEST_F(ImportFilesTest, GroupsLandByTheirRepresentativesDate)
{
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "copy" : "move");
        // The move pass before this one took the sources away, so they are written again.
        if (keep)
            SetUp();
        // Without this, the second pass would find the first one's files and the counts below
        // would be too high.
        fs::remove_all(library());
        test::runInLoop([&] {
            test::SampleNodes nodes;
            // Held by pointer so that the storage can be disposed of and destroyed before a second
            // one opens the same folder further down.
            auto storage = std::make_unique<BramoLibraryStorageFolder>(urlNode(library()));
            storage->assignLibrary(test::sampleLibrary(library(), &nodes));
            Library& lib = storage->library();
            lib.rootNode().shoeBoxLocationPattern(Text("<yyyy>/<MM>-<dd>"));
            auto globalCache = test::newGlobalCache(temp.path() / "global");
            auto imageCache = test::newImageCache(temp.path() / "libcache");
            ImportTransfers transfers(lib);
            ImportDestination destination{lib, urlNode(library()), *imageCache, transfers, nullptr};

            std::vector<ImportStage> stages;
            bool cachedBeforeTransfer = true;
            Node<ImportNodeData> importNode;
            ImportCallbacks callbacks;
            // Only a change of stage is recorded, however many reports a stage makes. A stage that
            // came back later would be listed twice and break the comparison with the expected
            // order.
            callbacks.progress = [&](const ImportProgress& p) {
                if (stages.empty() || stages.back() != p.stage)
                    stages.push_back(p.stage);
            };
            // Called when the files are in the catalog and before they are transferred, so each
            // must still be marked as importing. Cached metadata is asked for only of the JPEGs,
            // as the RAW file's bytes are no picture and the XMP file is a sidecar.
            callbacks.ready = [&](Node<ImportNodeData> node) {
                importNode = node;
                node.files().get().forEach([&](Node<FileNodeData> file) {
                    EXPECT_TRUE(file.localFlags().importing());
                    const bool isPicture = file.url().encodedName().ends_with(".jpg") || file.url().encodedName().ends_with(".JPG");
                    if (isPicture)
                        cachedBeforeTransfer = cachedBeforeTransfer
                            && test::hasCachedMetadata(*imageCache, lib.getNodeID(file.runtimeID()).id);
                });
            };
            const std::vector<URLNode> sources{urlNode(shoot())};
            // The third argument is the folder that sub-folders are taken relative to. With the
            // parent of "shoot" given, shoot/a.jpg lands in 2021/03-07/shoot/a.jpg, keeping the
            // name of its folder.
            const auto count = importFiles(destination, sources, urlNode(temp.path()),
                                           {.keepImportSource = keep}, *globalCache, {}, callbacks);
            EXPECT_EQ(count, 5u);
            EXPECT_EQ(stages, (std::vector<ImportStage>{ImportStage::collectMetadata, ImportStage::addToLibrary,
                                                        ImportStage::transferMetadata, ImportStage::fileRelations,
                                                        ImportStage::transferFiles}));
            EXPECT_TRUE(cachedBeforeTransfer);
            ASSERT_TRUE(importNode);
            EXPECT_TRUE(importNode.flags().finished());
            EXPECT_EQ(importNode.flags().keepImportSource(), keep);
            // The run must have released every lock it took on a shoe-box folder; a counter above
            // 0 here is a lock left behind.
            lib.rootNode().shoeBox().folders().get().forEach(
                [&](Node<ShoeBoxFolderNodeData> folder) { EXPECT_EQ(folder.lockCounter(), 0); });
            test::shutdownCaches(*globalCache, *imageCache);
            // The first storage has to be closed and gone before the reload, so that what is
            // counted next comes from the disk and not from nodes in memory.
            storage->dispose(false);
            storage.reset();

            // The catalog reloads with every imported file.
            BramoLibraryStorageFolder reloaded(urlNode(library()));
            Library& again = reloaded.load();
            int files = 0;
            again.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
                folder.files().get().forEach([&](Node<FileNodeData>) { ++files; });
            });
            EXPECT_EQ(files, 6); // five imported and the sample's own
            EXPECT_EQ(again.rootNode().imports().get().length(), 1u);
            reloaded.dispose(true);
            shutdownDriveWatcher();
        });
        EXPECT_TRUE(fs::exists(library() / "2021/03-07/shoot/a.jpg"));
        EXPECT_TRUE(fs::exists(library() / "2020/05-01/shoot/b.jpg"));
        for (const char* name : {"IMG_0001.JPG", "IMG_0001.CR2", "IMG_0001.xmp"})
            EXPECT_TRUE(fs::exists(library() / "2019/12-31/shoot" / name)) << name;
        EXPECT_EQ(fs::exists(shoot() / "a.jpg"), keep);
        EXPECT_EQ(fs::exists(shoot() / "IMG_0001.CR2"), keep);
        EXPECT_TRUE(fs::exists(shoot() / ".hidden.jpg"));
        EXPECT_TRUE(fs::exists(shoot() / "notes.txt"));
    }
}

// Two camera cards holding the same file name: one of them gets a
// numbered name, and each library file has its own source's bytes.
TEST_F(ImportFilesTest, TheSameNameFromTwoCardsIsKeptTwice)
{
    // Both photos have the same name and capture time, so they compete for one place in
    // 2022/06-01; the differing last argument gives them different pictures.
    put("card1/DCIM/100TEST/DSC_0001.JPG", test::makeJPEG(64, 48, 11), "2022:06:01 10:00:00", "+00:00");
    put("card2/DCIM/100TEST/DSC_0001.JPG", test::makeJPEG(64, 48, 12), "2022:06:01 10:00:00", "+00:00");
    test::runInLoop([&] {
        ImportLibrary world(library(), temp.path());
        Library& lib = world.lib;
        ImportDestination destination = world.byDay();
        const std::vector<URLNode> sources{urlNode(temp.path() / "card1"), urlNode(temp.path() / "card2")};
        // No base folder is given here, so the files land directly in the day's folder without
        // DCIM/100TEST, which is what makes their names clash.
        EXPECT_EQ(importFiles(destination, sources, {}, {.keepImportSource = true}, *world.globalCache), 2u);
        const fs::path folder = library() / "2022/06-01";
        const std::pair<const char*, bool> names[] = {{"DSC_0001.JPG", false}, {"DSC_0001 (1).JPG", true}};
        for (const auto& [name, numbered] : names) {
            const RuntimeNodeID node = lib.getNodeByURL(urlNode(folder / name));
            // The type is checked before the id is wrapped as a file node below; a name the
            // catalog does not know stops the test here.
            ASSERT_EQ(node.type(), nodeTypeIndex<FileNodeData>) << name;
            EXPECT_EQ(Node<FileNodeData>(node).flags().deduplicatedFilename(), numbered) << name;
        }
        world.close();
        shutdownDriveWatcher();
    });
    // Which card keeps the plain name is not fixed; each keeps its bytes.
    std::multiset<std::string> sources{readNative(temp.path() / "card1/DCIM/100TEST/DSC_0001.JPG"),
                                       readNative(temp.path() / "card2/DCIM/100TEST/DSC_0001.JPG")};
    // Multisets compare the contents in any order and keep duplicates, so the same card's photo
    // imported twice would not pass for both.
    std::multiset<std::string> imported{readNative(library() / "2022/06-01/DSC_0001.JPG"),
                                        readNative(library() / "2022/06-01/DSC_0001 (1).JPG")};
    EXPECT_EQ(sources.size(), 2u);
    EXPECT_TRUE(imported == sources) << "the library files differ from their sources";
}

// New files go through the workspace prefill: of a RAW+JPEG pair only the
// preferred JPEG stays visible.
TEST_F(ImportFilesTest, TheRawHalfOfANewPairIsHidden)
{
    test::runInLoop([&] {
        ImportLibrary world(library(), temp.path());
        Library& lib = world.lib;
        const auto root = lib.rootNode();
        // The collection of hidden items is optional at the root, so one is made if the sample
        // library has none.
        if (!root.hiddenItems())
            root.hiddenItems(lib.create(CollectionNodeData{}, NodeID::generate()));
        // The destination takes a pointer to this object, so it has to live until importFiles has
        // returned.
        PairingFeatures features;
        ImportDestination destination{lib, urlNode(library()), *world.imageCache, world.storage.importTransfers(),
                                      &features};
        // Only the RAW file is given, yet three files are imported: the JPEG and the XMP file of
        // the same stem come with it as one group.
        const std::vector<URLNode> sources{urlNode(shoot() / "IMG_0001.CR2")};
        EXPECT_EQ(importFiles(destination, sources, {}, {.keepImportSource = true}, *world.globalCache), 3u);
        std::vector<std::string> hidden;
        root.hiddenItems().items().get().forEach(
            [&](Node<FileNodeData> file) { hidden.push_back(std::string(file.url().encodedName())); });
        EXPECT_EQ(hidden, std::vector<std::string>{"IMG_0001.CR2"});
        world.close();
        shutdownDriveWatcher();
    });
}

TEST_F(ImportFilesTest, AMediaFileAtTheLibraryRootGoesToItsShoeBoxFolder)
{
    test::runInLoop([&] {
        ImportLibrary world(library(), temp.path());
        Library& lib = world.lib;
        lib.rootNode().shoeBoxLocationPattern(Text("<yyyy>/<MM>-<dd>"));
        // The copy goes straight into the library root, behind the catalog's back. It keeps the
        // capture date of a.jpg, so it belongs in 2021/03-07.
        fs::copy_file(shoot() / "a.jpg", library() / "dropped.jpg");
        ImportTransfers transfers(lib);
        ImportDestination destination{lib, urlNode(library()), *world.imageCache, transfers, nullptr};
        const auto file = importRootMediaFile(destination, *world.globalCache, urlNode(library() / "dropped.jpg"));
        ASSERT_TRUE(file);
        EXPECT_EQ(file.url(), urlNode(library() / "2021/03-07/dropped.jpg"));
        EXPECT_FALSE(file.localFlags().importing());
        EXPECT_FALSE(fs::exists(library() / "dropped.jpg"));
        // The original in "shoot" was only copied from, so it still serves to check the moved
        // file's bytes.
        EXPECT_EQ(readNative(library() / "2021/03-07/dropped.jpg"), readNative(shoot() / "a.jpg"));
        world.close();
        shutdownDriveWatcher();
    });
}

// A folder lies where the photos' shoe-box folder belongs (an import cut off
// before the catalog knew it left it): the photos of that date all go to the
// one folder made beside it, not one folder each.
TEST_F(ImportFilesTest, PhotosOfOneDateShareTheFolderMadeBesideATakenPlace)
{
    put("again/x.jpg", test::makeJPEG(64, 48, 21), "2022:06:01 10:00:00", "+00:00");
    put("again/y.jpg", test::makeJPEG(64, 48, 22), "2022:06:01 11:00:00", "+00:00");
    put("again/z.jpg", test::makeJPEG(64, 48, 23), "2022:06:01 12:00:00", "+00:00");
    // This folder exists on disk but not in the catalog, so its place is taken without a node to
    // put the photos in.
    fs::create_directories(library() / "2022/06-01");
    test::runInLoop([&] {
        ImportLibrary world(library(), temp.path());
        ImportDestination destination = world.byDay();
        const URLNode sources[] = {urlNode(temp.path() / "again")};
        // The base is the source folder itself, so the photos get no sub-folder. The options are
        // left at their defaults, which move the files.
        EXPECT_EQ(importFiles(destination, sources, urlNode(temp.path() / "again"), {}, *world.globalCache), 3u);
        int folders = 0;
        world.lib.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            // The catalog's path keeps the plain "2022/06-01" although the folder on disk is
            // "2022/06-01 (1)". One folder made for each photo would give 3 here.
            if (folder.path().view() == "2022/06-01")
                ++folders;
        });
        EXPECT_EQ(folders, 1);
        world.close();
        shutdownDriveWatcher();
    });
    for (const char* name : {"x.jpg", "y.jpg", "z.jpg"})
        EXPECT_TRUE(fs::exists(library() / "2022/06-01 (1)" / name)) << name;
}

// While it lives, no file may grow beyond `bytes`: a write past that point
// writes what fits and then fails, as on a disk that fills up (with EFBIG,
// "File too large", rather than ENOSPC).
class FileSizeLimit {
public:
    // The limit holds for the whole process and every file it writes, not just for the import, so
    // the object should live no longer than the writes that are meant to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        // By default SIGXFSZ ends the process. Ignoring it makes the write return EFBIG instead,
        // so this has to come before the limit is set.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from the old values leaves the hard limit alone. Only the soft limit drops, and
        // an unprivileged process may raise that again up to the hard one.
        struct rlimit limited = m_before;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        // The old handler returns only after the old limit does, so no write can meet the lowered
        // limit with the signal's default action in force.
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit and the handler a second time, possibly while the other
    // object still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_before {};
    void (*m_handler)(int) = SIG_DFL;
};

// The disk refuses one file's copy once the files are in the catalog: that
// file is told to the caller with the failure, keeps no checksum and stays
// importing from its source; the others are imported with their checksums.
TEST_F(ImportFilesTest, AFileWhoseCopyFailsIsReportedAndKeepsNoChecksum)
{
    {
        // The block closes the stream, so the added bytes are in the file before the import reads
        // it.
        std::ofstream grow(shoot() / "b.jpg", std::ios::binary | std::ios::app);
        grow << std::string(2 << 20, 'x'); // after the picture's end: still a JPEG, now 2 MiB larger
    }
    test::runInLoop([&] {
        ImportLibrary world(library(), temp.path());
        ImportDestination destination = world.byDay();
        Node<ImportNodeData> importNode;
        // Empty until the ready callback fills it, so that the library, its caches and the cached
        // metadata are written without a limit.
        std::optional<FileSizeLimit> fullDisk;
        std::vector<std::pair<Node<FileNodeData>, std::string>> failed;
        ImportCallbacks callbacks;
        callbacks.ready = [&](Node<ImportNodeData> node) {
            importNode = node;
            // The limit is 1,048,576 bytes. With 2,097,152 bytes added, b.jpg is over it, while
            // the other sources are tiny and stay below.
            fullDisk.emplace(1 << 20);
        };
        callbacks.failed = [&](Node<FileNodeData> file, const std::string& message) {
            failed.emplace_back(file, message);
        };
        test::LogCapture log;
        const std::vector<URLNode> sources{urlNode(shoot())};
        const auto count = importFiles(destination, sources, urlNode(temp.path()), {.keepImportSource = true},
                                       *world.globalCache, {}, callbacks);
        // Lifted as soon as the run returns, so that the checks and the closing of the library
        // work without it.
        fullDisk.reset();
        // The run's count is the files it was given, failed ones included.
        EXPECT_EQ(count, 5u);
        const URLNode target = urlNode(library() / "2020/05-01/shoot/b.jpg");
        ASSERT_EQ(failed.size(), 1u);
        const Node<FileNodeData> refused = failed[0].first;
        EXPECT_EQ(refused.url(), target);
        EXPECT_EQ(failed[0].second, "Failed to write file: File too large");
        EXPECT_TRUE(log.contains("Failed to import file " + target.toString() + ": Failed to write file: File too large"));
        ASSERT_TRUE(importNode);
        // A single failed file keeps the whole import from being marked as finished, although the
        // other four are in place.
        EXPECT_FALSE(importNode.flags().finished());
        EXPECT_TRUE(isAllZero(refused.checksum()));
        EXPECT_TRUE(refused.localFlags().importing());
        // The node stays in the catalog at its target address, where no file exists yet, and still
        // names the source it is to come from.
        EXPECT_TRUE(refused.localFlags().missing());
        EXPECT_EQ(refused.importSourceURL(), urlNode(shoot() / "b.jpg"));
        std::size_t imported = 0;
        importNode.files().get().forEach([&](Node<FileNodeData> file) {
            if (file == refused)
                return;
            ++imported;
            EXPECT_FALSE(file.localFlags().importing()) << file.url().toString();
            // The checksum is worked out again from the file in the library, so this also shows
            // that the copy there matches what the catalog recorded.
            EXPECT_EQ(file.checksum(), calculateChecksum(file.url().url())) << file.url().toString();
        });
        EXPECT_EQ(imported, 4u);
        world.close();
        shutdownDriveWatcher();
    });
    // Neither the refused copy nor its temporary is left in its folder.
    std::vector<std::string> left;
    // The iterator lists names beginning with a dot too, so a hidden temporary would be found. It
    // throws if the folder is missing, so the folder itself must have stayed.
    for (const auto& entry : fs::directory_iterator(library() / "2020/05-01/shoot"))
        left.push_back(entry.path().filename().string());
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_TRUE(fs::exists(shoot() / "b.jpg"));
}

} // namespace
} // namespace quillo
