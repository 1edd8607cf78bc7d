// Folders that other programs copy, move or bring into a library folder
// whose catalog files are on disk.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarystorage/changes/ChangeDetector.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// A sample library written by one storage and loaded by another.
struct CatalogWorld {
    explicit CatalogWorld(const fs::path& base) : base(base)
    {
        // Must run before the storage is made, since load() reads the catalog files that it
        // leaves.
        writeSample(base);
        storage = std::make_unique<BramoLibraryStorageFolder>(urlNode(base));
        library = &storage->load();
        event = test::onlyEvent(*library);
        library->rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> f) { folder = f; });
        // Records size, time and weak checksum only. Unlike the DetectorWorld, this one computes
        // no full checksum for the nodes from the photos' bytes.
        auto record = [&](Node<FileNodeData> file) { states.record(file, file.url().toNativePath()); };
        event.files().get().forEach(record);
        folder.files().get().forEach(record);
        detector = std::make_unique<ChangeDetector>(*library, urlNode(base), states, storage->duplicateDetector());
    }
    ~CatalogWorld()
    {
        // The detector uses the storage's library and duplicate detector, so it has to go first.
        detector.reset();
        storage->dispose(true);
    }

    static void writeSample(const fs::path& base)
    {
        BramoLibraryStorageFolder first(urlNode(base));
        first.assignLibrary(test::sampleLibrary(base));
        // The writing storage is done before the photos appear, so nothing of it is active when
        // the constructor loads the same folder.
        first.dispose(false);
        test::writeFile(base / "2020/07-01 Trip/img1.jpg", "first photo content");
        test::writeFile(base / "2020/Individual Photos/img2.jpg", "second photo");
    }

    std::vector<DetectedChange> scan()
    {
        // Marks the whole library folder by hand, as no watcher is started here. Nothing regulates
        // the result, so tests see the changes as the detector words them.
        detector->markFolderForScan(urlNode(base));
        detector->scanOutstandingURLs();
        std::vector<DetectedChange> held;
        detector->peekChanges([&](const auto& entries) { held = entries; });
        return held;
    }

    fs::path eventFolder() const { return base / "2020/07-01 Trip"; }

    fs::path base;
    std::unique_ptr<BramoLibraryStorageFolder> storage;
    // Belongs to what storage loaded and must not be used after the storage is disposed.
    Library* library = nullptr;
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
    test::RecordedFileStates states;
    std::unique_ptr<ChangeDetector> detector;
};

class FolderChangeTest : public ::testing::Test {
protected:
    void inWorld(const std::function<void(CatalogWorld&)>& body)
    {
        test::runInLoop([&] {
            {
                // The folder name is fixed, so a test should enter one world only; a second would
                // write its sample over the first. Another library goes to a folder of its own
                // beside it.
                CatalogWorld world(temp.path() / "lib");
                body(world);
            }
            // The world is destroyed at the end of the inner block, so its detector and storage
            // are gone before the drive watcher is shut down.
            shutdownDriveWatcher();
        });
    }
    test::TempDir temp;
};

TEST_F(FolderChangeTest, AnUnchangedLibraryWithItsCatalogFilesGivesNothing)
{
    // The base case for the tests below: with recorded states that match the disk, neither the
    // photos nor the catalog files count as changes.
    inWorld([](CatalogWorld& world) { EXPECT_TRUE(world.scan().empty()); });
}

TEST_F(FolderChangeTest, ACopiedEventFolderIsOneCopyAndItsFilesAreNotReported)
{
    inWorld([](CatalogWorld& world) {
        // The copy brings along the event's catalog file, so two folders now name the same event.
        // The original is still in place, which makes the new one a copy and not a move.
        fs::copy(world.eventFolder(), world.base / "Trip copy", fs::copy_options::recursive);
        const auto entries = world.scan();
        // A single entry shows that the img1.jpg inside the copy is covered by the folder's entry.
        ASSERT_EQ(entries.size(), 1u);
        const auto* copy = std::get_if<CopyEvent>(&entries[0]);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->folder, urlNode(world.base / "Trip copy"));
        EXPECT_EQ(copy->originalEvent, world.event);
        // The copy lies directly in the library folder, so the root node is its target and not the
        // event or a shoe-box folder.
        EXPECT_EQ(copy->targetContainer, FolderOwner(world.library->rootNode()));
    });
}

TEST_F(FolderChangeTest, AMovedEventFolderIsOneMoveAndNoRemoval)
{
    inWorld([](CatalogWorld& world) {
        // Differs from the copy test only in that the old folder is gone afterwards; the same
        // catalog file at a new place then means a move.
        fs::rename(world.eventFolder(), world.base / "Moved Trip");
        const auto entries = world.scan();
        // One entry also rules out a RemoveEvent for the old place, which would contradict the
        // move.
        ASSERT_EQ(entries.size(), 1u);
        const auto* move = std::get_if<MoveEvent>(&entries[0]);
        ASSERT_TRUE(move);
        EXPECT_EQ(move->folder, urlNode(world.base / "Moved Trip"));
        EXPECT_EQ(move->originalEvent, world.event);
    });
}

TEST_F(FolderChangeTest, AnotherLibrarysEventIsForeign)
{
    test::runInLoop([&] {
        // Written in a loop run of its own that ends before the world is built, so the two
        // libraries are not open at the same time.
        CatalogWorld::writeSample(temp.path() / "other");
        shutdownDriveWatcher();
    });
    inWorld([&](CatalogWorld& world) {
        fs::copy(temp.path() / "other/2020/07-01 Trip", world.base / "Their Trip", fs::copy_options::recursive);
        const auto entries = world.scan();
        ASSERT_EQ(entries.size(), 1u);
        const auto* foreign = std::get_if<AddForeignEvent>(&entries[0]);
        ASSERT_TRUE(foreign);
        EXPECT_EQ(foreign->folder, urlNode(world.base / "Their Trip"));
        // Both libraries come from the same sample, so the caption is equal in both. The differing
        // id checked next is what tells the foreign event from the world's own.
        EXPECT_EQ(foreign->caption, "Trip");
        EXPECT_NE(foreign->id, world.library->getNodeID(world.event.runtimeID()));
    });
}

TEST_F(FolderChangeTest, AnEventFolderWhoseEventIsGoneReturns)
{
    inWorld([](CatalogWorld& world) {
        // The ID is read while the event still belongs to the library, since it is compared after
        // the event has been removed.
        const NodeID id = world.library->getNodeID(world.event.runtimeID());
        // Takes the event out of the library in memory. Its folder and catalog file stay on disk,
        // and the scan finds them naming an event the library no longer has.
        world.library->rootNode().events().remove(world.event);
        const auto entries = world.scan();
        ASSERT_EQ(entries.size(), 1u);
        const auto* returned = std::get_if<ReturnEvent>(&entries[0]);
        ASSERT_TRUE(returned);
        EXPECT_EQ(returned->id, id);
        EXPECT_EQ(returned->caption, "Trip");
    });
}

TEST_F(FolderChangeTest, AMediaFolderAtTheRootAndAMalformedCatalogFile)
{
    inWorld([](CatalogWorld& world) {
        // Two photos in one new folder must give one entry for the folder, not one for each file.
        test::writeFile(world.base / "Holiday/a.jpg", "a");
        test::writeFile(world.base / "Holiday/b.jpg", "b");
        // A catalog file that cannot be read fails only its own folder.
        test::writeFile(world.base / "Broken/Quillo Event File.quillonode", "not a catalog {{{");
        // The photo makes Broken worth reporting: with an unreadable catalog file it is expected
        // to count as a plain media folder, just like Holiday.
        test::writeFile(world.base / "Broken/c.jpg", "c");
        const auto entries = world.scan();
        std::vector<URLNode> folders;
        for (const auto& entry : entries) {
            const auto* media = std::get_if<AddMediaFolder>(&entry);
            EXPECT_TRUE(media) << describe(entry);
            // Going on instead of stopping lets the test describe each unexpected entry, and keeps
            // the null pointer from being used below.
            if (!media)
                continue;
            folders.push_back(media->folder);
        }
        // The test does not depend on the order in which the folders are found, so both sides are
        // compared sorted, Broken before Holiday.
        std::sort(folders.begin(), folders.end(), [](URLNode a, URLNode b) { return a.toString() < b.toString(); });
        EXPECT_EQ(folders, (std::vector<URLNode>{urlNode(world.base / "Broken"), urlNode(world.base / "Holiday")}));
    });
}

TEST_F(FolderChangeTest, AStrayCatalogCopyAboveTheEventGoesToTheTrash)
{
    inWorld([](CatalogWorld& world) {
        // The user's trash of this test stays inside its temporary folder.
        setenv("XDG_DATA_HOME", (world.base.parent_path() / "data").c_str(), 1);
        // Dropped into the folder that holds the event's folder.
        fs::copy_file(world.eventFolder() / "Quillo Event File.quillonode",
                      world.base / "2020/Quillo Event File.quillonode");
        // The scan itself puts the stray file away and reports no change for it. The event must
        // not appear as copied or moved to the folder 2020.
        EXPECT_TRUE(world.scan().empty());
        EXPECT_FALSE(fs::exists(world.base / "2020/Quillo Event File.quillonode"));
        // The right one of the two identical files has to survive, the one beside the event's
        // photos.
        EXPECT_TRUE(fs::exists(world.eventFolder() / "Quillo Event File.quillonode"));
        // The checks above are EXPECT and not ASSERT, so this line is reached even when one of
        // them fails and later tests do not inherit the setting.
        unsetenv("XDG_DATA_HOME");
    });
}

TEST_F(FolderChangeTest, AReplacedCatalogFileIsReadAgain)
{
    test::runInLoop([&] {
        CatalogWorld::writeSample(temp.path() / "other");
        shutdownDriveWatcher();
    });
    inWorld([&](CatalogWorld& world) {
        // This first scan makes the detector meet the original catalog file, so the second one
        // shows whether it notices that the content has changed.
        EXPECT_TRUE(world.scan().empty());
        const fs::path catalog = world.eventFolder() / "Quillo Event File.quillonode";
        fs::copy_file(temp.path() / "other/2020/07-01 Trip/Quillo Event File.quillonode", catalog.string() + ".new");
        // The new file is complete before it takes the name. The rename swaps it in as one step,
        // so the catalog path is at no time absent or half written.
        fs::rename(catalog.string() + ".new", catalog);
        const auto entries = world.scan();
        // The folder now names the other library's event, which gives the foreign entry. No folder
        // names the world's own event any more, which gives its removal. The test relies on this
        // order.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<AddForeignEvent>(entries[0]));
        EXPECT_EQ(std::get<RemoveEvent>(entries[1]).event, world.event);
    });
}

// Adds a regulator to a CatalogWorld, with neither a save function nor services. It is built on
// the world's detector, so it must be declared inside the test body, where it is destroyed before
// the world.
struct Regulated {
    explicit Regulated(CatalogWorld& world) : world(world), regulator(*world.library, *world.detector)
    {
        connection = regulator.autoAppliedChangeSignal().connect(
            [this](const AutoAppliedChange& change) { announced.push_back(change); });
    }
    void run()
    {
        // Call this after the files have been changed: it marks the library folder and lets the
        // regulator process what the scan finds. Announcements pile up over several runs.
        world.detector->markFolderForScan(urlNode(world.base));
        EXPECT_TRUE(regulator.processDetections());
    }
    CatalogWorld& world;
    ChangeRegulator regulator;
    std::vector<AutoAppliedChange> announced;
    // Declared last and so destroyed first, while the list that its callback fills still exists.
    Connection connection;
};

TEST_F(FolderChangeTest, AMovedEventFolderIsFollowedInTheCatalog)
{
    inWorld([](CatalogWorld& world) {
        Regulated regulated(world);
        fs::rename(world.eventFolder(), world.base / "Moved Trip");
        regulated.run();
        ASSERT_EQ(regulated.announced.size(), 1u);
        // Despite the action's name, the checks below expect the event to take on the new place;
        // nothing is expected back at the old one.
        EXPECT_EQ(regulated.announced[0].action, AutoAppliedChange::Action::moveBackEventFolder);
        EXPECT_EQ(world.event.tryGetURL(), urlNode(world.base / "Moved Trip"));
        EXPECT_FALSE(world.event.localFlags().missing());
        world.event.files().get().forEach([&](Node<FileNodeData> file) {
            // The files must follow with their folder. Otherwise each would still point to the old
            // path and be found gone at the next scan.
            EXPECT_EQ(file.tryGetURL(), urlNode(world.base / "Moved Trip/img1.jpg"));
            EXPECT_FALSE(file.localFlags().missing());
        });
        EXPECT_TRUE(regulated.regulator.ambiguousChanges().empty());
    });
}

TEST_F(FolderChangeTest, AMediaFolderAtTheRootBecomesAnEventWithItsFilesInOneRun)
{
    inWorld([](CatalogWorld& world) {
        Regulated regulated(world);
        test::writeFile(world.base / "Summer Party/a.jpg", "a");
        test::writeFile(world.base / "Summer Party/b.jpg", "bb");
        regulated.run();
        // Stops the test here if nothing was announced, because the next lines read the first
        // element.
        ASSERT_FALSE(regulated.announced.empty());
        EXPECT_EQ(regulated.announced[0].action, AutoAppliedChange::Action::createEvent);
        const Node<EventNodeData> event(regulated.announced[0].node);
        // The caption comes from the folder's name, as the folder has no catalog file to supply
        // one.
        EXPECT_EQ(event.caption(), "Summer Party");
        EXPECT_EQ(event.tryGetURL(), urlNode(world.base / "Summer Party"));
        std::size_t files = 0;
        event.files().get().forEach([&](Node<FileNodeData>) { ++files; });
        EXPECT_EQ(files, 2u);
        // One announcement for the event and one for each of its two files, 1 + 2 = 3, all from a
        // single run.
        EXPECT_EQ(regulated.announced.size(), 3u);
    });
}

TEST_F(FolderChangeTest, AHandMovedShoeBoxFolderIsMovedBack)
{
    inWorld([](CatalogWorld& world) {
        Regulated regulated(world);
        const fs::path place = world.base / "2020/Individual Photos";
        // The same kind of move as in the event test, but with the opposite outcome: a shoe-box
        // folder is put back on disk, while an event is followed to where it went.
        fs::rename(place, world.base / "Elsewhere");
        regulated.run();
        ASSERT_EQ(regulated.announced.size(), 1u);
        EXPECT_EQ(regulated.announced[0].action, AutoAppliedChange::Action::moveBackShoeBoxFolder);
        // Both places are checked on disk, so a change of the node's URL alone would not pass.
        EXPECT_TRUE(fs::exists(place / "img2.jpg"));
        EXPECT_FALSE(fs::exists(world.base / "Elsewhere"));
        EXPECT_EQ(world.folder.tryGetURL(), urlNode(place));
    });
}

TEST_F(FolderChangeTest, FoldersOfUnclearMeaningAreCollected)
{
    test::runInLoop([&] {
        CatalogWorld::writeSample(temp.path() / "other");
        shutdownDriveWatcher();
    });
    inWorld([&](CatalogWorld& world) {
        Regulated regulated(world);
        fs::copy(temp.path() / "other/2020/07-01 Trip", world.base / "Their Trip", fs::copy_options::recursive);
        // Copied to a place beside the library first and then renamed into the event folder, since
        // a recursive copy into its own source could pick up the files it is just writing.
        fs::copy(world.eventFolder(), world.base.parent_path() / "nested", fs::copy_options::recursive);
        fs::rename(world.base.parent_path() / "nested", world.eventFolder() / "Nested Copy");
        regulated.run();
        std::vector<AmbiguousKind> kinds;
        for (const auto& change : regulated.regulator.ambiguousChanges())
            kinds.push_back(change.kind);
        // Only the kinds are compared, sorted, so the order of collection does not matter.
        std::sort(kinds.begin(), kinds.end());
        // A copy of an event inside the event itself is the event's own
        // folder: its files are taken one by one.
        EXPECT_EQ(kinds, std::vector<AmbiguousKind>{AmbiguousKind::foreignEventAddedToRoot});
    });
}
} // namespace
} // namespace quillo
