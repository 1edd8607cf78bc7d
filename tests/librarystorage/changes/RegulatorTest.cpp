// The regulator over a sample library on real folders: what other
// programs' copies, renames, moves and removals become in the catalog.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/LibraryFeatures.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Action = AutoAppliedChange::Action;

class RecordingFeatures final : public LibraryFeatures {
public:
    void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) override
    {
        calls.emplace_back(container, mode);
    }
    std::vector<std::pair<RuntimeNodeID, FileRelationComputationMode>> calls;
};

struct RegulatorWorld : test::DetectorWorld {
    explicit RegulatorWorld(const fs::path& base)
        : DetectorWorld(base), regulator(*library, *detector, {}, services())
    {
        connection = regulator.autoAppliedChangeSignal().connect(
            [this](const AutoAppliedChange& change) { announced.push_back(change); });
    }

    // One run over the whole library folder.
    bool run()
    {
        announced.clear();
        detector->markFolderForScan(urlNode(base));
        return regulator.processDetections();
    }

    RegulatorServices services()
    {
        RegulatorServices result;
        result.features = &features;
        result.importRootFile = [this](URLNode file) {
            imported.push_back(file);
            return Node<FileNodeData>();
        };
        // A file named "...-Edit" takes the first photo's place.
        result.checkAddedFile = [this](Node<FileNodeData> file, const RegulatorServices::Replaced& replaced) {
            variantChecked.push_back(file);
            if (file.path().view().find("-Edit") != std::string_view::npos)
                replaced(first, file);
        };
        result.expectedShoeBoxFolder = [this](URLNode, Node<FileNodeData>) { return expected; };
        return result;
    }

    std::vector<URLNode> imported;
    // The folder every capture date gives; none: not known.
    Node<ShoeBoxFolderNodeData> expected;
    RecordingFeatures features;
    std::vector<Node<FileNodeData>> variantChecked;
    ChangeRegulator regulator;
    std::vector<AutoAppliedChange> announced;
    Connection connection;
};

class RegulatorTest : public ::testing::Test {
protected:
    void inWorld(const std::function<void(RegulatorWorld&)>& body)
    {
        test::runInLoop([&] {
            {
                RegulatorWorld world(temp.path() / ("lib" + std::to_string(++worlds)));
                body(world);
            }
            shutdownDriveWatcher();
        });
    }

    test::TempDir temp;
    int worlds = 0;
};

TEST_F(RegulatorTest, ACopyGetsASecondNodeWhereItLies)
{
    inWorld([](RegulatorWorld& world) {
        fs::copy_file(world.eventFolder() / "img1.jpg", world.shoeBoxFolder() / "img1.jpg");
        EXPECT_TRUE(world.run());
        ASSERT_EQ(world.announced.size(), 1u);
        EXPECT_EQ(world.announced[0].action, Action::keepFileInShoeBoxFolder);
        const auto files = filesOf(world.nodes.folder.runtimeID());
        ASSERT_EQ(files.size(), 2u);
        const Node<FileNodeData> copy(world.announced[0].node);
        EXPECT_NE(copy, world.first);
        EXPECT_EQ(copy.tryGetURL(), urlNode(world.shoeBoxFolder() / "img1.jpg"));
        EXPECT_EQ(copy.checksum(), world.first.checksum());
        EXPECT_EQ(world.first.tryGetURL(), urlNode(world.eventFolder() / "img1.jpg"));
        EXPECT_TRUE(world.regulator.ambiguousChanges().empty());
    });
}

TEST_F(RegulatorTest, ARenameKeepsTheNodeAndClearsTheDeduplicatedName)
{
    inWorld([](RegulatorWorld& world) {
        const NodeID id = world.library->getNodeID(world.first.runtimeID());
        world.first.flags().deduplicatedFilename(true);
        fs::rename(world.eventFolder() / "img1.jpg", world.eventFolder() / "beach.jpg");
        EXPECT_TRUE(world.run());
        ASSERT_EQ(world.announced.size(), 1u);
        EXPECT_EQ(world.announced[0].action, Action::keepFileInEventFolder);
        EXPECT_EQ(world.announced[0].node, world.first.runtimeID());
        EXPECT_EQ(world.library->getNodeID(world.first.runtimeID()), id);
        EXPECT_EQ(world.first.tryGetURL(), urlNode(world.eventFolder() / "beach.jpg"));
        EXPECT_FALSE(world.first.flags().deduplicatedFilename());
        EXPECT_FALSE(world.first.localFlags().missing());
        EXPECT_TRUE(world.regulator.ambiguousChanges().empty());
        EXPECT_EQ(filesOf(world.nodes.event.runtimeID()).size(), 1u);
    });
}

TEST_F(RegulatorTest, AFileMovedToAnotherContainerIsReOwned)
{
    inWorld([](RegulatorWorld& world) {
        fs::rename(world.eventFolder() / "img1.jpg", world.shoeBoxFolder() / "img1.jpg");
        EXPECT_TRUE(world.run());
        ASSERT_EQ(world.announced.size(), 1u);
        EXPECT_EQ(world.announced[0].action, Action::keepFileInShoeBoxFolder);
        EXPECT_TRUE(filesOf(world.nodes.event.runtimeID()).empty());
        EXPECT_EQ(filesOf(world.nodes.folder.runtimeID()).size(), 2u);
        EXPECT_EQ(world.first.tryGetURL(), urlNode(world.shoeBoxFolder() / "img1.jpg"));
    });
}

TEST_F(RegulatorTest, AnAddedFileIsAdoptedUnhashedAndLeftForTheOrganizeToHash)
{
    inWorld([](RegulatorWorld& world) {
        test::writeFile(world.eventFolder() / "new.jpg", "a new photo");
        EXPECT_TRUE(world.run());
        ASSERT_EQ(world.announced.size(), 1u);
        EXPECT_EQ(world.announced[0].action, Action::addFileToEventFolder);
        const Node<FileNodeData> added(world.announced[0].node);
        // Not hashed during the run; afterwards marked for the organize, which hashes it.
        EXPECT_EQ(added.checksum(), FixedBytes<28>{});
        EXPECT_FALSE(added.localFlags().deferChecksum());
        EXPECT_TRUE(added.localFlags().checkForChanges());
        EXPECT_EQ(added.tryGetURL(), urlNode(world.eventFolder() / "new.jpg"));
        // The next run finds nothing new.
        world.states.record(added, world.eventFolder() / "new.jpg");
        EXPECT_TRUE(world.run());
        EXPECT_TRUE(world.announced.empty());
    });
}

TEST_F(RegulatorTest, FilesAtTheRoot)
{
    inWorld([](RegulatorWorld& world) {
        test::writeFile(world.base / "notes.txt", "notes");
        test::writeFile(world.base / "photo.jpg", "a photo at the root");
        EXPECT_TRUE(world.run());
        ASSERT_EQ(world.regulator.ambiguousChanges().size(), 1u);
        const auto& change = world.regulator.ambiguousChanges()[0];
        EXPECT_EQ(change.kind, AmbiguousKind::nonMediaFileAddedToRoot);
        EXPECT_EQ(change.currentLocation, urlNode(world.base / "notes.txt"));
        EXPECT_EQ(change.containingNode, FolderOwner(world.library->rootNode()));
        // The media file goes to the importer and is announced with what it made.
        EXPECT_EQ(world.imported, std::vector<URLNode>{urlNode(world.base / "photo.jpg")});
        ASSERT_EQ(world.announced.size(), 1u);
        EXPECT_EQ(world.announced[0].action, Action::addFileToShoeBoxFolder);
        EXPECT_FALSE(world.announced[0].node);
    });
}

TEST_F(RegulatorTest, ARemovedFileIsMissingAndAskedAbout)
{
    inWorld([](RegulatorWorld& world) {
        fs::remove(world.eventFolder() / "img1.jpg");
        EXPECT_TRUE(world.run());
        EXPECT_TRUE(world.first.localFlags().missing());
        ASSERT_EQ(world.regulator.ambiguousChanges().size(), 1u);
        EXPECT_EQ(world.regulator.ambiguousChanges()[0].kind, AmbiguousKind::fileDeletedFromEvent);
        EXPECT_EQ(world.regulator.ambiguousChanges()[0].file, world.first);

        // A file not yet downloaded only gets missing.
        world.second.localFlags().notDownloaded(true);
        fs::remove(world.shoeBoxFolder() / "img2.jpg");
        EXPECT_TRUE(world.run());
        EXPECT_TRUE(world.second.localFlags().missing());
        EXPECT_TRUE(world.regulator.ambiguousChanges().empty());
    });
}

TEST_F(RegulatorTest, AnEventFolderRemovedAndPutBack)
{
    inWorld([](RegulatorWorld& world) {
        const fs::path aside = world.base.parent_path() / "aside";
        fs::rename(world.eventFolder(), aside);
        EXPECT_TRUE(world.run());
        EXPECT_TRUE(world.nodes.event.localFlags().missing());
        EXPECT_TRUE(world.first.localFlags().missing());
        EXPECT_TRUE(world.regulator.ambiguousChanges().empty());
        EXPECT_TRUE(world.announced.empty());

        fs::rename(aside, world.eventFolder());
        EXPECT_TRUE(world.run());
        EXPECT_FALSE(world.nodes.event.localFlags().missing());
        EXPECT_FALSE(world.first.localFlags().missing());
        EXPECT_TRUE(world.regulator.ambiguousChanges().empty());
    });
}

// A pull of a file modified on another device gives its node the new
// checksum and marks it missing while the old bytes stay on disk until the
// new content is fetched. A scan meanwhile must not take the old bytes for
// the new content; once the new content is in place the file is back.
TEST_F(RegulatorTest, AFileChangedElsewhereStaysMissingUntilItsNewContentIsInPlace)
{
    inWorld([](RegulatorWorld& world) {
        const fs::path photo = world.eventFolder() / "img1.jpg";
        const fs::path fetched = world.base.parent_path() / "fetched.jpg";
        test::writeFile(fetched, "first photo content, edited on another device");
        const auto newChecksum = calculateChecksum(URL::fromNativePath(fetched));
        world.first.checksum(newChecksum);
        world.first.localFlags().missing(true);

        struct Case {
            const char* name;
            bool newContentInPlace;
            bool missingAfter;
        };
        for (const Case& c : {Case{"old bytes on disk", false, true}, Case{"new content in place", true, false}}) {
            SCOPED_TRACE(c.name);
            if (c.newContentInPlace) {
                fs::copy_file(fetched, photo, fs::copy_options::overwrite_existing);
                world.states.record(world.first, photo);
            }
            EXPECT_TRUE(world.run());
            EXPECT_EQ(world.first.localFlags().missing(), c.missingAfter);
            EXPECT_EQ(world.first.checksum(), newChecksum);
            EXPECT_FALSE(world.first.localFlags().checkForChanges());
            EXPECT_TRUE(world.regulator.ambiguousChanges().empty());
        }
    });
}

TEST_F(RegulatorTest, AChangedFileIsMarkedForAChangeCheckOnce)
{
    inWorld([](RegulatorWorld& world) {
        test::writeFile(world.eventFolder() / "img1.jpg", "edited elsewhere");
        EXPECT_TRUE(world.run());
        EXPECT_TRUE(world.first.localFlags().checkForChanges());
        // Marked files are not reported again.
        world.detector->markFolderForScan(urlNode(world.base));
        EXPECT_TRUE(world.scan().empty());
    });
}

TEST_F(RegulatorTest, ACancelledRunLeavesTheRestQueued)
{
    inWorld([](RegulatorWorld& world) {
        test::writeFile(world.eventFolder() / "a.jpg", "a");
        test::writeFile(world.eventFolder() / "b.jpg", "bb");
        world.detector->markFolderForScan(urlNode(world.base));
        int processed = 0;
        EXPECT_FALSE(world.regulator.processDetections([&](const ChangeRegulator::Progress& progress) {
            return progress.step != ChangeRegulator::ProgressStep::processChanges || processed++ < 1;
        }));
        EXPECT_EQ(filesOf(world.nodes.event.runtimeID()).size(), 2u);
        EXPECT_TRUE(world.regulator.processDetections());
        EXPECT_EQ(filesOf(world.nodes.event.runtimeID()).size(), 3u);
    });
}

TEST_F(RegulatorTest, AddedFilesGetRelationsOncePerContainerAndTheVariantCheck)
{
    inWorld([](RegulatorWorld& world) {
        test::writeFile(world.eventFolder() / "img1-Edit.jpg", "an edit");
        test::writeFile(world.eventFolder() / "other.jpg", "another photo");
        EXPECT_TRUE(world.run());
        ASSERT_EQ(world.features.calls.size(), 1u);
        EXPECT_EQ(world.features.calls[0].first, world.nodes.event.runtimeID());
        EXPECT_EQ(world.features.calls[0].second, FileRelationComputationMode::fullAdditive);
        EXPECT_EQ(world.variantChecked.size(), 2u);
        std::vector<AutoAppliedChange> replaced;
        for (const auto& change : world.announced)
            if (change.action == Action::variantReplacedInWorkspace)
                replaced.push_back(change);
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_EQ(replaced[0].replacedNode, world.first.runtimeID());
        EXPECT_EQ(Node<FileNodeData>(replaced[0].node).tryGetURL(), urlNode(world.eventFolder() / "img1-Edit.jpg"));
    });
}

TEST_F(RegulatorTest, OnlyTheFirstHundredAddedFilesOfARunAreCheckedForVariants)
{
    inWorld([](RegulatorWorld& world) {
        for (int i = 0; i < 150; ++i)
            test::writeFile(world.eventFolder() / ("new" + std::to_string(i) + ".jpg"), "photo " + std::to_string(i));
        EXPECT_TRUE(world.run());
        EXPECT_EQ(world.variantChecked.size(), 100u);
        EXPECT_EQ(filesOf(world.nodes.event.runtimeID()).size(), 151u);
    });
}

TEST_F(RegulatorTest, MediaFilesInAShoeBoxFolderOfAnotherDateAreAskedAbout)
{
    enum class Step { move, copy, add };
    struct Case {
        Step step;
        bool scanned;
        AmbiguousKind kind; // none: taken over where it lies
    };
    const Case cases[] = {
        {Step::move, false, AmbiguousKind::libraryMediaFileMovedToWrongShoeBox},
        {Step::copy, false, AmbiguousKind::libraryMediaFileCopiedToWrongShoeBox},
        {Step::add, false, AmbiguousKind::mediaFileAddedToWrongShoeBox},
        {Step::move, true, AmbiguousKind::none},
        {Step::add, true, AmbiguousKind::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step) * 10 + c.scanned);
        inWorld([&](RegulatorWorld& world) {
            ShoeBoxFolderNodeData data;
            data.path = NodePath(Text("2021/Individual%20Photos"));
            world.expected = world.library->create(std::move(data));
            world.library->rootNode().shoeBox().folders().add(world.expected);
            setLocation(world.expected, urlNode(world.base / "2021/Individual Photos"));
            world.nodes.folder.flags().referenced(c.scanned);
            const fs::path into = world.shoeBoxFolder() / "moved.jpg";
            if (c.step == Step::move)
                fs::rename(world.eventFolder() / "img1.jpg", into);
            else if (c.step == Step::copy)
                fs::copy_file(world.eventFolder() / "img1.jpg", into);
            else
                test::writeFile(into, "a photo of another day");
            EXPECT_TRUE(world.run());
            const auto& changes = world.regulator.ambiguousChanges();
            if (c.kind == AmbiguousKind::none) {
                EXPECT_TRUE(changes.empty());
                EXPECT_EQ(world.library->getNodeByURL(urlNode(into)).type(), nodeTypeIndex<FileNodeData>);
                return;
            }
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].kind, c.kind);
            EXPECT_EQ(changes[0].currentLocation, urlNode(into));
            EXPECT_EQ(changes[0].containingNode, FolderOwner(world.nodes.folder));
            EXPECT_EQ(changes[0].file, c.step == Step::add ? Node<FileNodeData>() : world.first);
            EXPECT_FALSE(world.library->getNodeByURL(urlNode(into)));
        });
    }
}

} // namespace
} // namespace quillo
