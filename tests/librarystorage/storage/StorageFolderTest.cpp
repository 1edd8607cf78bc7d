// The folder storage with real folders: new libraries, loads, saves, the
// dirty rules and failed writes.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarystorage/storage/CatalogFiles.h"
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
        storage.organize(false);
        EXPECT_EQ(inodeOf(libraryFile), before[0]) << "nothing changed, nothing written";
        test::onlyEvent(library).caption(Text("Summer Trip"));
        EXPECT_TRUE(storage.dirty());
        storage.organize(false);
        EXPECT_FALSE(storage.dirty());
        EXPECT_FALSE(test::onlyEvent(library).runtimeFlags().dirty());
        storage.dispose(false);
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
        {"no root", std::string("meta:summary type=\"root\"\n"), "Malformed library catalog: Library catalog contains no root node!"},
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
            {"weak checksum", FolderStorageOrganizeMode::noScan, [&] { file.weakChecksum(ByteArray<16>{{1}}); }, false, false},
            {"view state", FolderStorageOrganizeMode::noScan, [&] { ViewState v; v.scrollPos = 3; event.viewState(v); }, false, false},
            {"file caption", FolderStorageOrganizeMode::noScan, [&] { file.caption(Text("x")); }, false, true},
            {"event caption, no auto organise", FolderStorageOrganizeMode::noAutoOrganize, [&] { event.caption(Text("a")); }, true, true},
            {"event caption, no scan", FolderStorageOrganizeMode::noScan, [&] { event.caption(Text("b")); }, true, true},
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
        test::onlyEvent(library).caption(Text("Blocked"));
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
        event.caption(Text("First"));
        storage.organizeProgressCallback([&](const BramoLibraryStorageFolder::OrganizeProgress& progress) {
            if (progress.step == BramoLibraryStorageFolder::OrganizeStep::storeShoeBoxFolders)
                event.caption(Text("Second"));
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
        event.caption(Text("Refused"));
        storage.library().rootNode().name(Text("Renamed"));
        storage.save(); // does not throw
        storage.dispose(true);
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

} // namespace
} // namespace quillo
