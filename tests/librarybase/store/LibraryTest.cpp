/*
 * Exercises the Library: the table that gives each library of a thread its index, the creation of
 * nodes in per-type slots, and the lookup of nodes by ID and URL. Ownership follows, with the
 * adoption of nodes when their owner is created, setOwner, the setters of owning and reference
 * fields and the signals they raise. Tests that need exact library indices run on a fresh thread,
 * where the table starts empty; the others share the fixture's library. Misuse by the program is
 * expected to end the process, while a full table and a reference into another library throw. Many
 * tests finish with expectConsistent, which compares the store's separate records with each other.
 */
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using test::LibraryFixture;
using test::onFreshThread;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The alias puts death tests into a suite of their own. GoogleTest runs suites whose names end in
// DeathTest before the others.
class LibraryTest : public LibraryFixture {};
using LibraryDeathTest = LibraryTest;

// A new library of this thread; null, with a failure, when none can be made.
std::unique_ptr<Library> openLibrary()
{
    // The constructor throws when all positions are taken. Turning that into a null result lets a
    // test report the reason and stop at its own assertion, instead of an exception leaving the
    // thread's function.
    try {
        return std::make_unique<Library>();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return nullptr;
    }
}

// The indices run 0, 1, 2, 3. The purge of first gives position 0 back before third is made, yet
// third gets 2 and fourth gets 3, since positions that were never used go first.
TEST(LibraryTableTest, FreshIndicesAreHandedOutInTurn)
{
    // The table belongs to the thread. On the test's own thread earlier libraries may have used up
    // positions, and the fixed numbers below would not hold.
    onFreshThread([] {
        auto first = std::make_unique<Library>();
        EXPECT_EQ(first->index(), 0u);
        first->initializeRootNode(RootNodeData{});
        EXPECT_EQ(first->rootNode().runtimeID(), RuntimeNodeID(0, 0, 0));
        Library second;
        EXPECT_EQ(second.index(), 1u);
        EXPECT_EQ(Library::get(1), &second);
        // After the purge the object still exists, but its index no longer leads to it.
        first->purge();
        EXPECT_EQ(Library::get(0), nullptr);
        // While fresh positions are left, a given-back one waits.
        Library third;
        EXPECT_EQ(third.index(), 2u);
        first.reset();
        Library fourth;
        EXPECT_EQ(fourth.index(), 3u);
    });
}

// 1,024 fresh positions, then the one given back longest ago, under its
// next generation.
TEST(LibraryTableTest, TheIndexLimitCountsLibrariesAlive)
{
    onFreshThread([] {
        std::vector<std::unique_ptr<Library>> libraries;
        // Takes the positions 0 to 1023, so that from here on a new library depends on one being
        // given back.
        for (int i = 0; i < 1024; ++i)
            libraries.push_back(std::make_unique<Library>());
        try {
            Library tooMany;
            ADD_FAILURE() << "constructed library " << tooMany.index();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot open another library on this thread: all 1024 library indices are in use.");
        }
        // The last index still serves its library.
        libraries.back()->initializeRootNode(RootNodeData{});
        EXPECT_EQ(libraries.back()->rootNode().runtimeID(), RuntimeNodeID(1023, 0, 0));

        // The order matters: 7 is given back by a purge, then 3 by destruction, and the one that
        // has waited longest is used first. The next library therefore sits at 7 and the one after
        // it at 3.
        libraries[7]->purge();
        libraries[3].reset();
        const auto eighth = openLibrary();
        ASSERT_TRUE(eighth);
        // An index is the position plus 1,024 for each generation. Position 7 in its second use
        // gives 1031, and the old index 7 finds nothing although the position is taken again.
        EXPECT_EQ(eighth->index(), 1024u + 7);
        EXPECT_EQ(Library::get(eighth->index()), eighth.get());
        EXPECT_EQ(Library::get(7), nullptr);
        // A purged library's end gives nothing back twice.
        libraries[7].reset();
        const auto fourth = openLibrary();
        ASSERT_TRUE(fourth);
        EXPECT_EQ(fourth->index(), 1024u + 3);
        // Two positions were given back and two libraries took them. Had the late destruction of
        // the purged library returned position 7 a second time, this construction would succeed,
        // or the entry of the library now living there would be lost.
        EXPECT_THROW(Library(), std::runtime_error);
        EXPECT_EQ(Library::get(eighth->index()), eighth.get());
    });
}

// A server loads and discards libraries for as long as it runs: purged or
// destroyed, each gives its position back, and every generation of a
// position is a working library index.
TEST(LibraryTableTest, LibrariesLoadedAndDiscardedFiveThousandTimesLeaveRoomForTheNext)
{
    onFreshThread([] {
        // All positions but one held for good, so that one runs through its
        // generations again and again.
        std::vector<std::unique_ptr<Library>> held;
        for (int i = 0; i < 1023; ++i)
            held.push_back(std::make_unique<Library>());
        std::vector<std::uint64_t> seen;
        for (int round = 0; round < 5000; ++round) {
            // Lives for one round. Its end gives the position back, which the next round needs, as
            // no other is free.
            const auto library = openLibrary();
            ASSERT_TRUE(library) << round;
            // The remainder is the position, here always 1023, while the index itself changes: the
            // first round gets 1023, the second 2047. The next check keeps the growing generation
            // within what a node handle can store.
            ASSERT_EQ(library->index() % Library::maxLibrariesPerThread, 1023u) << round;
            ASSERT_LE(library->index(), RuntimeNodeID::maxLibrary) << round;
            library->initializeRootNode(RootNodeData{});
            ASSERT_EQ(Library::get(library->index()), library.get());
            // 200 rounds are enough to see the cycle of 63 repeat several times; the other rounds
            // just have to work.
            if (round < 200)
                seen.push_back(library->index());
            // Odd rounds purge and then destroy, even rounds just destroy. Both ways have to give
            // the position back exactly once.
            if (round % 2)
                library->purge();
        }
        // Each generation once before the first comes again.
        const auto again = std::find(seen.begin() + 1, seen.end(), seen.front());
        ASSERT_NE(again, seen.end());
        std::vector<std::uint64_t> cycle(seen.begin(), again);
        std::sort(cycle.begin(), cycle.end());
        EXPECT_EQ(std::adjacent_find(cycle.begin(), cycle.end()), cycle.end());
        EXPECT_EQ(cycle.size(), 63u);

        // After thousands of reuses a library must be more than constructible: a handle's library
        // number has to lead back to it, and a lookup by ID has to find the node.
        const auto next = openLibrary();
        ASSERT_TRUE(next);
        const auto file = next->create(FileNodeData{});
        EXPECT_EQ(Library::get(file.runtimeID().library()), next.get());
        EXPECT_EQ(next->getNode<FileNodeData>(id(file)), file);
    });
}

// A handle kept from a discarded library finds no library once another one
// holds its position, never the other's node in the same slot.
TEST(LibraryTableDeathTest, AStaleHandleCannotReachTheLibraryThatReusesItsPosition)
{
    onFreshThread([] {
        std::vector<std::unique_ptr<Library>> libraries;
        // With free positions left, the next library would get a fresh one. The table has to be
        // full for the library that follows to land on position 5.
        for (int i = 0; i < 1024; ++i)
            libraries.push_back(std::make_unique<Library>());
        FileNodeData data;
        data.path = NodePath("old.jpg");
        const Node<FileNodeData> stale = libraries[5]->create(std::move(data));
        // Read while the library still exists; afterwards id(stale) ends the process, as checked
        // below.
        const NodeID staleID = id(stale);
        libraries[5].reset();

        const auto reuser = openLibrary();
        ASSERT_TRUE(reuser);
        EXPECT_EQ(reuser->index() % Library::maxLibrariesPerThread, 5u);
        FileNodeData fresh;
        fresh.path = NodePath("new.jpg");
        const Node<FileNodeData> file = reuser->create(std::move(fresh));
        // Both files are the first of their library, so slot and type agree. What tells the two
        // handles apart is the library number, 5 for the old and 1029 for the new, and without the
        // generation in it the old handle would read new.jpg.
        EXPECT_EQ(file.runtimeID().node(), stale.runtimeID().node());
        EXPECT_NE(file.runtimeID(), stale.runtimeID());
        EXPECT_EQ(Library::get(stale.runtimeID().library()), nullptr);
        // The ID belonged to the node and went with its library; the new library has its own ID
        // map.
        EXPECT_FALSE(reuser->getNode<FileNodeData>(staleID));
        EXPECT_DEATH(id(stale), "Accessing node of purged library\\.");
        EXPECT_DEATH(stale.path(), "Accessing node of purged library\\.");
        EXPECT_EQ(file.path(), NodePath("new.jpg"));
    });
}

TEST(LibraryTableTest, ADestroyedLibraryLeavesNoDanglingEntry)
{
    onFreshThread([] {
        {
            // The block ends the library without a purge, so the destructor alone has to clear the
            // table entry. Otherwise Library::get would return a pointer to a dead object.
            Library library;
            library.initializeRootNode(RootNodeData{});
        }
        EXPECT_EQ(Library::get(0), nullptr);
    });
}

TEST_F(LibraryTest, SlotIndicesCountPerType)
{
    const auto a = makeFile();
    const auto event = makeEvent("");
    const auto b = makeFile();
    // A runtime ID is made of library, type and slot. The event created between the two files
    // takes slot 0 of type 9 and leaves the files at slots 0 and 1 of type 6.
    EXPECT_EQ(a.runtimeID(), RuntimeNodeID(library.index(), 6, 0));
    EXPECT_EQ(b.runtimeID(), RuntimeNodeID(library.index(), 6, 1));
    EXPECT_EQ(event.runtimeID(), RuntimeNodeID(library.index(), 9, 0));
    EXPECT_EQ(library.nodeCount<FileNodeData>(), 2u);
    EXPECT_EQ(library.nodeCount<EventNodeData>(), 1u);
    EXPECT_EQ(library.nodeCount<KeywordNodeData>(), 0u);
    expectConsistent();
}

TEST_F(LibraryTest, CreationGivesAnEmptyIDAFreshOne)
{
    const auto a = makeFile();
    const auto b = makeFile();
    EXPECT_FALSE(id(a).empty());
    EXPECT_NE(id(a), id(b));
    EXPECT_EQ(library.getRuntimeNodeID(id(a)), a.runtimeID());
    EXPECT_EQ(library.getNodeID(a.runtimeID()), id(a));
    // An empty ID and a null runtime ID stand for each other in lookups, so a caller can pass on a
    // missing reference without a check of its own.
    EXPECT_EQ(library.getRuntimeNodeID(NodeID()), RuntimeNodeID());
    EXPECT_FALSE(library.getNode<FileNodeData>(NodeID()));

    const NodeID given = NodeID::fromString("01HF7YAT000000000000000001");
    const auto c = makeFile("", given);
    EXPECT_EQ(id(c), given);
    EXPECT_EQ(library.getNode<FileNodeData>(given), c);
    expectConsistent();
}

TEST_F(LibraryTest, TypedLookupFindsOnlyNodesOfItsType)
{
    const auto root = makeRoot();
    const auto file = makeFile();
    EXPECT_EQ(library.getNode<FileNodeData>(id(file)), file);
    EXPECT_EQ(library.getNode<Node<FileNodeData>>(id(file)), file);
    // The ID is known but names a file. The typed lookup answers with a null handle and does not
    // treat the wrong type as an error.
    EXPECT_FALSE(library.getNode<EventNodeData>(id(file)));
    // The type-independent lookup tells readers that the ID is taken.
    EXPECT_EQ(library.getRuntimeNodeID(id(file)), file.runtimeID());
    EXPECT_EQ(library.getNode<RootNodeData>(id(root)), root);
    EXPECT_FALSE(library.getNode<FileNodeData>(NodeID::generate()));
}

TEST_F(LibraryTest, LibrariesKeepTheirOwnNodesForOneID)
{
    Library other;
    const NodeID shared = NodeID::generate();
    // An ID must be unique within a library, not across them. Two libraries can hold nodes of the
    // same ID, and each finds its own.
    const auto mine = makeFile("", shared);
    const auto theirs = other.create(FileNodeData{}, shared);
    EXPECT_EQ(library.getNode<FileNodeData>(shared), mine);
    EXPECT_EQ(other.getNode<FileNodeData>(shared), theirs);
    EXPECT_EQ(theirs.runtimeID().library(), other.index());
    EXPECT_EQ(Library::get(other.index()), &other);
    const auto onlyTheirs = other.create(FileNodeData{});
    EXPECT_FALSE(library.getNode<FileNodeData>(id(onlyTheirs)));
}

TEST_F(LibraryDeathTest, AnIDIsCreatedOnce)
{
    // A fixed ID: a death test may re-run this test in a fresh process.
    const auto file = makeFile("", NodeID::fromString("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
    const std::string expected = "Creating node for already existing ID: " + id(file).toString();
    EXPECT_DEATH(makeFile("", id(file)), expected);
    // The event fails although its type has no nodes yet: one ID map serves all types.
    EXPECT_DEATH(library.create(EventNodeData{}, id(file)), expected);
}

// A graph read hands its planned IDs over as reservations: each creation
// fills its own, other IDs enter the map as usual, and a reservation for
// another slot or type still makes its ID taken.
TEST_F(LibraryTest, AdoptedReservationsAreFilledByTheCreationsTheyName)
{
    Library target;
    const NodeID fileID = NodeID::generate();
    const NodeID eventID = NodeID::generate();
    Library::IDMap reservations;
    // A reservation names the exact place its node will get. Slot 0 is right for both, because
    // each is the first node of its type in the target.
    reservations.emplace(fileID, RuntimeNodeID(target.index(), nodeTypeIndex<FileNodeData>, 0));
    reservations.emplace(eventID, RuntimeNodeID(target.index(), nodeTypeIndex<EventNodeData>, 0));
    target.adoptIDReservations(std::move(reservations));
    const auto file = target.create(FileNodeData{}, fileID);
    const auto event = target.createReserved(EventNodeData{}, eventID);
    const auto fresh = target.create(FileNodeData{});
    // Two filled reservations and the fresh file make three entries. A creation that added an
    // entry beside its reservation would raise the count.
    EXPECT_EQ(target.idMap().size(), 3u);
    EXPECT_EQ(target.getNode<FileNodeData>(fileID), file);
    EXPECT_EQ(target.getNode<EventNodeData>(eventID), event);
    EXPECT_EQ(target.getNode<FileNodeData>(id(fresh)), fresh);
    EXPECT_EQ(target.getNodeID(fresh.runtimeID()), id(fresh));
}

TEST_F(LibraryDeathTest, AReservationIsNoLicenceForAnotherCreation)
{
    const NodeID reserved = NodeID::fromString("01ARZ3NDEKTSV4RRFFQ69G5FAW");
    const std::string expected = "Creating node for already existing ID: " + reserved.toString();
    Library::IDMap reservations;
    // Reserves slot 1 while the library has no files, so the next file would go to slot 0 and does
    // not match. The death checks run their creation in a child process, which leaves the library
    // here empty until makeFile is really called.
    reservations.emplace(reserved, RuntimeNodeID(library.index(), nodeTypeIndex<FileNodeData>, 1));
    library.adoptIDReservations(std::move(reservations));
    // Reserved for the second file slot: not for the first, nor for an event.
    EXPECT_DEATH(makeFile("", reserved), expected);
    EXPECT_DEATH(library.create(EventNodeData{}, reserved), expected);
    EXPECT_DEATH(library.createReserved(FileNodeData{}, reserved), "Creating a node under an ID not reserved for it.");
    // Fills slot 0, so that the next file goes to slot 1. The slot now fits, and what the
    // following check lacks is a reservation for its ID.
    makeFile();
    EXPECT_DEATH(library.createReserved(FileNodeData{}, NodeID::fromString("01ARZ3NDEKTSV4RRFFQ69G5FAX")),
                 "Creating a node under an ID not reserved for it.");
    EXPECT_EQ(makeFile("", reserved).runtimeID(), RuntimeNodeID(library.index(), nodeTypeIndex<FileNodeData>, 1));
    // Reservations can be adopted just while the library has no nodes, even if the map handed over
    // is empty.
    EXPECT_DEATH(library.adoptIDReservations(Library::IDMap()),
                 "Adopting ID reservations into a library that has nodes.");
}

TEST_F(LibraryTest, PurgeDropsEveryNode)
{
    const auto root = makeRoot();
    const auto file = makeFile();
    const NodeID rootID = id(root);
    // Taken before the purge to show that the signal object survives it: the reference stays valid
    // and a later request returns the same one.
    auto& signal = library.ownerChangeSignal<FileNodeData>();
    library.purge();
    EXPECT_TRUE(library.purged());
    EXPECT_EQ(library.getRuntimeNodeID(rootID), RuntimeNodeID());
    EXPECT_FALSE(library.getNode<FileNodeData>(NodeID::generate()));
    EXPECT_EQ(library.getNodeByURL(libraryURL), RuntimeNodeID());
    // The purge leaves the root handle in place although its node is gone. Lookups answer with
    // null, and quillo::library(file) gives a null pointer, so code can find out about the purge
    // without touching a node.
    EXPECT_EQ(library.rootNode(), root);
    EXPECT_EQ(quillo::library(file), nullptr);
    EXPECT_EQ(&library.ownerChangeSignal<FileNodeData>(), &signal);
    EXPECT_THAT(checkStoreInvariants(library), IsEmpty());
}

// Unlike the lookups in PurgeDropsEveryNode, access to a node's contents through an old handle
// ends the process, for reading and writing alike, and so does creating a node.
TEST_F(LibraryDeathTest, HandlesOfAPurgedLibraryAreInternalErrors)
{
    const auto file = makeFile("a.jpg");
    library.purge();
    EXPECT_DEATH(file.path(), "Accessing node of purged library\\.");
    EXPECT_DEATH(id(file), "Accessing node of purged library\\.");
    EXPECT_DEATH(ownerID(file), "Accessing node of purged library\\.");
    EXPECT_DEATH(data(file), "Accessing node of purged library\\.");
    EXPECT_DEATH(file.caption("x"), "Accessing node of purged library\\.");
    EXPECT_DEATH(library.create(FileNodeData{}), "Creating node in purged library\\.");
}

TEST_F(LibraryTest, DataWrittenThroughGetDataIsSeenByGetters)
{
    const auto file = makeFile("a.jpg");
    // getData returns a reference to the stored record, so the assignment changes the node itself.
    // The last check confirms that data returns the same object each time and not a copy.
    library.getData<FileNodeData>(file.runtimeID()).caption = "Sunset";
    EXPECT_EQ(file.caption(), "Sunset");
    EXPECT_EQ(data(file).caption, "Sunset");
    EXPECT_EQ(&data(file), &data(file));
}

TEST_F(LibraryTest, GettersAndSettersRoundTrip)
{
    const auto instance = library.create(InstanceNodeData{});
    FixedBytes<32> host{};
    host.fill(0xAB);
    instance.hostID(host);
    instance.hostName("studio");
    instance.syncMinDate(DateTime{2020, 2, 29, 1, 2, 3});
    instance.deviceType(DeviceType::server);
    instance.storageDeviceType(DriveKind::usbStick);
    instance.flags(InstanceFlagSet{InstanceFlag::skipThumbnails});
    EXPECT_EQ(instance.hostID(), host);
    EXPECT_EQ(instance.hostName(), "studio");
    // The parentheses around the braced value keep the macro from taking its commas as separators
    // between arguments.
    EXPECT_EQ(instance.syncMinDate(), (DateTime{2020, 2, 29, 1, 2, 3}));
    EXPECT_EQ(instance.deviceType(), DeviceType::server);
    EXPECT_EQ(instance.storageDeviceType(), DriveKind::usbStick);
    EXPECT_TRUE(instance.flags().get().has(InstanceFlag::skipThumbnails));

    const auto folder = library.create(ShoeBoxFolderNodeData{});
    folder.lockCounter(3);
    EXPECT_EQ(folder.lockCounter(), 3);

    // Texts are handed out without copying their characters.
    const auto file = makeFile();
    file.caption(std::string(100, 'c'));
    EXPECT_TRUE(file.caption().sharesWith(file.caption()));

    // A getter's record is a copy.
    const auto exportCollection = library.create(ExportCollectionNodeData{});
    ExportSettings settings = exportCollection.exportSettings();
    settings.imageFormatQuality = 10;
    // Changing the local record left the stored quality at 95. A change takes effect when the
    // whole record is passed to the setter, as in the next lines.
    EXPECT_EQ(exportCollection.exportSettings().imageFormatQuality, 95);
    exportCollection.exportSettings(settings);
    EXPECT_EQ(exportCollection.exportSettings().imageFormatQuality, 10);
}

TEST_F(LibraryTest, CreationAdoptsTheNodesOfOwningFields)
{
    recordOwnerChanges<FileNodeData>();
    const auto a = makeFile();
    const auto b = makeFile();
    const auto c = makeFile();
    const auto event = makeEvent("", {c, a, b});
    const RuntimeNodeID e = event.runtimeID();
    // The files were listed as c, a, b but are announced as a, b, c, in the order of their slots.
    // Each change names the old owner, the new owner and the node; the old owner is null because
    // the files had none.
    EXPECT_THAT(changes, ElementsAre(NodeOwnerChange{{}, e, a.runtimeID()}, NodeOwnerChange{{}, e, b.runtimeID()},
                                     NodeOwnerChange{{}, e, c.runtimeID()}));
    EXPECT_EQ(ownerID(a), e);
    EXPECT_EQ(owner(a), EventOrShoeBoxFolder(event));
    EXPECT_EQ(tryGetOwner<EventNodeData>(a), event);
    EXPECT_EQ(ownerID(event), RuntimeNodeID());
    expectConsistent();
}

TEST_F(LibraryTest, CreationAdoptsOnlyOwningFieldsAndNonNullNodes)
{
    recordOwnerChanges<AutoImportNodeData>();
    recordOwnerChanges<TrashCanNodeData>();
    const auto first = library.create(AutoImportNodeData{});
    const auto second = library.create(AutoImportNodeData{});
    InstanceNodeData data;
    data.autoImports.add(first);
    data.autoImports.add(second);
    const auto instance = library.create(std::move(data));
    // Two auto imports, two changes. The trash can's signal is recorded as well, but that field is
    // null and must not announce anything.
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(ownerID(first), instance.runtimeID());

    // Reference fields are left alone.
    changes.clear();
    recordOwnerChanges<FileNodeData>();
    const auto file = makeFile();
    // The same kind of field can own or merely refer: an import's files and instance are
    // references. The file therefore remains without an owner after the import is created.
    ImportNodeData import;
    import.files.add(file);
    import.instance = instance;
    library.create(std::move(import));
    EXPECT_THAT(changes, IsEmpty());
    EXPECT_EQ(ownerID(file), RuntimeNodeID());
    expectConsistent();
}

TEST_F(LibraryTest, AGroupAdoptsItsItemsTypeByType)
{
    std::vector<RuntimeNodeID> adopted;
    ConnectionContainer connections;
    // One listener serves three signals and writes to one list, which makes the order between the
    // types visible.
    const auto note = [&](const NodeOwnerChange& change) { adopted.push_back(change.node); };
    connections += library.ownerChangeSignal<GroupNodeData>().connect(note);
    connections += library.ownerChangeSignal<CollectionNodeData>().connect(note);
    connections += library.ownerChangeSignal<SearchResultNodeData>().connect(note);
    const auto search = library.create(SearchResultNodeData{});
    const auto collection = library.create(CollectionNodeData{});
    const auto group = library.create(GroupNodeData{});
    GroupNodeData data;
    data.items.add(search);
    data.items.add(collection);
    data.items.add(group);
    const auto top = library.create(std::move(data));
    // The items were added as search, collection, group and are adopted in the opposite order: a
    // group takes its items type by type, not in the order they were added.
    EXPECT_THAT(adopted, ElementsAre(group.runtimeID(), collection.runtimeID(), search.runtimeID()));
    EXPECT_EQ(owner(collection), (MultiTypes<CollectionNodeData, RootNodeData, GroupNodeData>(top)));
    // Counts the types in the list from 0: CollectionNodeData, RootNodeData, then GroupNodeData at
    // 2.
    EXPECT_EQ(owner(collection).kind(), 2u);
    expectConsistent();
}

TEST_F(LibraryTest, SetOwnerAnnouncesReleaseAndAdoption)
{
    const auto root = makeRoot();
    const auto event = makeEvent("2020/Party");
    const auto file = makeFile();
    // Without a requested signal nothing is announced, but the owner is stored.
    library.setOwner(event, root.runtimeID());
    EXPECT_EQ(ownerID(event), root.runtimeID());

    recordOwnerChanges<FileNodeData>();
    library.setOwner(file, event.runtimeID());
    library.setOwner(file, event.runtimeID()); // unchanged: nothing happens
    library.setOwner(file, RuntimeNodeID());
    library.setOwner(file, RuntimeNodeID());
    // Four calls, two changes. The adoption has no old owner and the release no new one; setting
    // the owner a node already has, null included, is silent.
    EXPECT_THAT(changes, ElementsAre(NodeOwnerChange{{}, event.runtimeID(), file.runtimeID()},
                                     NodeOwnerChange{event.runtimeID(), {}, file.runtimeID()}));
    EXPECT_EQ(ownerID(file), RuntimeNodeID());
}

TEST_F(LibraryTest, ListenersSeeTheNewOwner)
{
    const auto event = makeEvent("");
    const auto file = makeFile();
    RuntimeNodeID seen;
    ConnectionContainer connections;
    connections += library.ownerChangeSignal<Node<FileNodeData>>().connect(
        [&](const NodeOwnerChange& change) { seen = ownerID(Node<FileNodeData>(change.node)); });
    // The listener asks the library for the owner during this call. It must get the event, so the
    // owner is stored before the signal goes out.
    library.setOwner(file, event.runtimeID());
    EXPECT_EQ(seen, event.runtimeID());
}

TEST_F(LibraryTest, OwnersOfUnownedNodes)
{
    const auto file = makeFile();
    const auto trashCan = library.create(TrashCanNodeData{});
    // A missing owner also has kind 0, the number of the first type in the list. The handle has to
    // be tested for null before its kind means anything.
    EXPECT_EQ(owner(file).kind(), 0u);
    EXPECT_FALSE(owner(file));
    EXPECT_FALSE(owner(trashCan));
    // A trash can has one possible owner type, so its owner comes back as a plain node handle and
    // not as a choice of types. This is settled when the test is compiled.
    EXPECT_TRUE((std::is_same_v<decltype(owner(trashCan)), Node<InstanceNodeData>>));
    EXPECT_FALSE(tryGetOwner<EventNodeData>(file));
    const auto folder = library.create(ShoeBoxFolderNodeData{});
    library.setOwner(file, folder.runtimeID());
    // The file has an owner, but of the other permitted type. tryGetOwner answers with null here,
    // where the typed owner query would return the folder.
    EXPECT_FALSE(tryGetOwner<EventNodeData>(file));
    EXPECT_EQ(owner(file), EventOrShoeBoxFolder(folder));
}

TEST_F(LibraryDeathTest, OwnershipContracts)
{
    const auto first = library.create(InstanceNodeData{});
    const auto second = library.create(InstanceNodeData{});
    const auto trashCan = library.create(TrashCanNodeData{});
    library.setOwner(trashCan, first.runtimeID());
    // An owned node cannot go straight to another owner; it has to be released first, by setting a
    // null owner. The message shows the two instances, type 3 with slots 0 and 1.
    EXPECT_DEATH(library.setOwner(trashCan, second.runtimeID()),
                 "trashCan node still owned by another node\\.\\([0-9]+:3:0\\)<->\\([0-9]+:3:1\\)");
    EXPECT_DEATH(library.setOwner(Node<FileNodeData>(), RuntimeNodeID()), "Called setOwner with null node\\.");

    Library other;
    const auto foreign = other.create(FileNodeData{});
    const auto event = makeEvent("");
    EXPECT_DEATH(library.setOwner(foreign, event.runtimeID()),
                 "Setting owner for node that is not part of this library!\\?");
    const auto otherEvent = other.create(EventNodeData{});
    const auto file = makeFile();
    EXPECT_DEATH(library.setOwner(file, otherEvent.runtimeID()), "Setting owner that is not part of this library!\\?");

    // setOwner does not look at the owner's type; the typed query does.
    library.setOwner(file, first.runtimeID());
    EXPECT_DEATH(owner(file), "Unsupported type in collection");
}

TEST_F(LibraryTest, OwnedSingleNodeSettersMoveOwnership)
{
    const auto root = makeRoot();
    const auto a = library.create(ShoeBoxNodeData{});
    const auto b = library.create(ShoeBoxNodeData{});
    recordOwnerChanges<ShoeBoxNodeData>();
    root.shoeBox(a);
    root.shoeBox(b);
    root.shoeBox(b); // the same node: no owner change
    const RuntimeNodeID r = root.runtimeID();
    // The first write adopts a. The second releases a before it adopts b, so the root does not own
    // both at any time, and the third adds nothing because b is held already.
    EXPECT_THAT(changes, ElementsAre(NodeOwnerChange{{}, r, a.runtimeID()}, NodeOwnerChange{r, {}, a.runtimeID()},
                                     NodeOwnerChange{{}, r, b.runtimeID()}));
    EXPECT_EQ(root.shoeBox(), b);
    EXPECT_EQ(ownerID(a), RuntimeNodeID());
    EXPECT_EQ(owner(b), root);
    expectConsistent();

    root.shoeBox(Node<ShoeBoxNodeData>());
    EXPECT_FALSE(root.shoeBox());
    EXPECT_EQ(ownerID(b), RuntimeNodeID());
    expectConsistent();
}

TEST_F(LibraryDeathTest, OwnedSingleNodeSetterContracts)
{
    const auto first = library.create(InstanceNodeData{});
    const auto second = library.create(InstanceNodeData{});
    const auto trashCan = library.create(TrashCanNodeData{});
    first.trashCan(trashCan);
    EXPECT_DEATH(second.trashCan(trashCan),
                 "trashCan node still owned by another node\\.\\([0-9]+:3:0\\)<->\\([0-9]+:3:1\\)");
    // A held node that another node owns cannot be released by this one.
    const auto other = library.create(TrashCanNodeData{});
    // Writes into the stored data and so goes round the setter and its ownership check. The field
    // of second now holds a trash can that first owns.
    library.getData<InstanceNodeData>(second.runtimeID()).trashCan = trashCan;
    // The new trash can is free and would be accepted. The write fails on the old one, which the
    // setter has to release and which does not belong to second.
    EXPECT_DEATH(second.trashCan(other), "Released node is not owned by the node that held it\\.");
}

TEST_F(LibraryTest, ReferenceSettersChangeNoOwner)
{
    const auto root = makeRoot();
    const auto instance = library.create(InstanceNodeData{});
    const auto device = library.create(DeviceNodeData{});
    recordOwnerChanges<DeviceNodeData>();
    instance.device(device);
    root.instance(instance);
    EXPECT_EQ(instance.device(), device);
    EXPECT_EQ(root.instance(), instance);
    EXPECT_EQ(ownerID(device), RuntimeNodeID());
    EXPECT_EQ(ownerID(instance), RuntimeNodeID());
    EXPECT_THAT(changes, IsEmpty());

    const auto file = makeFile();
    const auto event = makeEvent("", {file});
    const auto otherEvent = makeEvent("");
    // The file is owned by event while otherEvent refers to it. Neither setting nor clearing the
    // reference may touch that ownership, or the file would be lost to its event.
    otherEvent.headerImage(file);
    EXPECT_EQ(ownerID(file), event.runtimeID());
    otherEvent.headerImage(Node<FileNodeData>());
    EXPECT_FALSE(otherEvent.headerImage());
    expectConsistent();
}

TEST_F(LibraryTest, ReferenceSettersRefuseNodesOfAnotherLibrary)
{
    Library other;
    const auto foreignFile = other.create(FileNodeData{});
    const auto foreignEvent = other.create(EventNodeData{});
    const auto event = makeEvent("");
    const auto exported = library.create(ExportedFileNodeData{});
    // A node of another library is reported by an exception, not by ending the process, so callers
    // can recover. The field must be unchanged afterwards.
    EXPECT_THROW(event.headerImage(foreignFile), std::runtime_error);
    EXPECT_FALSE(event.headerImage());
    // Caught by hand because the text matters: it has to name the field, the node that holds it
    // and the foreign node.
    try {
        exported.targetContainer(EventOrShoeBoxFolder(foreignEvent));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), fmt::format("Field targetContainer of {} cannot refer to {}, a node of another library.",
                                                     exported.toString(), foreignEvent.toString()));
    }
    EXPECT_FALSE(exported.targetContainer());
    exported.targetContainer(EventOrShoeBoxFolder(event));
    EXPECT_EQ(exported.targetContainer(), EventOrShoeBoxFolder(event));
}

TEST_F(LibraryDeathTest, AccessContracts)
{
    const Node<EventNodeData> null;
    EXPECT_DEATH(null.caption(), "Accessing null node");
    EXPECT_DEATH(null.caption("x"), "Accessing null node");
    EXPECT_DEATH(data(null), "Accessing null node");
    EXPECT_DEATH(ownerID(null), "Accessing null node");
    EXPECT_DEATH(quillo::library(null), "Accessing null node");
    EXPECT_DEATH(null.tryGetURL(), "Accessing null node");
    // Asking for the ID is the exception among these calls: a null handle simply has the empty ID.
    EXPECT_EQ(id(null), NodeID());
    // Container and flag getters only wrap the handle; using the accessor checks.
    const auto files = null.files();
    EXPECT_DEATH(files.get(), "Accessing null node");
    EXPECT_DEATH(null.flags().get(), "Accessing null node");

    EXPECT_DEATH(Node<FileNodeData>(RuntimeNodeID(1000, 6, 0)).caption(), "Library index out of bounds!\\?");
    // On a fresh thread there is no table to search at all, which has its own message. Index 1000
    // in the line above fails differently, since this thread has libraries but none at that index.
    EXPECT_DEATH(test::onFreshThread([] { Node<FileNodeData>(RuntimeNodeID(0, 6, 0)).caption(); }),
                 "Attempt to access library without having loaded any");
    EXPECT_EQ(id(Node<FileNodeData>()), NodeID());

    const auto file = makeFile();
    const auto event = makeEvent("");
    Library other;
    const auto foreign = other.create(FileNodeData{});
    EXPECT_DEATH(library.getData<FileNodeData>(RuntimeNodeID()), "Accessing data of null node\\.");
    EXPECT_DEATH(library.getData<FileNodeData>(event.runtimeID()), "Accessing data of a node of another type\\.");
    EXPECT_DEATH(library.getData<FileNodeData>(foreign.runtimeID()), "Accessing data of a node of another library\\.");
    EXPECT_DEATH(library.getNodeID(RuntimeNodeID()), "Attempt to get node ID for invalid runtime node ID");
    // Type 20 does not exist. The next check uses the valid type 6 with slot 5, although the
    // library has one file, so each part of the runtime ID is checked separately.
    EXPECT_DEATH(library.getNodeID(RuntimeNodeID(library.index(), 20, 0)), "Node type index out of range\\.");
    EXPECT_DEATH(library.getData<FileNodeData>(RuntimeNodeID(library.index(), 6, 5)), "Node slot index out of range\\.");
    EXPECT_DEATH(library.initializeRootNode(Node<RootNodeData>()), "Accessing null node");
    other.initializeRootNode(RootNodeData{});
    EXPECT_DEATH(library.initializeRootNode(other.rootNode()), "Root node belongs to another library\\.");
    (void)file;
}

TEST_F(LibraryTest, InitializingTheRootTwiceKeepsBothNodes)
{
    library.initializeRootNode(RootNodeData{});
    const auto first = library.rootNode();
    // Passing data creates another root node and makes it the current one; the first node stays in
    // the store. Passing a handle, as further down, selects an existing node and creates nothing.
    library.initializeRootNode(RootNodeData{});
    EXPECT_NE(library.rootNode(), first);
    EXPECT_EQ(library.nodeCount<RootNodeData>(), 2u);
    library.initializeRootNode(first);
    EXPECT_EQ(library.rootNode(), first);
}

TEST_F(LibraryTest, SlotArraysGrowAndKeepOtherTypesInPlace)
{
    const auto event = makeEvent("");
    // Keeps the address of the event's data, to be compared after the file array has grown several
    // times. Each type has its own array, so growth of one must not move the nodes of another.
    const EventNodeData* eventData = &data(event);
    std::vector<std::uint64_t> capacities;
    // 18 files are one more than the capacity of 17, which forces the step to 26. Repeated
    // capacities are skipped, so the list shows one entry per growth.
    for (int i = 0; i < 18; ++i) {
        makeFile();
        const std::uint64_t capacity = library.nodes().array<FileNodeData>().capacity();
        if (capacities.empty() || capacities.back() != capacity)
            capacities.push_back(capacity);
    }
    EXPECT_THAT(capacities, ElementsAre(1, 2, 4, 7, 11, 17, 26));
    EXPECT_EQ(&data(event), eventData);
    EXPECT_EQ(library.nodes().array<KeywordNodeData>().capacity(), 0u);
}

TEST(SlotArrayTest, GrowthSequence)
{
    std::vector<std::uint64_t> sequence{0};
    while (sequence.size() < 10)
        sequence.push_back(SlotArray<int>::grownCapacity(sequence.back()));
    // Each step fits c + c / 2 + 1 in whole numbers: 4 + 2 + 1 is 7, and 17 + 8 + 1 is 26. The
    // added 1 gets the array off zero and from 1 to 2.
    EXPECT_THAT(sequence, ElementsAre(0, 1, 2, 4, 7, 11, 17, 26, 40, 61));

    SlotArray<std::string> array;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(array.append(std::to_string(i)), static_cast<std::uint64_t>(i));
    // Five strings outgrow the capacities 1, 2 and 4 and end at 7. The first string has by then
    // been moved to new storage several times and must still be intact.
    EXPECT_EQ(array.capacity(), 7u);
    EXPECT_EQ(array[4], "4");
    EXPECT_EQ(array[0], "0");
}

TEST_F(LibraryTest, ALargerGraphStaysConsistent)
{
    // The graph is built from the leaves up, because a node adopts the members of its owning
    // fields when it is created, and so they have to exist by then.
    RootNodeData rootData;
    std::vector<Node<FileNodeData>> files;
    for (int e = 0; e < 20; ++e) {
        std::vector<Node<FileNodeData>> eventFiles;
        for (int f = 0; f < 50; ++f)
            eventFiles.push_back(makeFile(fmt::format("IMG_{}.JPG", f).c_str()));
        // Files lie event after event, so files[50 * e + f] is image f of event e. The names IMG_0
        // to IMG_49 repeat in every event; the event's folder keeps their URLs apart.
        files.insert(files.end(), eventFiles.begin(), eventFiles.end());
        rootData.events.add(makeEvent(fmt::format("2020/{:02}", e).c_str(), eventFiles));
    }
    ShoeBoxFolderNodeData folderData;
    folderData.localPath = NodePath("2021/Individual%20Photos");
    for (int f = 0; f < 30; ++f)
        folderData.files.add(makeFile(fmt::format("single_{}.jpg", f).c_str()));
    ShoeBoxNodeData shoeBoxData;
    shoeBoxData.folders.add(library.create(std::move(folderData)));
    rootData.shoeBox = library.create(std::move(shoeBoxData));
    KeywordNodeData child;
    // A keyword refers to the file, as does a collection below, while the event goes on owning it.
    // The consistency check covers both kinds of link in one graph.
    child.items.add(files[3]);
    KeywordNodeData parent;
    parent.children.add(library.create(std::move(child)));
    rootData.keywords.add(library.create(std::move(parent)));
    CollectionNodeData inner;
    inner.items.add(files[7]);
    CollectionNodeData outer;
    outer.subCollections.add(library.create(std::move(inner)));
    GroupNodeData group;
    group.items.add(library.create(std::move(outer)));
    rootData.groupItems.add(library.create(std::move(group)));
    rootData.likedItems = library.create(CollectionNodeData{});
    const auto root = makeRoot(std::move(rootData));

    // One entry for the root, 20 events, 1,000 event files, one folder and its 30 files make
    // 1,052. Keywords, collections and groups add no URLs.
    EXPECT_EQ(library.urlMap().size(), 1u + 20 + 20 * 50 + 1 + 30);
    expectConsistent();
    root.loadURL(test::fileURL("/moved/lib"));
    EXPECT_EQ(files[0].url(), test::fileURL("/moved/lib/2020/00/IMG_0.JPG"));
    // Moving the root gives every entry a new URL. The unchanged size shows that the old ones were
    // replaced and not left beside the new.
    EXPECT_EQ(library.urlMap().size(), 1u + 20 + 20 * 50 + 1 + 30);
    expectConsistent();
}

TEST_F(LibraryTest, InvariantCheckerFindsBrokenOwnership)
{
    const auto event = makeEvent("");
    const auto file = makeFile();
    // Adds the file to the stored set directly, so no owner is set. The field and the file's owner
    // now disagree, which has to be reported as exactly one problem.
    library.getData<EventNodeData>(event.runtimeID()).files.add(file);
    const auto problems = checkStoreInvariants(library);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], fmt::format("{} is held by {}.files but names owner {}", file.runtimeID(), event.runtimeID(),
                                       RuntimeNodeID()));
    // Setting the owner by hand completes what the direct write left out, and the same check then
    // finds nothing.
    library.setOwner(file, event.runtimeID());
    expectConsistent();
}

} // namespace
} // namespace quillo
