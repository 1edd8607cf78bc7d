// Owner changes and change records of graph reads, the shared scope's
// local-only fields, and records of older schema versions.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "tests/librarybase/deserialize/GraphReadSupport.h"
#include "tests/librarybase/support/ChangeLog.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::changeLine;
using test::genericLine;
using test::idN;
using test::nodes;
using test::messageOf;
using test::ownerLine;
using test::storeFingerprint;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Records = std::vector<SerializedNode>;
// Short names for the two scopes: shared is what revisions carry, local also covers the fields of
// this installation.
constexpr auto shared = NodeGraphScope::shared;
constexpr auto local = NodeGraphScope::local;

// Each test starts from a fresh sample library and mostly follows one pattern: take records, edit
// them, read them into the same library, then check owners, change log and invariants.
class NodeGraphOwnershipTest : public test::SampleLibrary {
protected:
    void SetUp() override { buildSample(); }

    template <class T>
    Node<T> get(int n)
    {
        return library.getNode<T>(idN(n));
    }
    Node<FileNodeData> file(int n) { return get<FileNodeData>(n); }
    Node<EventNodeData> event(int n) { return get<EventNodeData>(n); }

    // Returns a copy, so edits do not touch the library until it is read. If there is no such
    // record, the test is marked as failed and goes on with an empty one.
    SerializedNode record(NodeGraphScope scope, int n)
    {
        const Records records = scope == shared ? sharedRecords() : localRecords();
        for (const SerializedNode& r : records)
            if (r.id == idN(n))
                return r;
        ADD_FAILURE() << "no record " << n;
        return {};
    }
    // The records need not be complete. A single one will do, and its references are then resolved
    // to nodes the library already has.
    void read(const Records& records, NodeGraphScope scope, const NodeGraphReadOptions& options = {})
    {
        readNodeGraph<RootNodeData>(records, library, scope, options);
    }
};

TEST_F(NodeGraphOwnershipTest, AReplacedContainerTakesChildrenFromOtherOwnersReleasesDroppedOnesAndAdoptsNewOnes)
{
    // A file that no container owns yet, so its adoption has no release before it.
    const auto loose = makeFile("loose.jpg", idN(95));
    SerializedNode trip = record(local, 30);
    // Compared with the sample, 10 is dropped, 11 to 14 stay, 18 comes over from event 31 and 95
    // is new.
    trip.setField("files", nodes({11, 12, 13, 14, 18, 95}));
    test::ChangeLog log(library);
    log.owners<FileNodeData>().changes<EventNodeData>().generic();
    read({trip}, local);
    const Node<EventNodeData> none;
    // The order matters to listeners. A moved file first leaves its old owner, and the new owner
    // adopts it only after its own list has changed, so no file ever has two owners. Field 16 is
    // the files list of an event.
    EXPECT_THAT(log.lines, ElementsAre(ownerLine(file(18), event(31), none),  // taken out of its event
                                       changeLine(event(31), 16), genericLine(event(31).runtimeID(), 16),
                                       ownerLine(file(10), event(30), none),  // no longer listed
                                       changeLine(event(30), 16), genericLine(event(30).runtimeID(), 16),
                                       ownerLine(file(18), none, event(30)),  // adopted
                                       ownerLine(loose, none, event(30))));
    // Dropping a file from the list does not delete it: it stays in the store without an owner.
    EXPECT_FALSE(ownerID(file(10)));
    expectConsistent();
}

TEST_F(NodeGraphOwnershipTest, MovesEndInTheSameOwnerGraphWhateverTheRecordOrder)
{
    // Two moves at once: file 18 goes from event 31 to event 30, and collection 61 goes from group
    // 60 up to the root.
    Records moved = sharedRecords();
    test::findRecord(moved, idN(30))->setField("files", nodes({10, 11, 12, 13, 14, 18}));
    test::findRecord(moved, idN(31))->setField("files", nodes({19}));
    test::findRecord(moved, idN(60))->setField("items", nodes({63}));
    test::findRecord(moved, idN(1))->setField("groupItems", nodes({60, 61, 64, 65}));
    Records reversed = moved;
    // Swaps the two event records, so that in one run the event that gains file 18 is read first
    // and in the other the event that loses it.
    std::swap(*test::findRecord(reversed, idN(30)), *test::findRecord(reversed, idN(31)));

    const Records original = localRecords();
    std::vector<std::string> results;
    for (const Records* order : {&moved, &reversed}) {
        // Each order gets its own copy made from the same records. This gives both copies the same
        // slot order, without which their store texts could not be compared.
        Library copy;
        readNodeGraph<RootNodeData>(original, copy, local);
        readNodeGraph<RootNodeData>(*order, copy, shared);
        EXPECT_EQ(ownerID(copy.getNode<FileNodeData>(idN(18))), copy.getNode<EventNodeData>(idN(30)).runtimeID());
        EXPECT_EQ(ownerID(copy.getNode<CollectionNodeData>(idN(61))), copy.getRuntimeNodeID(idN(1)));
        EXPECT_THAT(checkStoreInvariants(copy), IsEmpty());
        results.push_back(test::storeText(copy));
    }
    // Compared as a plain condition, so a failure does not print two whole stores.
    EXPECT_TRUE(results[0] == results[1]);
}

TEST_F(NodeGraphOwnershipTest, AnOwnedSingleNodeIsReleasedThenTheNewOneAdoptedThenTheChangeAnnounced)
{
    // Created without an owner, so the log shows an adoption but no release of this box from
    // somewhere else.
    const auto box = library.create(ShoeBoxNodeData{}, idN(96));
    SerializedNode root = record(shared, 1);
    root.setField("shoeBox", SerializedValue(idN(96)));
    test::ChangeLog log(library);
    log.owners<ShoeBoxNodeData>().changes<RootNodeData>().generic();
    read({root}, shared);
    const auto libraryRoot = library.rootNode();
    const Node<RootNodeData> none;
    // Unlike a list, a single owned node has both owner changes reported before the change of the
    // field itself. Field 5 is the root's shoeBox.
    EXPECT_THAT(log.lines,
                ElementsAre(ownerLine(get<ShoeBoxNodeData>(2), libraryRoot, none), ownerLine(box, none, libraryRoot),
                            changeLine(libraryRoot, 5), genericLine(libraryRoot.runtimeID(), 5)));
    expectConsistent();
}

TEST_F(NodeGraphOwnershipTest, TheShoeBoxFoldersAreMergedAndWrittenOnlyWhenTheyGrow)
{
    ShoeBoxFolderNodeData data;
    data.path = NodePath("2021");
    const auto added = library.create(std::move(data), idN(94));
    test::ChangeLog log(library);
    log.owners<ShoeBoxFolderNodeData>().changes<ShoeBoxNodeData>().generic();
    SerializedNode box = record(shared, 2);
    // The empty list does not remove folder 3. The merged set equals the stored one, so nothing is
    // written and the log stays empty.
    box.setField("folders", nodes({}));
    read({box}, shared);
    EXPECT_THAT(log.lines, IsEmpty());

    // The record names only 94, but the result is the union of 3 and 94. As with other lists, the
    // change is announced before the new folder is adopted.
    box.setField("folders", nodes({94}));
    read({box}, shared);
    const auto shoeBox = get<ShoeBoxNodeData>(2);
    EXPECT_THAT(log.lines, ElementsAre(changeLine(shoeBox, 1), genericLine(shoeBox.runtimeID(), 1),
                                       ownerLine(added, Node<ShoeBoxNodeData>(), shoeBox)));
    EXPECT_TRUE(shoeBox.folders().get().contains(get<ShoeBoxFolderNodeData>(3)));
    expectConsistent();
}

TEST_F(NodeGraphOwnershipTest, ASetsPreviousValueStaysReadableAfterTheWrite)
{
    std::vector<GenericNodeChange> seen;
    ConnectionContainer connections;
    // Declared after seen, so it is destroyed before the vector that its callback fills.
    connections += library.gobalChangeSignal().connect([&](const GenericNodeChange& change) { seen.push_back(change); });
    SerializedNode root = record(shared, 1);
    // Event 31 is left out of events but is still pinned. Being pinned does not own it, so it
    // loses its owner.
    root.setField("events", nodes({30}));
    read({root}, shared);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].field(), 6u);
    // Asked for only after the read has finished: the old set must still hold both events by then,
    // although the library's own set has just event 30.
    const auto previous = seen[0].previousValue<RootNodeData::Field::events>();
    ASSERT_TRUE(previous);
    EXPECT_TRUE(previous->contains(event(30)));
    EXPECT_TRUE(previous->contains(event(31)));
    EXPECT_FALSE(ownerID(event(31)));
}

TEST_F(NodeGraphOwnershipTest, RevisionsNeverSetThisInstallationsLocalFields)
{
    Records records = sharedRecords();
    // Each edit puts a foreign value into a local field, which the read has to ignore. Here 64
    // bytes of 5 meet a stored revision that starts with 9.
    test::findRecord(records, idN(40))->setField("lastSyncRev", SerializedValue(std::vector<std::uint8_t>(64, 5)));
    test::findRecord(records, idN(1))->setField("instance", SerializedValue::null_());
    test::findRecord(records, idN(30))->setField("localPath", SerializedValue("elsewhere"));
    test::findRecord(records, idN(12))->setField("importSourceURL", SerializedValue("file:///media/x"));
    test::findRecord(records, idN(65))->setField("targetDirectory", SerializedValue("file:///tmp"));
    // A ".." segment makes a node path invalid, yet the read must still go through, since a shared
    // record's value for this field does not count.
    test::findRecord(records, idN(41))->setField("localPath", SerializedValue("../outside"));
    SerializedNode created = *test::findRecord(records, idN(31));
    created.id = idN(93);
    // Without this the copy would also list files 18 and 19 and take them from event 31.
    created.setField("files", nodes({}));
    // The insert may move the records, so the root's record is looked up again below instead of
    // through an earlier pointer.
    records.insert(records.end() - 1, created);
    test::findRecord(records, idN(1))->setField("events", nodes({30, 31, 93}));

    read(records, shared);
    const auto instance = get<InstanceNodeData>(40);
    EXPECT_EQ(instance.lastSyncRev()[0], 9);
    EXPECT_EQ(library.rootNode().instance(), instance);
    EXPECT_EQ(event(30).localPath(), "2020/Trip");
    // File 12 had no import source before, and the one in the record must not give it one.
    EXPECT_FALSE(file(12).importSourceURL());
    EXPECT_EQ(get<ExportCollectionNodeData>(65).targetDirectory(), urlNode(std::filesystem::path("/exports")));
    // A node that the shared read creates has no local value to keep, so it gets the default.
    EXPECT_EQ(event(93).localPath(), "");
    EXPECT_EQ(event(93).localFlags().get(), LocalEventFlagSet());
    expectConsistent();
}

TEST_F(NodeGraphOwnershipTest, OlderRecordsNeverOverwriteWhatTheirSchemaCouldNotCarry)
{
    FileRelationNodeData relationData;
    relationData.from = file(10);
    relationData.to = file(11);
    const auto relation = library.create(std::move(relationData), idN(92));

    Records records = sharedRecords();
    SerializedNode* image = test::findRecord(records, idN(12));
    // The version 1 record has a checksum of 20 bytes where the current schema has 28. It cannot
    // replace the stored one, so file 12 keeps the checksum that starts with 12.
    image->version_ = 1;
    image->setField("checksum", SerializedValue(std::vector<std::uint8_t>(20, 1)));
    test::findRecord(records, idN(44))->version_ = 1;
    SerializedNode* trip = test::findRecord(records, idN(30));
    trip->version_ = 1;
    // The old schema does carry an event's caption, so this edit has to be applied.
    trip->setField("caption", SerializedValue("Old trip"));
    // The same old record under a new id. There is no stored checksum to keep, so the new file's
    // is all zeros. The copy is made before the inserts, which leave image invalid.
    SerializedNode newFile = *image;
    newFile.id = idN(91);
    records.insert(records.begin(), newFile);
    // An old relation record without any fields: both ends of the stored relation must survive it.
    records.insert(records.begin(), SerializedNode{Text("fileRelation"), 1, idN(92), {}});

    int notices = 0;
    NodeGraphReadOptions options;
    options.onUpgrade = [&] { ++notices; };
    test::ChangeLog log(library);
    log.changes<FileNodeData>().changes<ImportNodeData>().changes<FileRelationNodeData>().changes<EventNodeData>();
    read(records, shared, options);
    // One notice for each version 1 record: files 12 and 91, import 44, event 30 and relation 92.
    EXPECT_EQ(notices, 5);
    EXPECT_EQ(file(12).checksum()[0], 12);
    EXPECT_EQ(get<ImportNodeData>(44).instance(), get<InstanceNodeData>(40));
    EXPECT_EQ(relation.from(), file(10));
    EXPECT_EQ(relation.to(), file(11));
    EXPECT_EQ(file(91).checksum(), FixedBytes<28>{});
    // Only the caption of event 30 changes. Values kept from the store are not written again, so
    // they announce nothing.
    EXPECT_THAT(log.lines, ElementsAre(changeLine(event(30), 5)));
    expectConsistent();
}

TEST_F(NodeGraphOwnershipTest, TheRootsDevicesOfAnUpgradeAreMadeOnlyWhenItsRecordIsApplied)
{
    Records records = sharedRecords();
    SerializedNode* root = test::findRecord(records, idN(1));
    // A root record of version 4 without its device list makes the upgrade supply a device of its
    // own.
    root->version_ = 4;
    test::removeField(*root, "authorizedDevices");
    Records failing = records;
    // Three bytes are too few for a checksum, so this record fails to convert.
    test::findRecord(failing, idN(12))->setField("checksum", SerializedValue(std::vector<std::uint8_t>(3)));
    // Puts the bad record at the end, so the reader meets the root's record, with its upgrade,
    // before the failure. A device created during the upgrade would then be left behind, which the
    // count of 1 rules out.
    std::swap(*test::findRecord(failing, idN(12)), failing.back());
    const std::size_t before = storeFingerprint(library);
    EXPECT_EQ(messageOf([&] { read(failing, shared); }), "Array length is 3, expected 28.");
    EXPECT_EQ(storeFingerprint(library), before);
    EXPECT_EQ(library.nodeCount<DeviceNodeData>(), 1u);

    read(records, shared);
    ASSERT_EQ(library.nodeCount<DeviceNodeData>(), 2u);
    // Device 43 has slot 0, so the one made by the upgrade is at index 1.
    const Node<DeviceNodeData> made(RuntimeNodeID(library.index(), nodeTypeIndex<DeviceNodeData>, 1));
    EXPECT_EQ(made.hostName(), "laptop");
    EXPECT_EQ(ownerID(made), library.rootNode().runtimeID());
    // The upgraded list holds only the new device. Device 43 loses its owner but stays in the
    // store.
    EXPECT_FALSE(ownerID(get<DeviceNodeData>(43)));
    expectConsistent();
}

TEST_F(NodeGraphOwnershipTest, ARemapperGivesRecordsNewIDsAndReferencesFollowThem)
{
    // An event file copied in from elsewhere: its event and files get new IDs.
    Records records = test::serialize<local>(event(31));
    std::vector<std::pair<NodeID, bool>> calls;
    NodeGraphReadOptions options;
    // Replaces the first character of the id with "1". The same id has to give the same result
    // each time, or a reference would not find the copied node. The flag is true for a record's
    // own id and false for a reference.
    options.remapper = [&](const NodeID& id, bool create) {
        calls.emplace_back(id, create);
        return NodeID::fromString("1" + id.toString().substr(1));
    };
    const auto copy = readNodeGraph<EventNodeData>(records, library, local, options);
    ASSERT_TRUE(copy);
    EXPECT_EQ(id(copy), NodeID::fromString("1" + idN(31).toString().substr(1)));
    EXPECT_EQ(copy.files().get().count(), 2u);
    // The copy owns copied files; the originals stay with event 31.
    EXPECT_EQ(ownerID(file(18)), event(31).runtimeID());
    EXPECT_THAT(calls, ::testing::Contains(std::pair(idN(18), false)));
    EXPECT_THAT(calls, ::testing::Contains(std::pair(idN(31), true)));

    // The event's record comes last, after its files. Node 99 has no record, and the message names
    // it by its id from before the remapping.
    records.back().setField("files", nodes({18, 99}));
    EXPECT_EQ(messageOf([&] { readNodeGraph<EventNodeData>(records, library, local, options); }),
              "Referencing undefined node " + idN(99).toString());
}

} // namespace
} // namespace quillo
