// Events created, deleted into the library trash and restored, with real folders.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/rules/BuiltinNodes.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Events are created, deleted and restored through a storage on a real library folder, and both
// the catalog nodes and the folders are compared afterwards. inLoop builds the sample library,
// saves it, hands storage and nodes to the test and then shuts both storage and drive watcher
// down. XDG_DATA_HOME points below the temporary folder for the life of the fixture, so what goes
// to the user's trash lands in data/Trash/files and can be inspected.
class EventsTest : public ::testing::Test {
protected:
    // The variable can be made from temp here, since all members are constructed before the
    // constructor's body runs.
    EventsTest() { ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1); }
    ~EventsTest() override { ::unsetenv("XDG_DATA_HOME"); }

    void inLoop(const std::function<void(BramoLibraryStorageFolder&, test::SampleNodes&)>& body)
    {
        test::runInLoop([&] {
            test::SampleNodes nodes;
            auto library = test::sampleLibrary(path(), &nodes);
            createMissingBuiltinNodes(*library, nullptr);
            BramoLibraryStorageFolder storage(urlNode(path()));
            storage.assignLibrary(std::move(library));
            // The tests write into the event's folder straight away, and an ofstream creates no
            // folders, so that folder has to exist before body is called.
            storage.save();
            body(storage, nodes);
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }

    fs::path path() const { return temp.path() / "lib"; }
    test::TempDir temp;
};

TEST_F(EventsTest, AnEventDeletedIntoTheLibraryTrashKeepsForeignFilesAndComesBack)
{
    inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes& nodes) {
        const fs::path trip = path() / "2020/07-01 Trip";
        Node<FileNodeData> file;
        // Keeps the last file visited; the checks below take it to be img1.jpg.
        nodes.event.files().get().forEach([&](Node<FileNodeData> f) { file = f; });
        std::ofstream(trip / "img1.jpg") << "image";
        std::ofstream(trip / "notes.txt") << "not in the catalog";
        std::ofstream(trip / ".DS_Store") << "hidden";

        storage.deleteEventToLibraryTrash(nodes.event);
        EXPECT_TRUE(nodes.event.flags().inTrash());
        EXPECT_TRUE(nodes.event.flags().hidden());
        EXPECT_TRUE(nodes.event.localPath().empty());
        EXPECT_TRUE(file.flags().inTrash());
        // The image and the event's catalog file are gone from the folder, which stays only
        // because of the foreign file.
        EXPECT_THAT(test::listFiles(trip), ::testing::ElementsAre("notes.txt"));
        // The hidden file goes to the user's trash, not to the library trash, and so does not come
        // back with the event.
        EXPECT_TRUE(fs::exists(temp.path() / "data/Trash/files/.DS_Store"));
        storage.deleteEventToLibraryTrash(nodes.event); // already in the trash: nothing

        storage.restoreEvent(nodes.event, true);
        EXPECT_FALSE(nodes.event.flags().inTrash());
        EXPECT_EQ(nodes.event.url(), urlNode(path() / "2020/07-01 Trip (1)"))
            << "the old folder still holds a foreign file";
        EXPECT_FALSE(file.flags().inTrash());
        EXPECT_EQ(test::readNative(path() / "2020/07-01 Trip (1)/img1.jpg"), "image");
        EXPECT_TRUE(fs::exists(path() / "2020/07-01 Trip (1)" / test::eventFileName));
    });
}

TEST_F(EventsTest, NewEventsGetAFolderAndEmptyOnesLeaveOnDeletion)
{
    inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes&) {
        Library& library = storage.library();
        // The placeholder is replaced by the caption, so "Party" asks for Events/Party. That
        // folder is created beforehand, which makes the event take "Party (1)".
        library.rootNode().eventLocationPattern(Text("Events/<event caption>"));
        fs::create_directories(path() / "Events/Party");
        const auto first = storage.createEvent("Party");
        EXPECT_EQ(first.url(), urlNode(path() / "Events/Party (1)"));
        EXPECT_TRUE(fs::exists(path() / "Events/Party (1)" / test::eventFileName));
        // Pinning gives the event a second reference, which the deletion has to remove along with
        // the one in the event list.
        library.rootNode().pinnedEvents().add(first);

        // An event without files is not kept in the library trash: it leaves the catalog, and its
        // folder goes too.
        storage.deleteEventToLibraryTrash(first);
        EXPECT_FALSE(library.rootNode().events().get().contains(first));
        EXPECT_FALSE(library.rootNode().pinnedEvents().get().contains(first));
        EXPECT_THAT(test::listFiles(path() / "Events"), ::testing::ElementsAre("Party"));
    });
}

TEST_F(EventsTest, AnEventDeletedOutsideTheLibraryTrashTakesOnlyWhatIsItsOwn)
{
    // The user's trash gets the hidden entry, or the whole folder when nothing foreign is in it.
    for (const auto mode : {FileDeletionMode::permanent, FileDeletionMode::systemTrash}) {
        for (const bool foreign : {true, false}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(mode) << " foreign " << foreign);
            inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes& nodes) {
                const fs::path trip = path() / "2020/07-01 Trip";
                std::ofstream(trip / "img1.jpg") << "image";
                std::ofstream(trip / ".DS_Store") << "hidden";
                if (foreign)
                    std::ofstream(trip / "notes.txt") << "not in the catalog";
                Node<FileNodeData> file;
                nodes.event.files().get().forEach([&](Node<FileNodeData> f) { file = f; });

                storage.deleteEvent(nodes.event, mode);
                Library& library = storage.library();
                EXPECT_FALSE(library.rootNode().events().get().contains(nodes.event));
                EXPECT_FALSE(ownerID(file));
                const fs::path userTrash = temp.path() / "data/Trash/files";
                // A foreign file keeps the folder in place, so the event's own entries leave one
                // by one. The hidden file reaches the user's trash in both modes, the image only
                // with systemTrash.
                if (foreign) {
                    EXPECT_THAT(test::listFiles(trip), ::testing::ElementsAre("notes.txt"));
                    EXPECT_TRUE(fs::exists(userTrash / ".DS_Store"));
                    EXPECT_EQ(fs::exists(userTrash / "img1.jpg"), mode == FileDeletionMode::systemTrash);
                } else {
                    EXPECT_FALSE(fs::exists(trip));
                    if (mode == FileDeletionMode::systemTrash) {
                        // Without foreign files the folder is moved whole and keeps its last name
                        // part, so the image is found inside "07-01 Trip".
                        EXPECT_EQ(test::readNative(userTrash / "07-01 Trip/img1.jpg"), "image");
                    } else {
                        EXPECT_TRUE(fs::exists(userTrash / ".DS_Store"));
                    }
                }
            });
            // Each of the four rounds needs an empty start: a .DS_Store left in the trash by an
            // earlier round would satisfy the checks of the next one.
            fs::remove_all(path());
            fs::remove_all(temp.path() / "data");
        }
    }
}

TEST_F(EventsTest, AnEventWithFilesInTheLibraryTrashStaysThere)
{
    inLoop([&](BramoLibraryStorageFolder& storage, test::SampleNodes& nodes) {
        Node<FileNodeData> file;
        nodes.event.files().get().forEach([&](Node<FileNodeData> f) { file = f; });
        std::ofstream(path() / "2020/07-01 Trip/img1.jpg") << "image";
        // From here on the library trash holds a file of this event, which needs its event to be
        // restored later.
        storage.moveToLibraryTrash({file});
        storage.deleteEvent(nodes.event, FileDeletionMode::permanent);
        // Even the permanent mode keeps the event in the catalog, only marked as in the trash and
        // without a folder.
        EXPECT_TRUE(storage.library().rootNode().events().get().contains(nodes.event));
        EXPECT_TRUE(nodes.event.flags().inTrash());
        EXPECT_TRUE(nodes.event.localPath().empty());
        // In the trash already: no mode changes anything.
        storage.deleteEvent(nodes.event, FileDeletionMode::permanent);
        EXPECT_TRUE(storage.library().rootNode().events().get().contains(nodes.event));

        // Restoring one of its files restores the event first.
        storage.restoreFiles({file});
        EXPECT_FALSE(nodes.event.flags().inTrash());
        // The file is back below its event's folder, wherever the restored event was placed.
        EXPECT_EQ(file.url(), nodes.event.url() / "img1.jpg");
        EXPECT_EQ(test::readNative(file.url().toNativePath()), "image");
    });
}

} // namespace
} // namespace quillo
