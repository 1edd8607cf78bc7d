/*
 * Checks which changes in a library make the change tracker fire a payload trigger and which nodes
 * it marks as changed. World builds a library and a tracker and counts the triggers; a test turns
 * on the listeners with watchFiles or watchOrganization, edits nodes and compares the counts and
 * the marked sets. The organizing flag, which the tracker asks for through a callback, decides
 * whether some changes fire at once. Taking the changed containers empties the set, while merely
 * reading it does not.
 */
#include "librarystorage/registry/PayloadChangeTracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "librarybase/store/Library.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

// Counts how often each trigger fired. Comparing whole values means that a case which names one
// field also demands zero for the others.
struct Counts {
    int fileRelations = 0;
    int keywords = 0;
    int fetch = 0;
    int exports = 0;
    int refreshInfo = 0;
    bool operator==(const Counts&) const = default;
};

// Lets a failed comparison print the counts in readable form.
std::ostream& operator<<(std::ostream& out, const Counts& c)
{
    return out << "{relations " << c.fileRelations << ", keywords " << c.keywords << ", fetch " << c.fetch
               << ", export " << c.exports << ", info " << c.refreshInfo << "}";
}

// The sample library with an own and a foreign instance and one export collection, watched by a tracker.
struct World {
    // The order of the members matters: nodes is declared before library because sampleLibrary
    // fills it while library is being initialised. The set-up edits below come before any listener
    // is turned on, so they count for nothing.
    explicit World(const std::filesystem::path& base) : library(test::sampleLibrary(base, &nodes))
    {
        auto root = library->rootNode();
        own = library->create(InstanceNodeData{});
        other = library->create(InstanceNodeData{});
        root.instances().add(own);
        root.instances().add(other);
        // Makes this instance the library's own, which is what sets it apart from the other one in
        // the syncMaxDays cases.
        root.instance(own);
        collection = library->create(ExportCollectionNodeData{});
        root.groupItems().add(collection);
        // The loop overwrites the variable on each pass, so it ends up holding the last file
        // visited.
        nodes.event.files().get().forEach([&](Node<FileNodeData> f) { eventFile = f; });
        nodes.folder.files().get().forEach([&](Node<FileNodeData> f) { folderFile = f; });
        // The callback reads the member on each call, so a test can change organizing at any time
        // without building a new tracker.
        tracker = std::make_unique<PayloadChangeTracker>(*library, signals, [this] { return organizing; });
        connections += signals.triggerFileRelationsUpdate.connect([this] { ++counts.fileRelations; });
        connections += signals.triggerKeywordsUpdate.connect([this] { ++counts.keywords; });
        connections += signals.triggerFetchFiles.connect([this] { ++counts.fetch; });
        connections += signals.triggerExportCollectionUpdate.connect([this] { ++counts.exports; });
        connections += signals.refreshInfo.connect([this] { ++counts.refreshInfo; });
    }

    test::SampleNodes nodes;
    std::unique_ptr<Library> library;
    Node<FileNodeData> eventFile;
    Node<FileNodeData> folderFile;
    Node<InstanceNodeData> own;
    Node<InstanceNodeData> other;
    Node<ExportCollectionNodeData> collection;
    // A container a case adds.
    RuntimeNodeID joined;
    PayloadSignals signals;
    bool organizing = true;
    // Declared after the library, the signals and the flag it was given, so it is destroyed before
    // them.
    std::unique_ptr<PayloadChangeTracker> tracker;
    Counts counts;
    ConnectionContainer connections;
};

class PayloadChangeTrackerTest : public ::testing::Test {
protected:
    test::TempDir temp;
};

TEST_F(PayloadChangeTrackerTest, EachChangeFiresItsTriggerAndMarksItsContainer)
{
    // Says which container a case expects to find marked. For joined, the case itself stores the
    // node's ID in the world, as the node does not exist until the change has run.
    enum Marks { none, event, folder, joined };
    struct Case {
        const char* name;
        bool organizing;
        std::function<void(World&)> change;
        Counts expected;
        Marks marked;
    };
    // Only watchFiles is on in these cases, so the rows on the library's name and an export target
    // expect nothing. The two checksum rows differ only in the flag: while organising the change
    // fires keywords, otherwise nothing.
    const Case cases[] = {
        {"a file joins an event", true,
         [](World& w) { w.nodes.event.files().add(w.library->create(FileNodeData{})); },
         {.fileRelations = 1, .keywords = 1}, event},
        {"a file leaves a shoe-box folder", true, [](World& w) { w.nodes.folder.files().remove(w.folderFile); },
         {.fileRelations = 1, .keywords = 1}, folder},
        {"a file's weak image ID changes", true, [](World& w) { w.eventFile.weakImageID(9); },
         {.fileRelations = 1}, event},
        {"a path change of a file without owner", true,
         [](World& w) { w.library->create(FileNodeData{}).path(NodePath(Text("x.jpg"))); }, {.fileRelations = 1},
         none},
        {"a checksum change while organising", true, [](World& w) { w.eventFile.checksum(FixedBytes<28>{7}); },
         {.keywords = 1}, none},
        {"a checksum change while not scanning", false, [](World& w) { w.eventFile.checksum(FixedBytes<28>{7}); },
         {}, none},
        {"a file flagged missing", true, [](World& w) { w.eventFile.localFlags().missing(true); }, {.fetch = 1},
         none},
        {"a file's caption", true, [](World& w) { w.eventFile.caption(Text("other")); }, {}, none},
        {"an event kept locally", true, [](World& w) { w.nodes.event.localFlags().keepLocally(true); }, {.fetch = 1},
         none},
        {"a new event", true, [](World& w) { w.library->rootNode().events().add(w.library->create(EventNodeData{})); },
         {.fetch = 1}, none},
        // As a clone or a pull brings one: made with its files, then added.
        {"a new event holding a file", true,
         [](World& w) {
             EventNodeData data;
             // The file is in the data before the event exists, so no file is seen joining a
             // watched event. The tracker has to look into the new container itself; an empty new
             // event fires only the fetch trigger.
             data.files.add(w.library->create(FileNodeData{}));
             w.joined = w.library->create(std::move(data)).runtimeID();
             w.library->rootNode().events().add(Node<EventNodeData>(w.joined));
         },
         {.fileRelations = 1, .keywords = 1, .fetch = 1}, joined},
        {"a new shoe-box folder holding a file", true,
         [](World& w) {
             ShoeBoxFolderNodeData data;
             data.files.add(w.library->create(FileNodeData{}));
             w.joined = w.library->create(std::move(data)).runtimeID();
             w.library->rootNode().shoeBox().folders().add(Node<ShoeBoxFolderNodeData>(w.joined));
         },
         {.fileRelations = 1, .keywords = 1, .fetch = 1}, joined},
        {"syncMaxDays of another instance", true, [](World& w) { w.other.syncMaxDays(3); }, {}, none},
        {"syncMaxDays of the library's own instance", true, [](World& w) { w.own.syncMaxDays(3); }, {.fetch = 1},
         none},
        {"the library's name before the organisation set-up", true,
         [](World& w) { w.library->rootNode().name(Text("Renamed")); }, {}, none},
        {"an export collection's target before the organisation set-up", true,
         [](World& w) { w.collection.targetDirectory(urlNode(std::filesystem::path("/tmp/out"))); }, {}, none},
    };
    for (const Case& c : cases) {
        // A new world in a folder of its own for each case, so neither counts nor marks carry
        // over.
        World world(temp.path() / c.name);
        world.organizing = c.organizing;
        world.tracker->watchFiles();
        // The repeated call must not connect the listeners again, or each expected 1 would become
        // 2.
        world.tracker->watchFiles();
        c.change(world);
        EXPECT_EQ(world.counts, c.expected) << c.name;
        std::set<RuntimeNodeID> expected;
        if (c.marked == event)
            expected.insert(world.nodes.event.runtimeID());
        if (c.marked == folder)
            expected.insert(world.nodes.folder.runtimeID());
        if (c.marked == joined)
            expected.insert(world.joined);
        // Compares the whole set, so a container marked by mistake fails the case too.
        EXPECT_EQ(world.tracker->changedContainers(), expected) << c.name;
    }
}

// A container a clone brings, while its library is not organised yet, has
// its relations computed once the library is organised, not during the clone.
TEST_F(PayloadChangeTrackerTest, AContainerJoiningBeforeTheLibraryIsOrganisedIsTakenOnceItIs)
{
    World world(temp.path());
    // Set before the event joins, so that the tracker sees it arrive in a library that is not
    // organised yet.
    world.organizing = false;
    world.tracker->watchFiles();
    EventNodeData data;
    data.files.add(world.library->create(FileNodeData{}));
    const auto event = world.library->create(std::move(data));
    world.library->rootNode().events().add(event);
    EXPECT_EQ(world.counts.fileRelations, 0);
    // Taking now returns nothing, but it must not forget the event either: the same call hands it
    // out once organizing is true.
    EXPECT_TRUE(world.tracker->takeChangedContainers().empty());
    world.organizing = true;
    EXPECT_EQ(world.tracker->takeChangedContainers(), std::set<RuntimeNodeID>{event.runtimeID()});
    // The event is handed out once; a second take finds the set empty.
    EXPECT_TRUE(world.tracker->takeChangedContainers().empty());
}

TEST_F(PayloadChangeTrackerTest, OrganisationListenersMarkCollectionsAndRefreshTheLibraryInfo)
{
    World world(temp.path());
    world.tracker->watchFiles();
    world.tracker->watchOrganization();
    // Repeated on purpose: a second set of listeners would make the single export and info
    // triggers below count double.
    world.tracker->watchOrganization();

    // A caption has no bearing on what is exported, so it neither fires nor marks.
    world.collection.caption(Text("Renamed collection"));
    EXPECT_EQ(world.counts, Counts{});
    EXPECT_TRUE(world.tracker->changedExportCollections().empty());

    // While the library is not organising, a new target marks the collection without firing, so
    // the change is kept for later.
    world.organizing = false;
    world.collection.targetDirectory(urlNode(temp.path() / "out"));
    EXPECT_EQ(world.counts, Counts{});
    EXPECT_EQ(world.tracker->changedExportCollections().size(), 1u);

    world.organizing = true;
    world.collection.targetDirectory(urlNode(temp.path() / "elsewhere"));
    // The same kind of change fires now that organizing is true. Counts add up through the test,
    // which is why exports is still 1 in the last check.
    EXPECT_EQ(world.counts, Counts{.exports = 1});

    world.library->rootNode().name(Text("Renamed"));
    EXPECT_EQ(world.counts, Counts({.exports = 1, .refreshInfo = 1}));
}

TEST_F(PayloadChangeTrackerTest, TheHeaderImageGoesOnlyWithItsOwnFile)
{
    World world(temp.path());
    auto extra = world.library->create(FileNodeData{});
    world.nodes.event.files().add(extra);
    // Set before the listeners are turned on; from then on the tracker has to clear the header
    // image when that file leaves the event.
    world.nodes.event.headerImage(world.eventFile);
    world.tracker->watchFiles();

    // Removing some other file must leave the header image alone.
    world.nodes.event.files().remove(extra);
    EXPECT_EQ(world.nodes.event.headerImage(), world.eventFile);
    world.nodes.event.files().remove(world.eventFile);
    EXPECT_FALSE(world.nodes.event.headerImage());
}

TEST_F(PayloadChangeTrackerTest, MarkingAllAndTakingLeavesTheSetsAsThePayloadNeedsThem)
{
    World world(temp.path());
    // Works without any listener: marking goes through the library as it stands, here one event,
    // one shoe-box folder and one export collection.
    world.tracker->markAllContainers();
    world.tracker->markAllExportCollections();
    EXPECT_EQ(world.tracker->changedContainers(),
              (std::set<RuntimeNodeID>{world.nodes.event.runtimeID(), world.nodes.folder.runtimeID()}));
    EXPECT_EQ(world.tracker->changedExportCollections(), std::set<RuntimeNodeID>{world.collection.runtimeID()});
    // Taking returns both containers and clears the set in the same step.
    EXPECT_EQ(world.tracker->takeChangedContainers().size(), 2u);
    EXPECT_TRUE(world.tracker->changedContainers().empty());
}

} // namespace
} // namespace quillo::registry
