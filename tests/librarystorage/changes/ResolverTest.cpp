// Resolving ambiguous changes on real folders with a scripted decision
// maker and a storage that records what it is asked to do.
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/url/URLEncoding.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/changes/AmbiguousChangeResolver.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/DecisionOperations.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/librarystorage/changes/ScriptedDecisionMaker.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class RecordingStorage : public ResolutionStorage {
public:
    RecordingStorage(Library& library, URLNode base) : m_library(library), m_base(base) {}
    Library& library() override { return m_library; }
    URLNode basePath() const override { return m_base; }
    void moveIntoShoeBox(const std::vector<Node<FileNodeData>>& files) override { movedToShoeBox = files; }
    Node<FileNodeData> duplicate(Node<FileNodeData> file) override
    {
        FileNodeData data = m_library.getData<FileNodeData>(file.runtimeID());
        data.path = NodePath();
        const auto copy = m_library.create(std::move(data));
        const URLNode place = file.url().parent() / "copy.jpg";
        fs::copy_file(file.url().toNativePath(), place.toNativePath());
        addToContainer(m_library.getOwner(file).runtimeID(), copy);
        setLocation(copy, place);
        return copy;
    }
    void deleteFiles(const std::vector<Node<FileNodeData>>& files, FileDeletionMode mode,
                     const std::vector<FixedBytes<16>>& checksums) override
    {
        deleted = files;
        deletionMode = mode;
        expected = checksums;
    }

    void storeCatalogFile(Node<EventNodeData>) override {}
    void storeCatalogFile(Node<ShoeBoxFolderNodeData>) override {}
    void moveTo(const std::vector<Node<FileNodeData>>&, Node<EventNodeData>) override {}
    void moveTo(const std::vector<Node<FileNodeData>>&, Node<ShoeBoxFolderNodeData>) override {}
    void deleteEvent(Node<EventNodeData>) override {}
    void moveToUserTrash(URLNode) override {}

    std::vector<Node<FileNodeData>> movedToShoeBox;
    std::vector<Node<FileNodeData>> deleted;
    FileDeletionMode deletionMode = FileDeletionMode::libraryTrash;
    std::vector<FixedBytes<16>> expected;

private:
    Library& m_library;
    URLNode m_base;
};

using test::ScriptedDecisionMaker;

struct ResolverWorld : test::DetectorWorld {
    explicit ResolverWorld(const fs::path& base)
        : DetectorWorld(base), regulator(*library, *detector), storage(*library, urlNode(base))
    {
    }
    // A regulation run, then the resolution of what it left.
    void settle(AmbiguousChangeDecisionMaker& decider)
    {
        detector->markFolderForScan(urlNode(base));
        regulator.processDetections();
        auto changes = regulator.ambiguousChanges();
        resolveAmbiguousChanges(storage, changes, decider);
    }
    ChangeRegulator regulator;
    RecordingStorage storage;
};

class ResolverTest : public ::testing::Test {
protected:
    void inWorld(const std::function<void(ResolverWorld&)>& body)
    {
        test::runInLoop([&] {
            {
                ResolverWorld world(temp.path() / "lib");
                body(world);
            }
            shutdownDriveWatcher();
        });
    }
    test::TempDir temp;
};

TEST_F(ResolverTest, AnEmptyListAsksNothing)
{
    inWorld([](ResolverWorld& world) {
        ScriptedDecisionMaker decider;
        std::vector<AmbiguousChange> none;
        resolveAmbiguousChanges(world.storage, none, decider);
        EXPECT_TRUE(decider.questions.empty());
    });
}

TEST_F(ResolverTest, AMediaFileMovedToTheRootGoesBackThenTheShoeBoxIsOffered)
{
    for (UserChoice answer : {UserChoice::dismiss, UserChoice::moveIntoShoeBox}) {
        SCOPED_TRACE(std::string(nameOf(answer)));
        inWorld([&](ResolverWorld& world) {
            fs::rename(world.eventFolder() / "img1.jpg", world.base / "img1.jpg");
            ScriptedDecisionMaker decider;
            decider.answer = answer;
            world.settle(decider);
            EXPECT_TRUE(fs::exists(world.eventFolder() / "img1.jpg"));
            EXPECT_FALSE(fs::exists(world.base / "img1.jpg"));
            ASSERT_EQ(decider.questions.size(), 1u);
            EXPECT_EQ(decider.questions[0].kind, AmbiguousKind::libraryMediaFileMovedToRoot);
            EXPECT_EQ(decider.questions[0].caption, DismissCaption::ok);
            EXPECT_EQ(decider.questions[0].choices, std::vector<UserChoice>{UserChoice::moveIntoShoeBox});
            EXPECT_EQ(decider.questions[0].files, std::vector<URLNode>{urlNode(world.base / "img1.jpg")});
            const auto expected = answer == UserChoice::moveIntoShoeBox ? std::vector{world.first}
                                                                        : std::vector<Node<FileNodeData>>{};
            EXPECT_EQ(world.storage.movedToShoeBox, expected);
        });
    }
}

TEST_F(ResolverTest, AMediaFileCopiedToTheRootBecomesADuplicateBesideItsOriginal)
{
    inWorld([](ResolverWorld& world) {
        fs::copy_file(world.eventFolder() / "img1.jpg", world.base / "img1.jpg");
        ScriptedDecisionMaker decider;
        decider.answer = UserChoice::deleteDuplicate;
        world.settle(decider);
        ASSERT_EQ(decider.questions.size(), 1u);
        EXPECT_EQ(decider.questions[0].caption, DismissCaption::keepAsDuplicate);
        EXPECT_EQ(decider.questions[0].choices,
                  (std::vector<UserChoice>{UserChoice::moveIntoShoeBox, UserChoice::deleteDuplicate}));
        EXPECT_FALSE(fs::exists(world.base / "img1.jpg"));
        ASSERT_EQ(world.storage.deleted.size(), 1u);
        EXPECT_EQ(world.storage.deleted[0].tryGetURL(), urlNode(world.eventFolder() / "copy.jpg"));
        EXPECT_EQ(world.storage.deletionMode, FileDeletionMode::libraryTrash);
        EXPECT_EQ(world.storage.expected, std::vector<FixedBytes<16>>{world.first.weakChecksum()});
    });
}

TEST_F(ResolverTest, AFileAtTheRootIsNotMovedBackOverAnotherFile)
{
    inWorld([](ResolverWorld& world) {
        fs::rename(world.eventFolder() / "img1.jpg", world.base / "img1.jpg");
        ScriptedDecisionMaker decider;
        world.detector->markFolderForScan(urlNode(world.base));
        world.regulator.processDetections();
        auto changes = world.regulator.ambiguousChanges();
        // Something else took the catalog place meanwhile.
        test::writeFile(world.eventFolder() / "img1.jpg", "someone else's file");
        test::LogCapture log;
        resolveAmbiguousChanges(world.storage, changes, decider);
        EXPECT_TRUE(log.contains("Failed to resolve ambiguous change set (libraryMediaFileMovedToRoot)"));
        EXPECT_TRUE(fs::exists(world.base / "img1.jpg"));
        std::ifstream occupant(world.eventFolder() / "img1.jpg");
        std::string content((std::istreambuf_iterator<char>(occupant)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "someone else's file");
        EXPECT_TRUE(decider.questions.empty());
    });
}

TEST_F(ResolverTest, NotesAtTheRootGoToLostAndFoundUnderFreeNames)
{
    inWorld([](ResolverWorld& world) {
        ScriptedDecisionMaker decider;
        test::writeFile(world.base / "notes.txt", "first notes");
        world.settle(decider);
        ASSERT_EQ(decider.questions.size(), 1u);
        EXPECT_EQ(decider.questions[0].kind, AmbiguousKind::nonMediaFileAddedToRoot);
        EXPECT_TRUE(decider.questions[0].choices.empty());
        EXPECT_TRUE(decider.questions[0].files.empty());
        EXPECT_FALSE(fs::exists(world.base / "notes.txt"));

        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(world.base / "lost-and-found"))
            folders.push_back(entry.path());
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(folders[0].filename().string().ends_with(" lib"));
        EXPECT_TRUE(fs::exists(folders[0] / "notes.txt"));

        test::writeFile(world.base / "notes.txt", "second notes");
        world.settle(decider);
        // Within the same minute the second lands beside the first.
        if (std::distance(fs::directory_iterator(world.base / "lost-and-found"), fs::directory_iterator()) == 1) {
            EXPECT_TRUE(fs::exists(folders[0] / "notes (1).txt"));
        }
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(world.base / "lost-and-found"))
            files += entry.is_regular_file();
        EXPECT_EQ(files, 2u);
        // The lost-and-found folder itself is never scanned as media.
        world.detector->markFolderForScan(urlNode(world.base));
        EXPECT_TRUE(world.scan().empty());
    });
}

TEST_F(ResolverTest, AReturnedFolderWhosePlaceIsTakenMovesToAFreeName)
{
    inWorld([](ResolverWorld& world) {
        // The catalog holds the event's folder; "07-01 Trip (1)" is taken on disk.
        const URLNode place = urlNode(world.eventFolder());
        fs::create_directories(world.base / "2020/07-01 Trip (1)");
        test::writeFile(world.base / "2020/07-01 Trip (1)/keep.txt", "keep");
        const URLNode moved = makeUnique(*world.library, place);
        EXPECT_EQ(moved, urlNode(world.base / "2020/07-01 Trip (2)"));
        EXPECT_TRUE(fs::exists(world.base / "2020/07-01 Trip (2)/img1.jpg"));
        EXPECT_TRUE(fs::exists(world.base / "2020/07-01 Trip (1)/keep.txt"));
        // A place the catalog does not hold stays.
        EXPECT_EQ(makeUnique(*world.library, urlNode(world.base / "free")), urlNode(world.base / "free"));
    });
}

// Whatever already lies in lost-and-found under the item's name stays; the
// item takes the next free name.
TEST_F(ResolverTest, LostAndFoundNeverReplacesAnItem)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        inWorld([&](ResolverWorld& world) {
            const std::string name = folder ? "Their Trip" : "notes.txt";
            const fs::path item = world.base / name;
            if (folder)
                test::writeFile(item / "a.jpg", "theirs");
            else
                test::writeFile(item, "theirs");
            // Occupants in the folders of this minute and the next one.
            const URLNode base = urlNode(world.base);
            std::vector<fs::path> occupants;
            for (const std::time_t at : {std::time(nullptr), std::time(nullptr) + 60}) {
                std::tm local{};
                ::localtime_r(&at, &local);
                const fs::path occupant =
                    world.base / "lost-and-found" / lostAndFoundFolderName(base, base, local) / name;
                if (folder)
                    test::writeFile(occupant / "keep.txt", "occupant");
                else
                    test::writeFile(occupant, "occupant");
                occupants.push_back(occupant);
            }
            const URLNode moved = moveToLostAndFound(base, urlNode(item));
            EXPECT_FALSE(fs::exists(item));
            EXPECT_EQ(moved.encodedName(), encodePathSegment(numberedName(name, 1)));
            const fs::path there = moved.toNativePath();
            EXPECT_EQ(test::readNative(folder ? there / "a.jpg" : there), "theirs");
            for (const auto& occupant : occupants)
                EXPECT_EQ(test::readNative(folder ? occupant / "keep.txt" : occupant), "occupant");
        });
    }
}

TEST(LostAndFoundNamesTest, FolderAndItemNames)
{
    test::runInLoop([] {
        test::TempDir temp;
        const URLNode base = urlNode(temp.path() / "Photos");
        std::tm time{};
        time.tm_year = 124;
        time.tm_mon = 2;
        time.tm_mday = 5;
        time.tm_hour = 7;
        time.tm_min = 9;
        EXPECT_EQ(lostAndFoundFolderName(base, base / "Trips" / "2019", time), "2024-03-05 07-09 Photos-Trips-2019");
        EXPECT_EQ(lostAndFoundFolderName(base, base, time), "2024-03-05 07-09 Photos");
        EXPECT_EQ(lostAndFoundFolderName(base, base / "a%3Ab", time), "2024-03-05 07-09 Photos-a-b");
        const std::pair<const char*, const char*> names[] = {
            {"notes.txt", "notes (1).txt"},
            {"README", "README (1)"},
            {".profile", ".profile (1)"},
            {"a.tar.gz", "a.tar (1).gz"},
            {"Trip", "Trip (1)"},
            {"end.", "end (1)."},
        };
        for (const auto& [name, first] : names) {
            EXPECT_EQ(numberedName(name, 0), name);
            EXPECT_EQ(numberedName(name, 1), first);
        }
        shutdownDriveWatcher();
    });
}

TEST_F(ResolverTest, AVanishedFileIsKeptOrRemovedFromTheCatalog)
{
    for (UserChoice answer : {UserChoice::dismiss, UserChoice::removeFromCatalog}) {
        inWorld([&](ResolverWorld& world) {
            fs::remove(world.eventFolder() / "img1.jpg");
            fs::remove(world.shoeBoxFolder() / "img2.jpg");
            ScriptedDecisionMaker decider;
            decider.answer = answer;
            world.settle(decider);
            // One set per kind and container, shoe box (23) before event (24).
            ASSERT_EQ(decider.questions.size(), 2u);
            EXPECT_EQ(decider.questions[0].kind, AmbiguousKind::fileDeletedFromShoeBox);
            EXPECT_EQ(decider.questions[1].kind, AmbiguousKind::fileDeletedFromEvent);
            for (const auto& question : decider.questions) {
                EXPECT_EQ(question.caption, DismissCaption::keep);
                EXPECT_EQ(question.choices, std::vector<UserChoice>{UserChoice::removeFromCatalog});
            }
            EXPECT_EQ(decider.questions[1].files, std::vector<URLNode>{urlNode(world.eventFolder() / "img1.jpg")});
            if (answer == UserChoice::removeFromCatalog) {
                EXPECT_EQ(world.storage.deleted, std::vector{world.first});
                EXPECT_EQ(world.storage.deletionMode, FileDeletionMode::permanent);
                EXPECT_EQ(world.storage.expected, std::vector<FixedBytes<16>>(1));
            } else {
                EXPECT_TRUE(world.storage.deleted.empty());
            }
        });
    }
}

TEST_F(ResolverTest, TheDefaultDecisionMakerKeepsTheFirstStep)
{
    inWorld([](ResolverWorld& world) {
        fs::rename(world.eventFolder() / "img1.jpg", world.base / "img1.jpg");
        DefaultDecisionMaker decider;
        world.settle(decider);
        EXPECT_TRUE(fs::exists(world.eventFolder() / "img1.jpg"));
        EXPECT_TRUE(world.storage.movedToShoeBox.empty());
    });
}

TEST_F(ResolverTest, AnAnswerOutsideTheChoicesIsAProgrammingError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(inWorld([](ResolverWorld& world) {
                     fs::rename(world.eventFolder() / "img1.jpg", world.base / "img1.jpg");
                     ScriptedDecisionMaker decider;
                     decider.answer = UserChoice::deleteDuplicate;
                     world.settle(decider);
                 }),
                 "Ambiguous change decider yielded unexpected choice deleteDuplicate for possible values "
                 "\\[moveIntoShoeBox\\]");
}

} // namespace
} // namespace quillo
