// Copied, returned and foreign container folders in a library whose
// catalog files are on disk, settled through the folder storage.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/changes/AmbiguousChangeResolver.h"
#include "librarystorage/storage/NodeReferences.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/ContainerDuplicates.h"
#include "librarystorage/changes/ContainerIntegration.h"
#include "librarystorage/changes/FolderResolutionStorage.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "tests/librarystorage/changes/ContainerWorld.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Action = AutoAppliedChange::Action;

using test::ContainerWorld;
using test::eventCount;
using test::readFile;
using test::ScriptedDecisionMaker;
using test::shoeBoxFolderCount;
using ContainerChangesTest = test::ContainerWorldTest;

// Two kinds of reference are told apart here. Sets that hold the original photo, such as
// collection items, keyword items and suggested items, gain the duplicate beside it. A field with
// room for one node, the header image, goes on naming the original, even in the copied event.
TEST_F(ContainerChangesTest, ADuplicateSharesItsOriginalsMembershipsButNoSingleReferences)
{
    inWorld([](ContainerWorld& world) {
        Library& library = *world.library;
        const auto root = library.rootNode();
        CollectionNodeData collectionData;
        collectionData.items.add(world.first);
        const auto collection = library.create(std::move(collectionData));
        root.groupItems().add(collection);
        KeywordNodeData keywordData;
        keywordData.items.add(world.first);
        keywordData.suggestedItems.add(world.first);
        const auto keyword = library.create(std::move(keywordData));
        root.keywords().add(keyword);
        world.event.headerImage(world.first);
        // A file kept outside the event folder has no duplicate.
        FileNodeData outsideData;
        // This path lies outside the event folder, so copying the folder brings no counterpart for
        // it. The event then holds two files while its copy is expected to hold one.
        outsideData.path = NodePath(Text("/file:///elsewhere/far.jpg"));
        const auto outside = library.create(std::move(outsideData));
        world.event.files().add(outside);

        fs::copy(world.eventFolder(), world.base / "Trip Copy", fs::copy_options::recursive);
        const URLNode place = urlNode(world.base / "Trip Copy");
        const auto copy = keepAsDuplicate(*world.storage, world.event, place);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy, world.event);
        EXPECT_EQ(copy.tryGetURL(), place);
        EXPECT_EQ(copy.caption(), "Trip");
        // The copy lies beneath the library folder, so it is not flagged as referenced. The next
        // test copies to a place outside and expects the opposite.
        EXPECT_FALSE(copy.localFlags().referenced());
        EXPECT_EQ(copy.headerImage(), world.first);
        const auto files = filesOf(copy);
        // ASSERT guards the files[0] below against an empty list. It returns from the lambda only,
        // not from the test function around it.
        ASSERT_EQ(files.size(), 1u);
        const auto duplicate = files[0];
        // The duplicate is a node of its own with its own ID and place, but its checksum equals
        // the original's because the content on disk is the same.
        EXPECT_NE(library.getNodeID(duplicate.runtimeID()), library.getNodeID(world.first.runtimeID()));
        EXPECT_EQ(duplicate.tryGetURL(), urlNode(world.base / "Trip Copy/img1.jpg"));
        EXPECT_EQ(duplicate.checksum(), world.first.checksum());
        EXPECT_TRUE(collection.items().get().contains(duplicate));
        EXPECT_TRUE(collection.items().get().contains(world.first));
        EXPECT_TRUE(keyword.items().get().contains(duplicate));
        EXPECT_TRUE(keyword.suggestedItems().get().contains(duplicate));
        EXPECT_TRUE(fs::exists(world.base / "Trip Copy/Quillo Event File.quillonode"));

        // Asked again for the same place, the same duplicate comes back.
        EXPECT_EQ(keepAsDuplicate(*world.storage, world.event, place), copy);
        // Two events are the original and its copy. A count of three would mean that the repeated
        // call had created another node instead of finding the one at that place.
        EXPECT_EQ(eventCount(library), 2u);
        // A place held by another kind of node is refused.
        try {
            // The URL of the first photo belongs to a file node, so no event can be placed there.
            // The call has to throw, and the message must end with the occupied URL.
            keepAsDuplicate(*world.storage, world.event, world.first.url());
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Path for duplicate node is already occupied by another node: " +
                                                 world.first.url().toString());
        }

        // Dropping the duplicate removes it from every set that names it.
        removeAllReferencesTo(library, {duplicate});
        EXPECT_FALSE(collection.items().get().contains(duplicate));
        EXPECT_FALSE(keyword.items().get().contains(duplicate));
        EXPECT_FALSE(keyword.suggestedItems().get().contains(duplicate));
        // The copied event's own file list counts as a set too: its one file was the dropped
        // duplicate, so it ends up empty. The original's membership in the keyword must survive.
        EXPECT_TRUE(filesOf(copy).empty());
        EXPECT_TRUE(keyword.items().get().contains(world.first));
    });
}

TEST_F(ContainerChangesTest, ACopyOutsideTheLibraryFolderIsReferenced)
{
    inWorld([](ContainerWorld& world) {
        // The parent of the base folder makes this a sibling of the library folder, not something
        // inside it. That is what sets the referenced flag checked below.
        const fs::path outside = world.base.parent_path() / "Elsewhere Trip";
        fs::copy(world.eventFolder(), outside, fs::copy_options::recursive);
        const auto copy = keepAsDuplicate(*world.storage, world.event, urlNode(outside));
        EXPECT_TRUE(copy.localFlags().referenced());
        // The copied photo must be located beside the copied event, not at the original's place.
        // Using at(0) turns an empty list into an exception instead of an undefined read.
        EXPECT_EQ(filesOf(copy).at(0).tryGetURL(), urlNode(outside / "img1.jpg"));
    });
}

// Merging an event copy back, by what happened to the files meanwhile.
TEST_F(ContainerChangesTest, AnEventCopyMergesBackByContent)
{
    // What happens between making the duplicate and merging it back. SCOPED_TRACE prints the value
    // as a number, so 2 in a failure stands for copyEdited.
    enum class Meanwhile { nothing, originalDeleted, copyEdited };
    struct Case {
        Meanwhile meanwhile;
        std::size_t originalFiles;
        std::vector<std::string> onDiskAfter;
    };
    // Equal content collapses into one file, whether the original is still there or has to be
    // replaced from the copy. With an edited copy neither content may be lost: the event ends with
    // two file nodes, the original keeps img1.jpg and the edited photo arrives as "img1 (1).jpg".
    const Case cases[] = {
        {Meanwhile::nothing, 1, {"img1.jpg"}},
        {Meanwhile::originalDeleted, 1, {"img1.jpg"}},
        {Meanwhile::copyEdited, 2, {"img1 (1).jpg", "img1.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.meanwhile));
        inWorld([&](ContainerWorld& world) {
            fs::copy(world.eventFolder(), world.base / "Trip Copy", fs::copy_options::recursive);
            const auto copy = keepAsDuplicate(*world.storage, world.event, urlNode(world.base / "Trip Copy"));
            // The change is made after the duplicate is in the catalog, so mergeBack meets files
            // that may no longer match what was recorded when the copy was taken in.
            if (c.meanwhile == Meanwhile::originalDeleted) {
                fs::remove(world.eventFolder() / "img1.jpg");
                // The flag is set by hand because this test calls mergeBack directly and never
                // settles outside changes, which would otherwise notice the deletion.
                world.first.localFlags().missing(true);
            } else if (c.meanwhile == Meanwhile::copyEdited) {
                test::writeFile(world.base / "Trip Copy/img1.jpg", "edited elsewhere");
            }
            mergeBack(*world.storage, world.event, copy);
            EXPECT_EQ(filesOf(world.event).size(), c.originalFiles);
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(world.eventFolder()))
                if (entry.path().extension() == ".jpg")
                    names.push_back(entry.path().filename().string());
            // Directory iteration has no defined order, so the names are sorted before comparing.
            // A space sorts before a dot, which is why "img1 (1).jpg" comes first in the expected
            // list.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, c.onDiskAfter);
            // This matters for originalDeleted: once the copy's photo fills the gap, the original
            // node must lose its missing flag, and img1.jpg must hold the first content again.
            EXPECT_FALSE(world.first.localFlags().missing());
            EXPECT_EQ(readFile(world.eventFolder() / "img1.jpg"), "first photo content");
            // The clone is gone from the catalog's events or lies in the trash.
            bool visible = false;
            world.library->rootNode().events().get().forEach([&](Node<EventNodeData> e) {
                if (e == copy && !e.flags().inTrash())
                    visible = true;
            });
            EXPECT_FALSE(visible);
        });
    }
}

TEST_F(ContainerChangesTest, ACopiedShoeBoxFolderMergesBackAndUnknownFilesStay)
{
    inWorld([](ContainerWorld& world) {
        const fs::path copy = world.base / "2020/Photos Copy";
        fs::copy(world.shoeBoxFolder(), copy, fs::copy_options::recursive);
        // Only the copy has this file and no catalog knows it, so merging has no counterpart for
        // it and must leave it, and with it the folder, in place.
        test::writeFile(copy / "notes.txt", "mine");
        ScriptedDecisionMaker decider;
        world.settle(decider);
        ASSERT_FALSE(world.announced.empty());
        // The merge shows up as an applied change that was announced, and it names the original
        // folder's node, not one for the copy.
        EXPECT_EQ(world.announced[0].action, Action::moveBackShoeBoxFolder);
        EXPECT_EQ(world.announced[0].node, world.folder.runtimeID());
        EXPECT_EQ(shoeBoxFolderCount(*world.library), 1u);
        EXPECT_EQ(filesOf(world.folder).size(), 1u);
        // The copy's catalog file and its identical photo went to the
        // user's trash; what the catalog does not know stays.
        EXPECT_FALSE(fs::exists(copy / "img2.jpg"));
        EXPECT_FALSE(fs::exists(copy / "Quillo Individual Photos File.quillonode"));
        EXPECT_TRUE(fs::exists(copy / "notes.txt"));
        EXPECT_TRUE(fs::exists(world.trash() / "img2.jpg"));
        EXPECT_TRUE(fs::exists(world.shoeBoxFolder() / "img2.jpg"));
    });
}

TEST_F(ContainerChangesTest, ACopiedEventIsKeptAsDuplicateOrMergedBack)
{
    // The same situation is settled once per answer. Dismissing means keeping the copy as a
    // duplicate, as the caption checked below says, and merging back is the one other choice
    // offered.
    for (const UserChoice answer : {UserChoice::dismiss, UserChoice::mergeDuplicatedEventBack}) {
        SCOPED_TRACE(nameOf(answer));
        inWorld([&](ContainerWorld& world) {
            fs::copy(world.eventFolder(), world.base / "Trip Copy", fs::copy_options::recursive);
            ScriptedDecisionMaker decider;
            decider.answer = answer;
            world.settle(decider);
            ASSERT_EQ(decider.questions.size(), 1u);
            EXPECT_EQ(decider.questions[0].kind, AmbiguousKind::eventCopiedToRoot);
            EXPECT_EQ(decider.questions[0].caption, DismissCaption::keepAsDuplicate);
            EXPECT_EQ(decider.questions[0].choices, std::vector<UserChoice>{UserChoice::mergeDuplicatedEventBack});
            const RuntimeNodeID there = world.library->getNodeByURL(urlNode(world.base / "Trip Copy"));
            if (answer == UserChoice::dismiss) {
                // The type is asserted before the ID is wrapped as an event node, since the lookup
                // by URL can return nothing or a node of another type.
                ASSERT_EQ(there.type(), nodeTypeIndex<EventNodeData>);
                EXPECT_EQ(filesOf(Node<EventNodeData>(there)).size(), 1u);
            } else {
                EXPECT_FALSE(there);
                EXPECT_FALSE(fs::exists(world.base / "Trip Copy/img1.jpg"));
            }
            // The original event has one file after either answer: a kept duplicate holds its own
            // node, and a merged identical photo adds none.
            EXPECT_EQ(filesOf(world.event).size(), 1u);
        });
    }
}

TEST_F(ContainerChangesTest, AReturnedEventGetsFreshIDsAndKeepsTheKnownFileNodes)
{
    inWorld([](ContainerWorld& world) {
        Library& library = *world.library;
        // The event's folder went into a scanned folder, whose catalog
        // picked its photo up; the event left the catalog.
        world.folder.flags().referenced(true);
        const fs::path place = world.shoeBoxFolder() / "Trip";
        fs::rename(world.eventFolder(), place);
        // Both IDs are noted before the catalog is changed, to show later that the event's ID is
        // replaced while the photo's stays the same.
        const NodeID eventID = library.getNodeID(world.event.runtimeID());
        const NodeID fileID = library.getNodeID(world.first.runtimeID());
        library.rootNode().events().remove(world.event);
        // These three steps imitate a scan that found the moved photo: its node changes container
        // and then location. The integration can thus find a known node at the photo's new place
        // and reuse it.
        removeFromContainer(world.event.runtimeID(), world.first);
        addToContainer(world.folder.runtimeID(), world.first);
        setLocation(world.first, urlNode(place / "img1.jpg"));

        const auto event = integrateEventIntoLibrary(*world.storage, urlNode(place), world.folder);
        ASSERT_TRUE(event);
        EXPECT_NE(library.getNodeID(event.runtimeID()), eventID);
        EXPECT_EQ(event.caption(), "Trip");
        EXPECT_EQ(event.tryGetURL(), urlNode(place));
        EXPECT_TRUE(event.localFlags().referenced());
        EXPECT_EQ(filesOf(event), std::vector<Node<FileNodeData>>{world.first});
        EXPECT_EQ(library.getNodeID(world.first.runtimeID()), fileID);
        EXPECT_EQ(world.first.tryGetURL(), urlNode(place / "img1.jpg"));
        // The folder held its own photo and the adopted one. Integration hands the adopted photo
        // to the event, so two files go back to one.
        EXPECT_EQ(filesOf(world.folder).size(), 1u);

        // A place the catalog holds is refused, changing nothing.
        test::LogCapture log;
        // The count is taken before the refused call, so that an event added ahead of the
        // exception would be noticed.
        const std::size_t events = eventCount(library);
        try {
            integrateEventIntoLibrary(*world.storage, urlNode(place), library.rootNode());
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Attempt to integrate event in folder that is already part of the library");
        }
        EXPECT_TRUE(log.contains("Cannot integrate event at"));
        EXPECT_EQ(eventCount(library), events);
    });
}

TEST_F(ContainerChangesTest, AnotherLibrarysEventGoesToLostAndFoundAndMayBeTakenIn)
{
    writeOtherLibrary();
    for (const UserChoice answer : {UserChoice::dismiss, UserChoice::integrateShoeBoxIntoLibrary}) {
        SCOPED_TRACE(nameOf(answer));
        inWorld([&](ContainerWorld& world) {
            // The foreign event is copied, not moved, because the other library is written once
            // before the loop and the second answer needs it again.
            fs::copy(temp.path() / "other/2020/07-01 Trip", world.base / "Their Trip", fs::copy_options::recursive);
            ScriptedDecisionMaker decider;
            decider.answer = answer;
            world.settle(decider);
            ASSERT_EQ(decider.questions.size(), 1u);
            EXPECT_EQ(decider.questions[0].kind, AmbiguousKind::foreignEventAddedToRoot);
            EXPECT_EQ(decider.questions[0].caption, DismissCaption::ok);
            EXPECT_EQ(decider.questions[0].choices, std::vector<UserChoice>{UserChoice::integrateShoeBoxIntoLibrary});
            // The folder leaves the library root whichever answer is given. The answer decides
            // only whether the catalog takes the event in at its new place.
            EXPECT_FALSE(fs::exists(world.base / "Their Trip"));
            std::vector<fs::path> found;
            // The search is recursive because the test does not rely on how deep beneath
            // lost-and-found the folder is put. Exactly one match is required, so found[0] is
            // unambiguous.
            for (const auto& entry : fs::recursive_directory_iterator(world.base / "lost-and-found"))
                if (entry.path().filename() == "Their Trip")
                    found.push_back(entry.path());
            ASSERT_EQ(found.size(), 1u);
            const RuntimeNodeID there = world.library->getNodeByURL(urlNode(found[0]));
            if (answer == UserChoice::dismiss) {
                EXPECT_EQ(eventCount(*world.library), 1u);
                // After dismissing, the event exists on disk in lost-and-found but has no node, so
                // the library still counts its single event.
                EXPECT_FALSE(there);
            } else {
                EXPECT_EQ(eventCount(*world.library), 2u);
                ASSERT_EQ(there.type(), nodeTypeIndex<EventNodeData>);
                EXPECT_EQ(Node<EventNodeData>(there).caption(), "Trip");
                EXPECT_EQ(filesOf(Node<EventNodeData>(there)).at(0).tryGetURL(), urlNode(found[0] / "img1.jpg"));
            }
        });
    }
}

TEST_F(ContainerChangesTest, AMediaFileInTheWrongShoeBoxFolderIsAdoptedWhereItLies)
{
    inWorld([](ContainerWorld& world) {
        test::writeFile(world.shoeBoxFolder() / "late.jpg", "late photo");
        // The change is built by hand and given straight to the resolver, so this test covers the
        // handling of the question and not how such a file is detected.
        std::vector<AmbiguousChange> changes{{AmbiguousKind::mediaFileAddedToWrongShoeBox,
                                              urlNode(world.shoeBoxFolder() / "late.jpg"),
                                              {}, {}, {}, {}, world.folder}};
        ScriptedDecisionMaker decider;
        resolveAmbiguousChanges(*world.storage, changes, decider);
        ASSERT_EQ(decider.questions.size(), 1u);
        EXPECT_EQ(decider.questions[0].caption, DismissCaption::keep);
        EXPECT_EQ(decider.questions[0].choices, std::vector<UserChoice>{UserChoice::moveToCorrectShoeBox});
        const RuntimeNodeID node = world.library->getNodeByURL(urlNode(world.shoeBoxFolder() / "late.jpg"));
        ASSERT_EQ(node.type(), nodeTypeIndex<FileNodeData>);
        // The adopted file is flagged to be checked for changes, and it joins the photo already in
        // the folder, which makes two files.
        EXPECT_TRUE(Node<FileNodeData>(node).localFlags().checkForChanges());
        EXPECT_EQ(filesOf(world.folder).size(), 2u);
    });
}

} // namespace
} // namespace quillo
