// The folder storage with real folders: new libraries, loads, saves, the
// dirty rules and failed writes.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarystorage/storage/StorageRules.h"
#include "tests/librarystorage/storage/CatalogRecords.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::eventFileName;
using test::inodeOf;
using test::libraryFileName;
using test::shoeBoxFileName;

class StorageFolderTest : public ::testing::Test {
protected:
    void TearDown() override {}

    // Runs the body in a loop and stops the drive watcher the catalog summaries start.
    static void inLoop(const std::function<void()>& body)
    {
        test::runInLoop([&] {
            body();
            shutdownDriveWatcher();
        });
    }

    // A library written to the folder by a first storage.
    void writeSample()
    {
        BramoLibraryStorageFolder storage(base());
        storage.assignLibrary(test::sampleLibrary(path()));
        storage.dispose(false);
    }

    // The sample with its shoe-box folder moved to "old/Individual Photos", in the catalog too.
    void writeSampleWithShoeBoxFolderAtOld()
    {
        inLoop([&] {
            test::SampleNodes nodes;
            BramoLibraryStorageFolder storage(base());
            storage.assignLibrary(test::sampleLibrary(path(), &nodes));
            std::filesystem::create_directories(path() / "old");
            std::filesystem::rename(path() / "2020/Individual Photos", path() / "old/Individual Photos");
            setLocation(nodes.folder, urlNode(path() / "old/Individual Photos"));
            storage.dispose(false);
        });
    }

    std::filesystem::path path() const { return temp.path() / "lib"; }
    URLNode base() const { return urlNode(path()); }

    test::TempDir temp;
};

TEST_F(StorageFolderTest, ANewLibraryCreatesItsFolderAndWritesItsCatalogFiles)
{
    inLoop([&] {
        auto library = std::make_unique<Library>();
        library->initializeRootNode(RootNodeData{});
        library->rootNode().shoeBox(library->create(ShoeBoxNodeData{}));
        BramoLibraryStorageFolder storage(base());
        storage.assignLibrary(std::move(library));
        EXPECT_TRUE(std::filesystem::is_directory(path()));
        storage.dispose(false);
        EXPECT_TRUE(test::readNative(path() / libraryFileName).starts_with("meta:summary"));
    });
    inLoop([&] { writeSample(); });
    EXPECT_THAT(test::listFiles(path()), ::testing::ElementsAre("2020", libraryFileName));
    EXPECT_TRUE(test::readNative(path() / "2020/07-01 Trip" / eventFileName).starts_with("meta:summary"));
    EXPECT_TRUE(test::readNative(path() / "2020/Individual Photos" / shoeBoxFileName).starts_with("meta:summary"));
    EXPECT_THAT(test::listFiles(path() / "2020/07-01 Trip"), ::testing::ElementsAre(eventFileName));
}

TEST_F(StorageFolderTest, ACaptionEditRewritesExactlyTwoFilesAndSurvivesReload)
{
    inLoop([&] { writeSample(); });
    const auto libraryFile = path() / libraryFileName;
    const auto eventFile = path() / "2020/07-01 Trip" / eventFileName;
    const auto folderFile = path() / "2020/Individual Photos" / shoeBoxFileName;
    const ino_t before[] = {inodeOf(libraryFile), inodeOf(eventFile), inodeOf(folderFile)};
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        EXPECT_FALSE(storage.dirty());
        storage.save();
        EXPECT_EQ(inodeOf(libraryFile), before[0]) << "nothing changed, nothing written";
        test::onlyEvent(library).caption(Text("Summer Trip"));
        EXPECT_TRUE(storage.dirty());
        storage.save();
        EXPECT_FALSE(test::onlyEvent(library).runtimeFlags().dirty());
        storage.dispose(true);
    });
    EXPECT_NE(inodeOf(libraryFile), before[0]);
    EXPECT_NE(inodeOf(eventFile), before[1]);
    EXPECT_EQ(inodeOf(folderFile), before[2]);
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        EXPECT_EQ(test::onlyEvent(storage.load()).caption(), "Summer Trip");
        storage.dispose(true);
    });
}

TEST_F(StorageFolderTest, OrganisingMovesTheEventToItsPatternPlaceAndAnUnchangedLibraryWritesNothing)
{
    inLoop([&] { writeSample(); });
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        const auto event = test::onlyEvent(library);
        storage.organize(false);
        const ino_t unchanged = inodeOf(path() / libraryFileName);
        storage.organize(false);
        EXPECT_EQ(inodeOf(path() / libraryFileName), unchanged);

        event.caption(Text("paris"));
        storage.organize(false);
        EXPECT_EQ(event.url(), urlNode(path() / "2020/07-01 paris"));
        event.caption(Text("Paris"));
        storage.organize(false);
        EXPECT_EQ(event.url(), urlNode(path() / "2020/07-01 Paris"));
        EXPECT_THAT(test::listFiles(path() / "2020"), ::testing::ElementsAre("07-01 Paris", "Individual Photos"));
        EXPECT_THAT(test::listFiles(path() / "2020/07-01 Paris"), ::testing::ElementsAre(eventFileName));

        // A pattern of the year alone: "2020" is taken, the event goes to "2020 (1)"; then to "2020/Paris".
        library.rootNode().eventLocationPattern(Text("<yyyy>"));
        storage.organize(false);
        EXPECT_EQ(event.url(), urlNode(path() / "2020 (1)"));
        library.rootNode().eventLocationPattern(Text("<yyyy>/<event caption>"));
        storage.organize(false);
        EXPECT_EQ(event.url(), urlNode(path() / "2020/Paris"));
        EXPECT_THAT(test::listFiles(path()), ::testing::ElementsAre("2020", libraryFileName));

        // A file where the year folder should be: the move fails and is tried again by the next run.
        std::ofstream(path() / "2021") << "not a folder";
        event.keyTime(DateTime{2021, 3, 4, 0, 0, 0});
        test::LogCapture log;
        storage.organize(false);
        EXPECT_TRUE(log.contains("Failed to organize event \"Paris\""));
        EXPECT_EQ(event.url(), urlNode(path() / "2020/Paris"));
        std::filesystem::remove(path() / "2021");
        storage.organize(false);
        EXPECT_EQ(event.url(), urlNode(path() / "2021/Paris"));
        storage.dispose(false);
    });
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        EXPECT_EQ(test::onlyEvent(storage.load()).url(), urlNode(path() / "2021/Paris"));
        storage.dispose(true);
    });
}

TEST_F(StorageFolderTest, OrganisingCreatesFoldersOfNewEventsAndRemovesEmptyShoeBoxFolders)
{
    inLoop([&] { writeSample(); });
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        // Another event's folder occupies the place of a new one.
        std::filesystem::create_directories(path() / "2020/08-01 Summer");
        std::filesystem::copy_file(
            path() / "2020/07-01 Trip" / eventFileName, path() / "2020/08-01 Summer" / eventFileName);
        EventNodeData data;
        data.caption = Text("Summer");
        data.keyTime = DateTime{2020, 8, 1, 0, 0, 0};
        const auto summer = library.create(std::move(data));
        library.rootNode().events().add(summer);
        summer.runtimeFlags().storeLocally(true);

        ShoeBoxFolderNodeData folderData;
        folderData.localPath = NodePath(Text("2019/Individual%20Photos"));
        folderData.path = NodePath(Text("2019/Individual%20Photos"));
        const auto emptyFolder = library.create(std::move(folderData));
        library.rootNode().shoeBox().folders().add(emptyFolder);
        std::filesystem::create_directories(path() / "2019/Individual Photos");

        storage.organize(false);
        EXPECT_EQ(summer.url(), urlNode(path() / "2020/08-01 Summer (1)"));
        EXPECT_TRUE(std::filesystem::exists(path() / "2020/08-01 Summer (1)" / eventFileName));
        EXPECT_FALSE(library.rootNode().shoeBox().folders().get().contains(emptyFolder));
        EXPECT_FALSE(std::filesystem::exists(path() / "2019")) << "the emptied year folder goes too";
        EXPECT_FALSE(storage.dirty());
        storage.dispose(true);
    });
}

TEST_F(StorageFolderTest, ALegacyOnlyFolderLoadsAndLosesItAtTheFirstWrite)
{
    inLoop([&] { writeSample(); });
    std::filesystem::rename(path() / libraryFileName, path() / "library.sdl");
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        EXPECT_EQ(storage.load().rootNode().name(), "Holiday Library");
        EXPECT_TRUE(std::filesystem::exists(path() / "library.sdl"));
        EXPECT_TRUE(storage.storeLibrary());
        storage.dispose(true);
    });
    EXPECT_FALSE(std::filesystem::exists(path() / "library.sdl"));
    EXPECT_TRUE(std::filesystem::exists(path() / libraryFileName));
}

TEST_F(StorageFolderTest, LoadFailuresAttachNothing)
{
    struct Case {
        const char* name;
        std::optional<std::string> content;
        const char* message;
    };
    const Case cases[] = {
        {"no catalog", std::nullopt, "Path contains no library file."},
        {"bad text", std::string("root id=\"unterminated"), "Malformed library catalog: "},
        {"unknown type", std::string("gadget id=\"01H0000000000000000000000A\"\n"),
            "Malformed library catalog: Unknown node type: gadget"},
        {"no root", std::string("meta:summary type=\"root\"\n"),
            "Malformed library catalog: Library catalog contains no root node!"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path());
        std::filesystem::create_directories(path());
        if (c.content)
            std::ofstream(path() / libraryFileName) << *c.content;
        inLoop([&] {
            BramoLibraryStorageFolder storage(base());
            EXPECT_THAT(test::messageOf([&] { storage.load(); }), ::testing::StartsWith(c.message)) << c.name;
            EXPECT_FALSE(storage.hasLibrary()) << c.name;
        });
    }
}

TEST_F(StorageFolderTest, ChangesMarkTheirContainerAndSignalOnlyWhenOrganising)
{
    inLoop([&] { writeSample(); });
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        const auto event = test::onlyEvent(library);
        Node<FileNodeData> file;
        event.files().get().forEach([&](Node<FileNodeData> f) { file = f; });
        int signals = 0;
        auto connection = storage.reorganizeSignal().connect([&] { ++signals; });

        struct Case {
            const char* name;
            FolderStorageOrganizeMode mode;
            std::function<void()> change;
            bool marksEvent;
            bool marksLibrary;
        };
        const Case cases[] = {
            {"weak checksum", FolderStorageOrganizeMode::noScan, [&] { file.weakChecksum(FixedBytes<16>{{1}}); }, false,
                false},
            {"view state", FolderStorageOrganizeMode::noScan,
                [&] {
                    ViewState v;
                    v.scrollPos = 3;
                    event.viewState(v);
                },
                false, false},
            {"file caption", FolderStorageOrganizeMode::noScan, [&] { file.caption(Text("x")); }, false, true},
            {"event description, no auto organise", FolderStorageOrganizeMode::noAutoOrganize,
                [&] { event.description(Text("a")); }, true, true},
            {"event description, no scan", FolderStorageOrganizeMode::noScan, [&] { event.description(Text("b")); },
                true, true},
        };
        for (const Case& c : cases) {
            storage.setOrganizeMode(c.mode);
            storage.organize(false);
            signals = 0;
            c.change();
            EXPECT_EQ(event.runtimeFlags().dirty(), c.marksEvent) << c.name;
            EXPECT_EQ(storage.dirty(), c.marksLibrary) << c.name;
            EXPECT_EQ(signals, c.marksLibrary && c.mode != FolderStorageOrganizeMode::noAutoOrganize ? 1 : 0) << c.name;
        }
        storage.setOrganizeMode(FolderStorageOrganizeMode::noAutoOrganize);
        signals = 0;
        storage.setOrganizeMode(FolderStorageOrganizeMode::normal);
        storage.setOrganizeMode(FolderStorageOrganizeMode::normal);
        EXPECT_EQ(signals, 1);
        storage.dispose(true);
    });
}

TEST_F(StorageFolderTest, AFailedWriteKeepsTheCatalogDirtyUntilItSucceeds)
{
    inLoop([&] { writeSample(); });
    const auto eventFile = path() / "2020/07-01 Trip" / eventFileName;
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        std::filesystem::remove(eventFile);
        std::filesystem::create_directory(eventFile); // no file can replace a folder
        test::onlyEvent(library).description(Text("Blocked"));
        test::LogCapture log;
        storage.organize(false);
        EXPECT_TRUE(log.contains("Failed to save event to"));
        EXPECT_TRUE(storage.dirty());
        EXPECT_TRUE(test::onlyEvent(library).runtimeFlags().dirty());

        std::filesystem::remove(eventFile);
        storage.organize(false);
        EXPECT_FALSE(storage.dirty());
        EXPECT_FALSE(test::onlyEvent(library).runtimeFlags().dirty());
        EXPECT_NE(test::readNative(eventFile).find("Blocked"), std::string::npos);
        storage.dispose(true);
    });
}

TEST_F(StorageFolderTest, AChangeMadeDuringAPassStaysDirty)
{
    inLoop([&] { writeSample(); });
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        const auto event = test::onlyEvent(library);
        event.description(Text("First"));
        storage.organizeProgressCallback([&](const BramoLibraryStorageFolder::OrganizeProgress& progress) {
            if (progress.step == BramoLibraryStorageFolder::OrganizeStep::storeShoeBoxFolders)
                event.description(Text("Second"));
            return true;
        });
        storage.organize(false);
        EXPECT_TRUE(storage.dirty());
        EXPECT_TRUE(event.runtimeFlags().dirty());
        storage.organizeProgressCallback({});
        storage.organize(false);
        EXPECT_FALSE(storage.dirty());
        storage.dispose(true);
    });
    EXPECT_NE(test::readNative(path() / "2020/07-01 Trip" / eventFileName).find("Second"), std::string::npos);
}

TEST_F(StorageFolderTest, AShoeBoxFolderMovedBackToItsRecordedPathDuringAPassIsWritten)
{
    writeSampleWithShoeBoxFolderAtOld();
    const auto placed = urlNode(path() / "2020/Individual Photos");
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        Node<ShoeBoxFolderNodeData> folder;
        library.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> f) { folder = f; });
        EXPECT_EQ(folder.url(), urlNode(path() / "old/Individual Photos"));
        storage.organize(false);
        EXPECT_EQ(folder.url(), placed);
        EXPECT_FALSE(storage.dirty()) << "the move, made after the pass took the dirty flag, is written by it";
        storage.dispose(true); // without a last save
    });
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Node<ShoeBoxFolderNodeData> folder;
        storage.load().rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> f) { folder = f; });
        EXPECT_EQ(folder.url(), placed);
        storage.dispose(true);
    });
}

TEST_F(StorageFolderTest, AnEventInALibraryFolderIsRefusedAndTheOthersAreStillWritten)
{
    inLoop([&] { writeSample(); });
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        const auto event = test::onlyEvent(library);
        std::ofstream(path() / "2020/07-01 Trip" / libraryFileName) << "meta:summary";
        EXPECT_EQ(test::messageOf([&] { storage.storeEventFile(event); }),
            "Attempt to write event file in library folder: " + event.url().toString());
        event.description(Text("Refused"));
        storage.library().rootNode().name(Text("Renamed"));
        storage.save(); // does not throw
        EXPECT_NO_THROW(storage.dispose(false)); // nor does the last save
    });
    EXPECT_EQ(test::readNative(path() / "2020/07-01 Trip" / eventFileName).find("Refused"), std::string::npos);
    EXPECT_NE(test::readNative(path() / libraryFileName).find("Renamed"), std::string::npos);
}

TEST_F(StorageFolderTest, LeftoverTemporariesAreRemovedBeforeAWriteAndDisposeWithoutSaveWritesNothing)
{
    inLoop([&] { writeSample(); });
    const std::string leftovers[] = {"." + libraryFileName + ".tmp", "." + libraryFileName + ".7.tmp"};
    for (const auto& name : leftovers)
        std::ofstream(path() / name) << "torn";
    std::ofstream(path() / ("." + libraryFileName + ".note")) << "kept";
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        storage.load().rootNode().name(Text("Unsaved"));
        storage.dispose(true);
    });
    EXPECT_EQ(test::readNative(path() / libraryFileName).find("Unsaved"), std::string::npos);
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        storage.load().rootNode().name(Text("Saved"));
        storage.dispose(false);
    });
    EXPECT_NE(test::readNative(path() / libraryFileName).find("Saved"), std::string::npos);
    for (const auto& name : leftovers)
        EXPECT_FALSE(std::filesystem::exists(path() / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(path() / ("." + libraryFileName + ".note")));
}

// The library file is written in blocks while its records are made: a record
// that cannot be written after several blocks leaves the old file and no
// temporary behind.
TEST_F(StorageFolderTest, ACatalogOfManyWriteBlocksIsWrittenWholeOrNotAtAll)
{
    inLoop([&] { writeSample(); });
    constexpr int addedFiles = 20'000;
    const std::string caption(100, 'c');
    std::string written;
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        const Node<EventNodeData> event = test::onlyEvent(library);
        for (int i = 0; i < addedFiles; ++i) {
            FileNodeData file;
            file.path = NodePath(Text("many" + std::to_string(i) + ".jpg"));
            file.caption = Text(caption);
            event.files().add(library.create(std::move(file)));
        }
        storage.organize(false);
        EXPECT_FALSE(storage.dirty());
        written = test::readNative(path() / libraryFileName);
        EXPECT_GT(written.size(), 3u << 20);

        // Files come before their event, so the event's record is the one that fails.
        event.startTime(LocalDateTime(0, 30 * LocalDateTime::ticksPerSecond));
        test::LogCapture log;
        storage.organize(false);
        EXPECT_TRUE(log.contains("Failed to save root to"));
        EXPECT_TRUE(storage.dirty());
        storage.dispose(true);
    });
    EXPECT_EQ(test::readNative(path() / libraryFileName), written);
    for (const auto& entry : std::filesystem::directory_iterator(path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("." + libraryFileName)) << entry.path();
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        EXPECT_EQ(test::onlyEvent(library).files().get().count(), addedFiles + 1u);
        storage.dispose(true);
    });
}

// A pass killed after moving a folder and before writing the catalog: the
// catalog names the old folder, the folder lies at its new place.
TEST_F(StorageFolderTest, AnEventFolderMovedBeforeAKillIsAdoptedByTheNextPass)
{
    struct Case {
        const char* name;
        const char* movedTo;        // below "2020"; empty: the folder is gone
        bool foreignAtPlace;        // another library's event folder at "07-01 Roses"
        const char* expected;       // the event's folder afterwards, below "2020"
        bool adopted;
    };
    const Case cases[] = {
        {"moved to its place", "07-01 Roses", false, "07-01 Roses", true},
        {"moved to a numbered name beside a foreign folder", "07-01 Roses (1)", true, "07-01 Roses (1)", true},
        {"gone, a foreign folder at its place", "", true, "07-01 Trip", false},
    };
    const auto roses = path() / "2020/07-01 Roses";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(temp.path());
        inLoop([&] {
            writeSample();
            BramoLibraryStorageFolder other(urlNode(temp.path() / "other"));
            other.assignLibrary(test::sampleLibrary(temp.path() / "other"));
            other.dispose(false);
        });
        std::ofstream(path() / "2020/07-01 Trip/img1.jpg") << "photo";
        inLoop([&] {
            BramoLibraryStorageFolder storage(base());
            test::onlyEvent(storage.load()).caption(Text("Roses"));
            storage.save();
            storage.dispose(true);
        });
        if (c.foreignAtPlace) {
            std::filesystem::create_directories(roses);
            std::filesystem::copy_file(temp.path() / "other/2020/07-01 Trip" / eventFileName, roses / eventFileName);
        }
        if (*c.movedTo)
            std::filesystem::rename(path() / "2020/07-01 Trip", path() / "2020" / c.movedTo);
        else
            std::filesystem::remove_all(path() / "2020/07-01 Trip");
        const std::string foreign = c.foreignAtPlace ? test::readNative(roses / eventFileName) : "";

        inLoop([&] {
            BramoLibraryStorageFolder storage(base());
            Library& library = storage.load();
            const auto event = test::onlyEvent(library);
            test::LogCapture log;
            storage.organize(false);
            EXPECT_EQ(event.url(), urlNode(path() / "2020" / c.expected));
            EXPECT_EQ(log.contains("Failed to organize event"), !c.adopted);
            if (c.adopted) {
                const auto file = members<FileNodeData>(event.files())[0];
                EXPECT_EQ(file.url(), urlNode(path() / "2020" / c.expected / "img1.jpg"));
                EXPECT_FALSE(file.localFlags().missing());
                EXPECT_EQ(test::readNative(path() / "2020" / c.expected / "img1.jpg"), "photo");
                EXPECT_FALSE(storage.dirty());
            }
            storage.dispose(true);
        });
        std::vector<std::string> year{"07-01 Roses", "Individual Photos"};
        if (c.foreignAtPlace && c.adopted)
            year.insert(year.begin() + 1, "07-01 Roses (1)");
        EXPECT_EQ(test::listFiles(path() / "2020"), year) << "no numbered copy";
        if (c.foreignAtPlace) {
            EXPECT_EQ(test::readNative(roses / eventFileName), foreign) << "the foreign folder is left alone";
        }
        inLoop([&] {
            BramoLibraryStorageFolder storage(base());
            EXPECT_EQ(test::onlyEvent(storage.load()).url(), urlNode(path() / "2020" / c.expected));
            storage.dispose(true);
        });
    }
}

TEST_F(StorageFolderTest, AShoeBoxFolderMovedBeforeAKillIsAdoptedByTheNextPass)
{
    writeSampleWithShoeBoxFolderAtOld();
    std::filesystem::rename(path() / "old/Individual Photos", path() / "2020/Individual Photos");
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        const auto folder = members<ShoeBoxFolderNodeData>(library.rootNode().shoeBox().folders())[0];
        EXPECT_EQ(folder.url(), urlNode(path() / "old/Individual Photos"));
        test::LogCapture log;
        storage.organize(false);
        EXPECT_EQ(folder.url(), urlNode(path() / "2020/Individual Photos"));
        EXPECT_FALSE(log.contains("Failed")) << "no move of a folder that is gone";
        storage.dispose(true);
    });
    EXPECT_THAT(test::listFiles(path() / "2020"), ::testing::ElementsAre("07-01 Trip", "Individual Photos"));
}

TEST_F(StorageFolderTest, ASaveLeavesTheCatalogCleanUnlessAWriteFailed)
{
    inLoop([&] { writeSample(); });
    const auto libraryFile = path() / libraryFileName;
    const auto eventFile = path() / "2020/07-01 Trip" / eventFileName;
    inLoop([&] {
        BramoLibraryStorageFolder storage(base());
        Library& library = storage.load();
        const auto event = test::onlyEvent(library);
        event.description(Text("Saved"));
        storage.save();
        EXPECT_FALSE(storage.dirty());
        const ino_t saved = inodeOf(libraryFile);
        storage.organize(false);
        EXPECT_EQ(inodeOf(libraryFile), saved) << "an organize after the save has nothing to write";

        std::filesystem::remove(eventFile);
        std::filesystem::create_directory(eventFile); // no file can replace a folder
        event.description(Text("Blocked"));
        test::LogCapture log;
        storage.save();
        EXPECT_TRUE(log.contains("Failed to save event to"));
        EXPECT_TRUE(storage.dirty());
        EXPECT_TRUE(event.runtimeFlags().dirty());

        std::filesystem::remove(eventFile);
        storage.organize(false);
        EXPECT_FALSE(storage.dirty());
        EXPECT_NE(test::readNative(eventFile).find("Blocked"), std::string::npos);
        storage.dispose(true);
    });
}

TEST_F(StorageFolderTest, AnEventFolderMadeByOrganisingIsWrittenOnceUnlessItChangesLaterInThePass)
{
    struct Case {
        const char* name;
        // The file's path as the event gets it: one that names the event's
        // future folder is made relative by the pass after the folder exists.
        bool absoluteFilePath;
    };
    const Case cases[] = {{"nothing changes after the folder is made", false},
        {"a file record changes after the folder is made", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::filesystem::path folder = dir.path() / "lib";
        const std::filesystem::path eventFolder = folder / "2020/07-01 Trip";
        inLoop([&] {
            auto library = std::make_unique<Library>();
            library->initializeRootNode(RootNodeData{});
            library->rootNode().shoeBox(library->create(ShoeBoxNodeData{}));
            FileNodeData file;
            file.path = NodePath(Text(
                c.absoluteFilePath ? urlNode(eventFolder).path().toString() + "/img.jpg" : std::string("img.jpg")));
            file.checksum[0] = 1;
            EventNodeData data;
            data.caption = Text("Trip");
            data.keyTime = DateTime{2020, 7, 1, 12, 0, 0};
            data.localFlags.set(LocalEventFlag::missing, true);
            data.files.add(library->create(std::move(file)));
            const auto event = library->create(std::move(data));
            library->rootNode().events().add(event);

            BramoLibraryStorageFolder storage(urlNode(folder));
            storage.assignLibrary(std::move(library));
            // Without an instance record every container is held here.
            updateLocalStorageFlags(storage);
            ino_t madeWithFolder = 0;
            storage.organizeProgressCallback([&](const BramoLibraryStorageFolder::OrganizeProgress& progress) {
                if (progress.step == BramoLibraryStorageFolder::OrganizeStep::eventFiles)
                    madeWithFolder = inodeOf(eventFolder / eventFileName);
                return true;
            });
            storage.organize(false);
            EXPECT_NE(madeWithFolder, 0u);
            if (c.absoluteFilePath)
                EXPECT_NE(inodeOf(eventFolder / eventFileName), madeWithFolder);
            else
                EXPECT_EQ(inodeOf(eventFolder / eventFileName), madeWithFolder) << "written once";
            EXPECT_FALSE(event.localFlags().missing());
            EXPECT_FALSE(event.runtimeFlags().dirty());
            EXPECT_FALSE(storage.dirty());
            storage.dispose(true);
        });
        EXPECT_EQ(test::catalogDisagreements(folder), "");
        const auto records = test::fileRecordsOf(eventFolder / eventFileName);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.begin()->second.path, "img.jpg");
        inLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(folder));
            const auto event = test::onlyEvent(storage.load());
            EXPECT_FALSE(event.localFlags().missing());
            EXPECT_EQ(event.url(), urlNode(eventFolder));
            storage.dispose(true);
        });
        // What each catalog file says of the event's local flags.
        const auto eventFlagsIn = [](const std::filesystem::path& file) {
            for (const SerializedNode& node : parseCatalogRecords(test::readNative(file), file.filename().string()))
                if (node.type.view() == "event")
                    return node.findField("localFlags") ? node.findField("localFlags")->toString() : std::string("-");
            return std::string("no event");
        };
        EXPECT_EQ(eventFlagsIn(eventFolder / eventFileName), eventFlagsIn(folder / libraryFileName));
    }
}

} // namespace
} // namespace quillo
