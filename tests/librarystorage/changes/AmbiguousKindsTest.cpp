// Every kind of ambiguous change on a library on disk, settled with a
// scripted decision maker: the step always taken, then the one question
// with its offered choices and the caption of its dismissal.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "librarybase/rules/NodeURLs.h"
#include "tests/support/LogCapture.h"
#include "tests/librarystorage/changes/ContainerWorld.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::ContainerWorld;
using test::ScriptedDecisionMaker;
using AmbiguousKindsTest = test::ContainerWorldTest;

// The three kinds of container in which a found folder can lie; Places::container turns each into
// a folder on disk and its catalog node.
enum class Where { root, shoeBox, event };

// A second event and a second shoe-box folder, so that every kind of
// container can hold what is found.
struct Places {
    // Adds the nodes to the catalog first and then makes their folders on disk, so that both sides
    // agree before a case changes anything.
    explicit Places(ContainerWorld& world) : world(world)
    {
        Library& library = *world.library;
        EventNodeData eventData;
        // Node paths are written percent-encoded, while the folder made below has a plain space.
        // Both spellings must name the same folder, or the URL of the event would not match its
        // place on disk.
        eventData.localPath = NodePath(Text("2020/08-01%20Other"));
        eventData.caption = Text("Other");
        otherEvent = library.create(std::move(eventData));
        // This is the second event of the catalog, beside the one of the world. The count of two
        // in the foreign cases rests on it.
        library.rootNode().events().add(otherEvent);
        ShoeBoxFolderNodeData folderData;
        folderData.localPath = NodePath(Text("2021/Individual%20Photos"));
        folderData.path = NodePath(Text("2021/Individual%20Photos"));
        otherFolder = library.create(std::move(folderData));
        library.rootNode().shoeBox().folders().add(otherFolder);
        fs::create_directories(world.base / "2020/08-01 Other");
        fs::create_directories(world.base / "2021/Individual Photos");
    }

    // The folder and the catalog node of a container that is not the one
    // the moved or copied item came from.
    std::pair<fs::path, FolderOwner> container(Where where) const
    {
        // For the root, the folder is the library's base itself. The event case leaves the switch
        // for the return below it, so the function ends in a return whatever value it is given.
        switch (where) {
        case Where::root:
            return {world.base, world.library->rootNode()};
        case Where::shoeBox:
            return {world.base / "2021/Individual Photos", otherFolder};
        case Where::event:
            break;
        }
        return {world.base / "2020/08-01 Other", otherEvent};
    }

    // Held by reference, so a Places object must not outlive the world it was made from.
    ContainerWorld& world;
    Node<EventNodeData> otherEvent;
    Node<ShoeBoxFolderNodeData> otherFolder;
};

// Gives a null ID when no catalog node has the URL of this path; the tests use that to show that
// something stayed out of the catalog.
RuntimeNodeID nodeAt(ContainerWorld& world, const fs::path& path)
{
    return world.library->getNodeByURL(urlNode(path));
}

// The folders of that name anywhere in lost-and-found.
std::vector<fs::path> inLostAndFound(ContainerWorld& world, const std::string& name)
{
    // The folder may not exist as long as nothing was put there, and the iterator would throw on a
    // missing one. Files match as well as folders, which the search for notes.txt needs.
    std::vector<fs::path> found;
    if (fs::exists(world.base / "lost-and-found"))
        for (const auto& entry : fs::recursive_directory_iterator(world.base / "lost-and-found"))
            if (entry.path().filename() == name)
                found.push_back(entry.path());
    return found;
}

// One row of the table: a kind, the question it must lead to, and two steps around the resolution.
// First arrange changes the world and returns the change, then the change is resolved, and
// firstStep checks the result with that same change.
struct KindCase {
    AmbiguousKind kind;
    DismissCaption caption;
    // Compared as a whole, so the order counts too. An empty list means that the question can only
    // be dismissed.
    std::vector<UserChoice> choices;
    // Changes the disk and describes the change as the regulator would.
    std::function<AmbiguousChange(ContainerWorld&, const Places&, const fs::path& otherLibrary)> arrange;
    // What the first step left, the question dismissed.
    std::function<void(ContainerWorld&, const AmbiguousChange&)> firstStep;
};

// An event folder copied into a container: kept as a duplicate event there.
KindCase eventCopy(AmbiguousKind kind, Where where)
{
    // The callbacks run long after this function has returned, so they capture its parameters by
    // value.
    return {kind, DismissCaption::keepAsDuplicate, {UserChoice::mergeDuplicatedEventBack},
            [kind, where](ContainerWorld& world, const Places& places, const fs::path&) {
                const auto [folder, owner] = places.container(where);
                // Only the disk is changed here. The catalog learns of the copy through the change
                // record, which names the new place, the event it was copied from and the
                // container it lies in.
                fs::copy(world.eventFolder(), folder / "Trip Copy", fs::copy_options::recursive);
                return AmbiguousChange{kind, urlNode(folder / "Trip Copy"), {}, world.event, {}, {}, owner};
            },
            [](ContainerWorld& world, const AmbiguousChange& change) {
                // The copy must be an event node of its own with one file node of its own, while
                // the original still holds just its first file.
                const RuntimeNodeID copy = world.library->getNodeByURL(change.currentLocation);
                ASSERT_EQ(copy.type(), nodeTypeIndex<EventNodeData>);
                EXPECT_NE(Node<EventNodeData>(copy), world.event);
                EXPECT_EQ(filesOf(Node<EventNodeData>(copy)).size(), 1u);
                EXPECT_EQ(filesOf(world.event), std::vector{world.first});
            }};
}

// A container folder that left the catalog comes back into a container:
// it joins the catalog where it lies, its files with it.
KindCase returned(AmbiguousKind kind, Where where, bool event)
{
    return {kind, DismissCaption::ok, {},
            [kind, where, event](ContainerWorld& world, const Places& places, const fs::path&) {
                const auto [folder, owner] = places.container(where);
                Library& library = *world.library;
                // The ID is read while the container is still in the catalog. After the removal
                // the change names the returning container by this ID alone and leaves the file
                // and event fields empty.
                NodeID id;
                if (event) {
                    id = library.getNodeID(world.event.runtimeID());
                    library.rootNode().events().remove(world.event);
                    // The folder comes back under another name and in another container, so
                    // neither its old name nor its old place can identify it.
                    fs::rename(world.eventFolder(), folder / "Back");
                } else {
                    id = library.getNodeID(world.folder.runtimeID());
                    library.rootNode().shoeBox().folders().remove(world.folder);
                    fs::rename(world.shoeBoxFolder(), folder / "Back");
                }
                return AmbiguousChange{kind, urlNode(folder / "Back"), {}, {}, id, {}, owner};
            },
            [event](ContainerWorld& world, const AmbiguousChange& change) {
                const fs::path place = change.currentLocation.toNativePath();
                EXPECT_TRUE(fs::exists(place));
                // The check goes through a file rather than the container, so it serves events and
                // shoe-box folders alike: img1.jpg lies in the event, img2.jpg in the shoe-box
                // folder.
                const RuntimeNodeID file = nodeAt(world, place / (event ? "img1.jpg" : "img2.jpg"));
                EXPECT_EQ(file.type(), nodeTypeIndex<FileNodeData>);
            }};
}

// Another library's container folder: moved to lost-and-found, the catalog
// unchanged.
KindCase foreign(AmbiguousKind kind, Where where, bool event)
{
    return {kind, DismissCaption::ok, {UserChoice::integrateShoeBoxIntoLibrary},
            [kind, where, event](ContainerWorld&, const Places& places, const fs::path& otherLibrary) {
                const auto [folder, owner] = places.container(where);
                // Copied rather than moved, because the test writes the other library once and all
                // the foreign cases take their folder from it.
                fs::copy(otherLibrary / (event ? "2020/07-01 Trip" : "2020/Individual Photos"), folder / "Theirs",
                         fs::copy_options::recursive);
                // A newly generated ID belongs to no node of this catalog, which stands for a
                // container from elsewhere.
                return AmbiguousChange{kind, urlNode(folder / "Theirs"), {}, {}, NodeID::generate(), {}, owner};
            },
            [](ContainerWorld& world, const AmbiguousChange& change) {
                EXPECT_FALSE(fs::exists(change.currentLocation.toNativePath()));
                const auto found = inLostAndFound(world, "Theirs");
                // The assertion also guards the access to the first element below.
                ASSERT_EQ(found.size(), 1u);
                EXPECT_FALSE(nodeAt(world, found[0]));
                // Two events and two shoe-box folders are those of the world and of Places, so
                // nothing of the foreign container was added.
                EXPECT_EQ(test::eventCount(*world.library), 2u);
                EXPECT_EQ(test::shoeBoxFolderCount(*world.library), 2u);
            }};
}

// Builds the table of all 24 rows: seven written out, three event copies, six returned and six
// foreign containers, and two deletions added by the loop at the end.
std::vector<KindCase> kindCases()
{
    using K = AmbiguousKind;
    using C = UserChoice;
    std::vector<KindCase> cases{
        {K::libraryMediaFileMovedToRoot, DismissCaption::ok, {C::moveIntoShoeBox},
         [](ContainerWorld& world, const Places&, const fs::path&) {
             // The file is moved behind the catalog's back, so its node still has the URL in the
             // event folder when the change is resolved.
             fs::rename(world.eventFolder() / "img1.jpg", world.base / "img1.jpg");
             return AmbiguousChange{K::libraryMediaFileMovedToRoot, urlNode(world.base / "img1.jpg"), world.first,
                                    {}, {}, {}, world.library->rootNode()};
         },
         [](ContainerWorld& world, const AmbiguousChange&) {
             // The file has been moved back into its event before the question is asked, and its
             // node has the same URL as at the start.
             EXPECT_FALSE(fs::exists(world.base / "img1.jpg"));
             EXPECT_EQ(test::readFile(world.eventFolder() / "img1.jpg"), "first photo content");
             EXPECT_EQ(world.first.tryGetURL(), urlNode(world.eventFolder() / "img1.jpg"));
         }},
        {K::libraryMediaFileCopiedToRoot, DismissCaption::keepAsDuplicate, {C::moveIntoShoeBox, C::deleteDuplicate},
         [](ContainerWorld& world, const Places&, const fs::path&) {
             fs::copy_file(world.eventFolder() / "img1.jpg", world.base / "img1.jpg");
             return AmbiguousChange{K::libraryMediaFileCopiedToRoot, urlNode(world.base / "img1.jpg"), world.first,
                                    {}, {}, {}, world.library->rootNode()};
         },
         [](ContainerWorld& world, const AmbiguousChange&) {
             // The copy has left the root and joined the event as a second file. The name img1.jpg
             // is taken there, so the test checks only the folder and the content of the copy, not
             // its name.
             EXPECT_FALSE(fs::exists(world.base / "img1.jpg"));
             const auto files = filesOf(world.event);
             ASSERT_EQ(files.size(), 2u);
             // The order of the files in the event is not relied on; the copy is the one that is
             // not the original node.
             const auto copy = files[0] == world.first ? files[1] : files[0];
             EXPECT_EQ(copy.url().parent(), urlNode(world.eventFolder()));
             EXPECT_EQ(test::readFile(copy.url().toNativePath()), "first photo content");
             EXPECT_EQ(world.first.tryGetURL(), urlNode(world.eventFolder() / "img1.jpg"));
         }},
        {K::libraryMediaFileMovedToWrongShoeBox, DismissCaption::keep, {C::moveToCorrectShoeBox},
         [](ContainerWorld& world, const Places& places, const fs::path&) {
             // This is the second shoe-box folder made by Places, which holds no files until a
             // case puts one there.
             const fs::path place = world.base / "2021/Individual Photos/img1.jpg";
             fs::rename(world.eventFolder() / "img1.jpg", place);
             return AmbiguousChange{K::libraryMediaFileMovedToWrongShoeBox, urlNode(place), world.first, {}, {}, {},
                                    places.otherFolder};
         },
         [](ContainerWorld& world, const AmbiguousChange& change) {
             // The file stays where the user put it and the catalog follows: the same node now has
             // the new URL and belongs to the folder that contains it.
             EXPECT_TRUE(fs::exists(change.currentLocation.toNativePath()));
             EXPECT_EQ(world.first.tryGetURL(), change.currentLocation);
             EXPECT_EQ(world.library->getOwner(world.first).runtimeID(),
                       std::get<Node<ShoeBoxFolderNodeData>>(change.containingNode).runtimeID());
         }},
        {K::libraryMediaFileCopiedToWrongShoeBox, DismissCaption::keepAsDuplicate,
         {C::moveToCorrectShoeBox, C::deleteDuplicate},
         [](ContainerWorld& world, const Places& places, const fs::path&) {
             const fs::path place = world.base / "2021/Individual Photos/img1.jpg";
             fs::copy_file(world.eventFolder() / "img1.jpg", place);
             return AmbiguousChange{K::libraryMediaFileCopiedToWrongShoeBox, urlNode(place), world.first, {}, {}, {},
                                    places.otherFolder};
         },
         [](ContainerWorld& world, const AmbiguousChange& change) {
             // The copy gets a node of its own and is the only file of that folder, while the
             // original keeps its place in the event.
             const RuntimeNodeID copy = world.library->getNodeByURL(change.currentLocation);
             ASSERT_EQ(copy.type(), nodeTypeIndex<FileNodeData>);
             EXPECT_NE(Node<FileNodeData>(copy), world.first);
             EXPECT_EQ(filesOf(std::get<Node<ShoeBoxFolderNodeData>>(change.containingNode)),
                       std::vector{Node<FileNodeData>(copy)});
             EXPECT_EQ(world.first.tryGetURL(), urlNode(world.eventFolder() / "img1.jpg"));
         }},
        {K::libraryNonMediaFileMovedToRoot, DismissCaption::ok, {},
         [](ContainerWorld& world, const Places&, const fs::path&) {
             // The file needs a node in the event to count as one of the library's. It is written
             // straight to the root, which leaves the same state as a move out of the event
             // folder.
             FileNodeData notesData;
             notesData.path = NodePath(Text("notes.txt"));
             const auto notes = world.library->create(std::move(notesData));
             world.event.files().add(notes);
             test::writeFile(world.base / "notes.txt", "trip notes");
             return AmbiguousChange{K::libraryNonMediaFileMovedToRoot, urlNode(world.base / "notes.txt"), notes,
                                    {}, {}, {}, world.library->rootNode()};
         },
         [](ContainerWorld& world, const AmbiguousChange& change) {
             // The file went back to the folder of its owner. Its node is reached through the
             // change, since the handle in the arranging callback is gone by now.
             EXPECT_FALSE(fs::exists(world.base / "notes.txt"));
             EXPECT_EQ(test::readFile(world.eventFolder() / "notes.txt"), "trip notes");
             EXPECT_EQ(change.file.tryGetURL(), urlNode(world.eventFolder() / "notes.txt"));
         }},
        {K::nonMediaFileAddedToRoot, DismissCaption::ok, {},
         [](ContainerWorld& world, const Places&, const fs::path&) {
             // No node goes with this file, so the change carries only its place and the root as
             // its container.
             test::writeFile(world.base / "notes.txt", "mine");
             return AmbiguousChange{K::nonMediaFileAddedToRoot, urlNode(world.base / "notes.txt"), {}, {}, {}, {},
                                    world.library->rootNode()};
         },
         [](ContainerWorld& world, const AmbiguousChange&) {
             // A file unknown to the catalog is moved away rather than deleted. It is searched by
             // name because the test does not fix the subfolder, and it must not have gained a
             // node.
             EXPECT_FALSE(fs::exists(world.base / "notes.txt"));
             const auto found = inLostAndFound(world, "notes.txt");
             ASSERT_EQ(found.size(), 1u);
             EXPECT_EQ(test::readFile(found[0]), "mine");
             EXPECT_FALSE(nodeAt(world, found[0]));
         }},
        {K::mediaFileAddedToWrongShoeBox, DismissCaption::keep, {C::moveToCorrectShoeBox},
         [](ContainerWorld& world, const Places& places, const fs::path&) {
             const fs::path place = world.base / "2021/Individual Photos/late.jpg";
             test::writeFile(place, "late photo");
             return AmbiguousChange{K::mediaFileAddedToWrongShoeBox, urlNode(place), {}, {}, {}, {},
                                    places.otherFolder};
         },
         [](ContainerWorld& world, const AmbiguousChange& change) {
             // The file was adopted where it lies, as the only file of the folder, and its node is
             // marked to be checked for changes.
             const RuntimeNodeID adopted = world.library->getNodeByURL(change.currentLocation);
             ASSERT_EQ(adopted.type(), nodeTypeIndex<FileNodeData>);
             EXPECT_TRUE(Node<FileNodeData>(adopted).localFlags().checkForChanges());
             EXPECT_EQ(filesOf(std::get<Node<ShoeBoxFolderNodeData>>(change.containingNode)),
                       std::vector{Node<FileNodeData>(adopted)});
         }},
        eventCopy(K::eventCopiedToRoot, Where::root),
        eventCopy(K::eventCopiedToShoeBox, Where::shoeBox),
        eventCopy(K::eventCopiedToEvent, Where::event),
        returned(K::returnedEventAddedToRoot, Where::root, true),
        returned(K::returnedEventAddedToShoeBox, Where::shoeBox, true),
        returned(K::returnedEventAddedToEvent, Where::event, true),
        returned(K::returnedShoeBoxAddedToRoot, Where::root, false),
        returned(K::returnedShoeBoxAddedToShoeBox, Where::shoeBox, false),
        returned(K::returnedShoeBoxAddedToEvent, Where::event, false),
        foreign(K::foreignEventAddedToRoot, Where::root, true),
        foreign(K::foreignEventAddedToShoeBox, Where::shoeBox, true),
        foreign(K::foreignEventAddedToEvent, Where::event, true),
        foreign(K::foreignShoeBoxAddedToRoot, Where::root, false),
        foreign(K::foreignShoeBoxAddedToShoeBox, Where::shoeBox, false),
        foreign(K::foreignShoeBoxAddedToEvent, Where::event, false),
    };
    // The two deletions differ only in the file and its container: the second file in the shoe-box
    // folder, or the first in the event.
    for (const bool shoeBox : {true, false}) {
        const K kind = shoeBox ? K::fileDeletedFromShoeBox : K::fileDeletedFromEvent;
        cases.push_back({kind, DismissCaption::keep, {C::removeFromCatalog},
                         [kind, shoeBox](ContainerWorld& world, const Places&, const fs::path&) {
                             const auto file = shoeBox ? world.second : world.first;
                             // Only the file on disk goes. Its node stays in the catalog with its
                             // URL, and the change has no current location, since nothing is left
                             // to point to.
                             fs::remove(file.url().toNativePath());
                             const FolderOwner owner =
                                 shoeBox ? FolderOwner(world.folder) : FolderOwner(world.event);
                             return AmbiguousChange{kind, {}, file, {}, {}, {}, owner};
                         },
                         [shoeBox](ContainerWorld& world, const AmbiguousChange& change) {
                             // Dismissing the question keeps the node, so the container still
                             // lists the file that is missing on disk.
                             EXPECT_EQ(shoeBox ? filesOf(world.folder) : filesOf(world.event),
                                       std::vector{change.file});
                         }});
    }
    return cases;
}

// The places a set names for the decision maker: where loose files lie,
// or where vanished files belong.
std::vector<URLNode> namedFiles(const AmbiguousChange& change, const URLNode& catalogPlace)
{
    // The ranges rest on the numeric values of AmbiguousKind, so inserting or reordering an
    // enumerator shifts them. Kinds outside both ranges are expected to name no files.
    const auto kind = static_cast<std::uint32_t>(change.kind);
    if (kind >= 1 && kind <= 5)
        return {change.currentLocation};
    if (kind == 23 || kind == 24)
        return {catalogPlace};
    return {};
}

TEST_F(AmbiguousKindsTest, EachKindTakesItsFirstStepThenAsksOnce)
{
    // Written once before the loop; the foreign cases read it from the folder passed to arrange
    // below.
    writeOtherLibrary();
    const auto cases = kindCases();
    // Catches a row that was dropped from or added to the table by mistake.
    ASSERT_EQ(cases.size(), 24u);
    for (const auto& c : cases) {
        // Adds the kind to each failure message, as all the rows run through the same checks.
        SCOPED_TRACE(describe(AmbiguousChange{c.kind}));
        inWorld([&](ContainerWorld& world) {
            // Places adds its event and folder to the world once per case; the checks that count
            // two of each depend on that.
            const Places places(world);
            const AmbiguousChange change = c.arrange(world, places, temp.path() / "other");
            // Read before the resolution, which can give the node another URL, as it does for a
            // file moved to the wrong shoe box. A change without a file gives an empty URL.
            const URLNode catalogPlace = change.file ? change.file.tryGetURL() : URLNode();
            // The resolver works on a copy in the vector, so the checks below use the change as it
            // was arranged.
            std::vector<AmbiguousChange> changes{change};
            // The scripted answer is left at its default here, which dismisses the question; the
            // row's firstStep expects just that outcome.
            ScriptedDecisionMaker decider;
            test::LogCapture log;
            resolveAmbiguousChanges(*world.storage, changes, decider);
            // A failed resolution is reported in the log, so the lines are searched as well as the
            // resulting state.
            for (const auto& line : log.lines())
                EXPECT_EQ(line.find("Failed to resolve"), std::string::npos) << line;
            // The first question is read below, so there must be one. A failed assertion leaves
            // only this lambda, and the loop goes on with the next kind.
            ASSERT_EQ(decider.questions.size(), 1u);
            const auto& question = decider.questions[0];
            EXPECT_EQ(question.kind, c.kind);
            EXPECT_EQ(question.caption, c.caption);
            EXPECT_EQ(question.choices, c.choices);
            EXPECT_EQ(question.files, namedFiles(change, catalogPlace));
            c.firstStep(world, change);
        });
    }
}

// A decision maker must answer `dismiss` or one of the offered choices;
// anything else is a programming error that names both.
TEST_F(AmbiguousKindsTest, AnAnswerOutsideTheOfferedChoicesStopsTheProgram)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // death statement, instead of going on from a fork that would carry over only the calling
    // thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        AmbiguousKind kind;
        UserChoice answer;
        const char* message;
    };
    // The messages are regular expressions, hence the escaped brackets. The rows cover an empty
    // list, a list of two choices and a list of one, each with an answer that is not in it.
    const Case cases[] = {
        {AmbiguousKind::nonMediaFileAddedToRoot, UserChoice::moveIntoShoeBox,
         "unexpected choice moveIntoShoeBox for possible values \\[\\]"},
        {AmbiguousKind::libraryMediaFileCopiedToRoot, UserChoice::removeFromCatalog,
         "unexpected choice removeFromCatalog for possible values \\[moveIntoShoeBox, deleteDuplicate\\]"},
        {AmbiguousKind::fileDeletedFromEvent, UserChoice::integrateEventIntoLibrary,
         "unexpected choice integrateEventIntoLibrary for possible values \\[removeFromCatalog\\]"},
    };
    const auto all = kindCases();
    for (const auto& c : cases) {
        // The arranging step comes from the table of the other test, so the same disk change leads
        // to the question here.
        const auto row = std::find_if(all.begin(), all.end(), [&](const KindCase& k) { return k.kind == c.kind; });
        ASSERT_NE(row, all.end());
        // The whole world is built inside the death statement, so the child process makes, changes
        // and abandons it.
        EXPECT_DEATH(inWorld([&](ContainerWorld& world) {
                         const Places places(world);
                         // None of the three rows reads the other library, so its path can be
                         // passed without the library having been written.
                         std::vector<AmbiguousChange> changes{row->arrange(world, places, temp.path() / "other")};
                         ScriptedDecisionMaker decider;
                         decider.answer = c.answer;
                         resolveAmbiguousChanges(*world.storage, changes, decider);
                     }),
                     std::string("Ambiguous change decider yielded ") + c.message);
    }
}

} // namespace
} // namespace quillo
