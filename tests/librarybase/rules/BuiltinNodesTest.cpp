/*
 * Checks how createMissingBuiltinNodes completes a library and how device and instance nodes are
 * then kept up to date. Most tests make a root, sometimes plant nodes that get in the way, run the
 * function under test and read the result back through the root or by standard ID. Where a call
 * must leave things as they are, countChanges is started just before it, and fieldChanges and the
 * fixture's changes must then stay at zero and empty. The order matters: a counter started earlier
 * would also see the nodes being set up. UpdateInstanceInfoTest builds on the same fixture and
 * adds a scripted drive lookup.
 */
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/support/LibraryFixture.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using test::fileURL;

// This host's record, as the pairing store would give it.
struct FixedSelf : SelfDeviceSource {
    // Returned by value on request, so a test can fill it in at any time before the call that asks
    // for it.
    DeviceIdentity record;
    DeviceIdentity selfDevice() const override { return record; }
};

// Gives the ID and the key different first bytes, so that a mix-up of the two fields shows: host 7
// yields id[0] = 7 and theirKey[0] = 107. The cast keeps the sum modulo 256, so a host above 155
// would wrap, for example 200 to 44.
DeviceIdentity deviceRecord(const char* name, std::uint8_t host, DeviceType type = DeviceType::notebook)
{
    DeviceIdentity record;
    record.name = name;
    record.id[0] = host;
    record.theirKey[0] = static_cast<std::uint8_t>(host + 100);
    record.deviceType = type;
    return record;
}

// Parsing and dumping again drops the whitespace and sorts the object keys, so expected queries
// can be written readably and still be compared as strings. Malformed JSON throws here and fails
// the test.
std::string compact(const char* json) { return nlohmann::json::parse(json).dump(); }

// Fixture that adds node counts and change counting to the library test base. The counting is off
// until a test calls countChanges.
class BuiltinNodesTest : public test::LibraryFixture {
protected:
    // The number of nodes of each type.
    std::array<std::uint64_t, nodeTypeCount> nodeCounts()
    {
        std::array<std::uint64_t, nodeTypeCount> counts{};
        // The callback receives a tag object, not a node; its nested type names the node data
        // type. That makes T a compile-time type, which nodeCount and nodeTypeIndex need.
        forEachNodeType([&](auto type) {
            using T = typename decltype(type)::type;
            counts[nodeTypeIndex<T>] = library.nodeCount<T>();
        });
        return counts;
    }

    // Counts every field change of the library.
    void countChanges()
    {
        // The callback writes through this, so the connection must not outlive the fixture. A
        // second call in one test would connect a second callback and count each change twice.
        m_connections += library.gobalChangeSignal().connect([this](GenericNodeChange) { ++fieldChanges; });
        forEachNodeType([&](auto type) {
            using T = typename decltype(type)::type;
            // The root type is left out of the owner recording; its field changes still reach the
            // signal above.
            if constexpr (!std::is_same_v<T, RootNodeData>)
                recordOwnerChanges<T>();
        });
    }

    // Reads the stored captions in the order in which the set is walked. Items other than searches
    // are dropped without notice, so a result that is too short can also mean that an item has
    // another type.
    std::vector<std::string> captionsOf(Node<GroupNodeData> group)
    {
        std::vector<std::string> captions;
        // The callback is compiled once per item type of the group, so the type test has to be if
        // constexpr: push_back is only meant for searches.
        group.items().get().forEach([&](auto item) {
            if constexpr (std::is_same_v<decltype(item), Node<SearchResultNodeData>>)
                captions.push_back(item.caption().str());
        });
        return captions;
    }

    // Stays zero until countChanges has been called, whatever happens to the library before.
    int fieldChanges = 0;
    test::LogCapture log;

private:
    // Declared last and therefore destroyed first, before the counter that the callback increments
    // and before the library in the base class.
    ConnectionContainer m_connections;
};

// Pins the built-in IDs in both directions, text to ID and ID to text, together with their names
// and their order in standardNodes.
TEST(StandardNodeIDsTest, FixedIdentities)
{
    struct Case {
        NodeID id;
        const char* name;
        const char* text;
    };
    // The rows must stand in the order of standardNodes, because the loop below compares the two
    // by index.
    const Case cases[] = {
        {StandardNodeIDs::ratingGroup, "ratingGroup", "0000000010JDXFA4P5QRQMQ47T"},
        {StandardNodeIDs::ratingNone, "ratingNone", "0000000010JDXFA4P5QRQMQ47Q"},
        {StandardNodeIDs::ratingOne, "ratingOne", "0000000011B64DWXAP3J27CYAV"},
        {StandardNodeIDs::ratingTwo, "ratingTwo", "00000000124SEG663V1CEKFDDR"},
        {StandardNodeIDs::ratingThree, "ratingThree", "0000000013KP1R4JGG9JYW2TG1"},
        {StandardNodeIDs::ratingFour, "ratingFour", "0000000014PDTM29E4HE50CB4V"},
        {StandardNodeIDs::ratingFive, "ratingFive", "0000000015BBSV43P0BDFCFTTX"},
        {StandardNodeIDs::labelGroup, "labelGroup", "000000001AGDW1DB0FAHZ0SEWJ"},
        {StandardNodeIDs::labelRed, "labelRed", "000000001AGDW1DB0FAHZ0SEWK"},
        {StandardNodeIDs::labelYellow, "labelYellow", "000000001BSPXW0RCG0E7GAAWF"},
        {StandardNodeIDs::labelGreen, "labelGreen", "000000001C5PZREDGGXXDGCNJ6"},
        {StandardNodeIDs::labelBlue, "labelBlue", "000000001DPC7PPNZYAHEKTKXM"},
        {StandardNodeIDs::labelMagenta, "labelMagenta", "000000001EZX7TD3QKZMMY3K5J"},
        {StandardNodeIDs::likedItems, "likedItems", "0000000020TEA0SCWES6F81YHV"},
        {StandardNodeIDs::hiddenItems, "hiddenItems", "00000000215ZMCF75CVK2JRR7N"},
    };
    // Fatal on purpose: with different sizes the loop would read past the end of cases or leave
    // rows unchecked.
    ASSERT_EQ(std::size(cases), standardNodes.size());
    for (std::size_t i = 0; i < standardNodes.size(); ++i) {
        EXPECT_EQ(cases[i].id.toString(), cases[i].text) << cases[i].name;
        EXPECT_EQ(NodeID::fromString(cases[i].text), cases[i].id) << cases[i].name;
        EXPECT_EQ(standardNodes[i].name, cases[i].name);
        EXPECT_EQ(standardNodes[i].id, cases[i].id) << cases[i].name;
    }
    // The texts of these two IDs differ only in their last character, and the IDs in their last
    // byte, 0xfa against 0xf7. The "no rating" search therefore sorts before its own group, so
    // code must not expect a group to have the smallest ID of its family.
    EXPECT_EQ(StandardNodeIDs::ratingGroup.id.data[15], 0xfa);
    EXPECT_EQ(StandardNodeIDs::ratingNone.id.data[15], 0xf7);
    EXPECT_LT(StandardNodeIDs::ratingNone, StandardNodeIDs::ratingGroup);
}

// One call on a bare root has to create the shoe box, the instance with its trash can and device,
// the two standard collections and both groups with their searches.
TEST_F(BuiltinNodesTest, AnEmptyCatalogIsCompleted)
{
    const auto root = makeRoot();
    FixedSelf self;
    self.record = deviceRecord("ann@desk", 7, DeviceType::server);
    // The record must be complete by now, since the name, ID, key and type checked below are taken
    // from it during this call.
    createMissingBuiltinNodes(library, &self);

    EXPECT_TRUE(root.shoeBox());
    const auto instance = root.instance();
    // Fatal, because the checks that follow read through this handle.
    ASSERT_TRUE(instance);
    // The root refers to its own instance twice: directly, and as a member of the set of
    // instances.
    EXPECT_TRUE(root.instances().get().contains(instance));
    EXPECT_EQ(instance.hostName(), "ann@desk");
    EXPECT_EQ(instance.hostID(), self.record.id);
    EXPECT_EQ(instance.publicKeyHash(), self.record.theirKey);
    EXPECT_EQ(instance.deviceType(), DeviceType::server);
    EXPECT_EQ(instance.trashCan().localPath(), ".trash");
    EXPECT_TRUE(instance.trashCan().files().get().empty());
    // The host's data is held twice, in the instance and in the device node it points to. The
    // device must also be among the authorized ones.
    const auto device = instance.device();
    ASSERT_TRUE(device);
    EXPECT_TRUE(root.authorizedDevices().get().contains(device));
    EXPECT_EQ(device.hostName(), "ann@desk");
    EXPECT_EQ(device.deviceType(), DeviceType::server);

    EXPECT_EQ(id(root.likedItems()), StandardNodeIDs::likedItems);
    EXPECT_EQ(id(root.hiddenItems()), StandardNodeIDs::hiddenItems);
    // The stored caption stays empty. The text a user sees comes from getNodeCaption, which
    // NodeCaptionsTest covers.
    EXPECT_EQ(root.likedItems().caption(), "");

    const auto ratings = library.getNode<GroupNodeData>(StandardNodeIDs::ratingGroup);
    const auto labels = library.getNode<GroupNodeData>(StandardNodeIDs::labelGroup);
    ASSERT_TRUE(ratings && labels);
    EXPECT_TRUE(root.groupItems().get().contains(ratings));
    EXPECT_TRUE(root.groupItems().get().contains(labels));
    EXPECT_TRUE(ratings.localFlags().get().has(LocalGroupFlag::collapsed));
    EXPECT_EQ(ratings.caption(), "");
    // These are fixed internal captions, not translated ones. The order is that of the set, with
    // the search for no rating first as "rating 0".
    EXPECT_THAT(captionsOf(ratings),
                ElementsAre("rating 0", "rating 1", "rating 2", "rating 3", "rating 4", "rating 5"));
    EXPECT_THAT(captionsOf(labels),
                ElementsAre("label Red", "label Yellow", "label Green", "label Blue", "label Magenta"));

    const auto three = library.getNode<SearchResultNodeData>(StandardNodeIDs::ratingThree);
    // Ownership is expressed in runtime IDs, so the group's persistent ID would be the wrong thing
    // to compare with.
    EXPECT_EQ(ownerID(three), ratings.runtimeID());
    // An exact rating is a range whose two ends are equal and inclusive: 3 to 3 matches only three
    // stars. The single condition is still wrapped in an "and" inside an "or".
    EXPECT_EQ(three.query().toString(),
              compact(R"({"kind": "or", "terms": [{"kind": "and", "terms": [{"kind": "rating", "min": {"value": 3,)"
                      R"( "inclusive": true}, "max": {"value": 3, "inclusive": true}}]}]})"));
    EXPECT_EQ(library.getNode<SearchResultNodeData>(StandardNodeIDs::labelRed).query().toString(),
              compact(R"({"kind": "or", "terms": [{"kind": "and", "terms": [{"kind": "label", "value": "Red"}]}]})"));
    EXPECT_EQ(library.getNode<SearchResultNodeData>(StandardNodeIDs::ratingNone).caption(), "rating 0");
    expectConsistent();
}

// The function may run on a catalog that is already complete, where it must neither create a node
// nor write a field, not even with an equal value that would raise a signal.
TEST_F(BuiltinNodesTest, ASecondRunCreatesAndChangesNothing)
{
    const auto root = makeRoot();
    createMissingBuiltinNodes(library, nullptr);
    const auto counts = nodeCounts();
    // A copy, not a reference as for after below. A reference would show the live data, and the
    // comparison would hold whatever the second run did.
    const RootNodeData before = data(root);
    countChanges();

    createMissingBuiltinNodes(library, nullptr);
    EXPECT_EQ(nodeCounts(), counts);
    EXPECT_EQ(fieldChanges, 0);
    EXPECT_TRUE(changes.empty());
    const RootNodeData& after = data(root);
    EXPECT_EQ(after.shoeBox, before.shoeBox);
    EXPECT_EQ(after.instance, before.instance);
    EXPECT_EQ(after.instances, before.instances);
    EXPECT_EQ(after.authorizedDevices, before.authorizedDevices);
    EXPECT_EQ(after.groupItems, before.groupItems);

    // The counters do see changes.
    root.name(Text("renamed"));
    // Expected counts: setting the name and adding to groupItems are one field change each, which
    // makes 2. Only the new group gets an owner, which makes 1 owner change. Creating the node
    // adds to neither.
    root.groupItems().add(library.create(GroupNodeData{}));
    EXPECT_EQ(fieldChanges, 2);
    EXPECT_EQ(changes.size(), 1u);
}

// A null source is allowed. The instance and its device are then made with an empty name and zero
// bytes, and updateInstanceInfo can fill in the real host later.
TEST_F(BuiltinNodesTest, WithoutPairingStoreTheLocalDeviceIsBlank)
{
    const auto root = makeRoot();
    createMissingBuiltinNodes(library, nullptr);
    const auto instance = root.instance();
    EXPECT_EQ(instance.hostName(), "");
    EXPECT_EQ(instance.hostID(), FixedBytes<32>{});
    EXPECT_EQ(instance.device().publicKeyHash(), FixedBytes<32>{});
    // A zero host id matches like any other.
    EXPECT_EQ(getOrCreateDevice(library, DeviceIdentity{}), instance.device());
}

// The existing group decides: once it is there, its searches are not completed. A search taken out
// of the group therefore stays out on the next run.
TEST_F(BuiltinNodesTest, SearchesAreOnlyMadeWithTheirGroup)
{
    const auto root = makeRoot();
    createMissingBuiltinNodes(library, nullptr);
    const auto three = library.getNode<SearchResultNodeData>(StandardNodeIDs::ratingThree);
    const auto ratings = library.getNode<GroupNodeData>(StandardNodeIDs::ratingGroup);
    ratings.items().remove(three);
    // Counted after the removal, so the comparison does not depend on what removing does to the
    // node itself.
    const auto counts = nodeCounts();
    createMissingBuiltinNodes(library, nullptr);
    EXPECT_EQ(nodeCounts(), counts);
    // Six rating searches less the removed one.
    EXPECT_EQ(ratings.items().get().count(), 5u);
    (void)root;
}

// A node that already holds the ID of a built-in search keeps it, and that search is skipped. The
// group is still made with the five others, and the stray node is not pulled into it.
TEST_F(BuiltinNodesTest, AForeignNodeWithASearchIDIsLeftAlone)
{
    const auto root = makeRoot();
    const auto stray = library.create(CollectionNodeData{}, StandardNodeIDs::ratingThree);
    createMissingBuiltinNodes(library, nullptr);
    const auto ratings = library.getNode<GroupNodeData>(StandardNodeIDs::ratingGroup);
    EXPECT_THAT(captionsOf(ratings), ElementsAre("rating 0", "rating 1", "rating 2", "rating 4", "rating 5"));
    EXPECT_FALSE(ownerID(stray));
    EXPECT_EQ(library.getRuntimeNodeID(StandardNodeIDs::ratingThree), stray.runtimeID());
    (void)root;
}

// Three conflicts in one run. A node of the right type without an owner is adopted; one of the
// wrong type is left as it is, a message is logged and the built-in node is missing. The run goes
// on after a conflict, as the label group shows.
TEST_F(BuiltinNodesTest, StandardIDsHeldByOtherNodesNeverAbortStartUp)
{
    const auto root = makeRoot();
    // An unowned collection with the liked-items ID is taken as the liked items.
    const auto liked = library.create(CollectionNodeData{}, StandardNodeIDs::likedItems);
    // A group with the hidden-items ID cannot serve.
    const auto wrongType = library.create(GroupNodeData{}, StandardNodeIDs::hiddenItems);
    // A search with the rating group's ID neither.
    const auto wrongGroup = library.create(SearchResultNodeData{}, StandardNodeIDs::ratingGroup);
    createMissingBuiltinNodes(library, nullptr);

    EXPECT_EQ(root.likedItems(), liked);
    EXPECT_EQ(ownerID(liked), root.runtimeID());
    // Callers must be prepared for an empty handle here, since the root can be left without hidden
    // items.
    EXPECT_FALSE(root.hiddenItems());
    EXPECT_FALSE(ownerID(wrongType));
    // The ID is in use, but the typed lookup yields an empty handle when the node has another
    // type.
    EXPECT_FALSE(library.getNode<GroupNodeData>(StandardNodeIDs::ratingGroup));
    EXPECT_FALSE(ownerID(wrongGroup));
    EXPECT_TRUE(library.getNode<GroupNodeData>(StandardNodeIDs::labelGroup));
    EXPECT_TRUE(log.contains(fmt::format("Cannot create the hidden items: its ID {} belongs to a group node",
                                         StandardNodeIDs::hiddenItems)));
    EXPECT_TRUE(log.contains(fmt::format("Cannot create the rating group: its ID {} belongs to a searchResult node",
                                         StandardNodeIDs::ratingGroup)));
    expectConsistent();
}

// The type fits here, but the collection already has an owner. Taking it would pull it out of its
// parent, so the root goes without hidden items and a message is logged.
TEST_F(BuiltinNodesTest, AStandardCollectionOwnedElsewhereIsNotTaken)
{
    const auto root = makeRoot();
    CollectionNodeData parentData;
    const auto hidden = library.create(CollectionNodeData{}, StandardNodeIDs::hiddenItems);
    // Putting the child into the data is enough: creating the parent makes it the owner, as the
    // check below confirms.
    parentData.subCollections.add(hidden);
    const auto parent = library.create(std::move(parentData));
    createMissingBuiltinNodes(library, nullptr);
    EXPECT_FALSE(root.hiddenItems());
    EXPECT_EQ(ownerID(hidden), parent.runtimeID());
    EXPECT_TRUE(log.contains(fmt::format("Cannot use the collection {} as the hidden items", StandardNodeIDs::hiddenItems)));
}

// Devices are matched by host ID, so two catalogs on one phone give two instances, each with its
// own trash can, but one device node.
TEST_F(BuiltinNodesTest, InstancesOfOneDeviceShareItsDeviceNode)
{
    const auto root = makeRoot();
    createMissingBuiltinNodes(library, nullptr);
    const auto record = deviceRecord("bo@phone", 9, DeviceType::phone);
    const NodeID wanted = NodeID::generate();
    const auto first = addNewInstance(library, record, wanted);
    // An empty ID asks for a generated one, while the call before must keep the ID it was given.
    const auto second = addNewInstance(library, record, NodeID());
    EXPECT_EQ(id(first), wanted);
    EXPECT_FALSE(id(second).empty());
    EXPECT_EQ(first.device(), second.device());
    EXPECT_NE(first.trashCan(), second.trashCan());
    EXPECT_EQ(first.hostName(), "bo@phone");
    // Three instances are the library's own and the two added here. The two devices are the blank
    // one of the first run, with a zero ID, and the phone.
    EXPECT_EQ(root.instances().get().count(), 3u);
    EXPECT_EQ(root.authorizedDevices().get().count(), 2u);
    EXPECT_NE(root.instance(), first);
    expectConsistent();
}

// Two device nodes with the same host ID must become one. The survivor takes over the references
// and the values of the record, and the other loses its place in the root.
TEST_F(BuiltinNodesTest, DuplicateDevicesAreMerged)
{
    const auto root = makeRoot();
    const auto record = deviceRecord("cy@tablet", 3, DeviceType::tablet);
    const auto makeDevice = [&](const char* name) {
        DeviceNodeData data;
        data.hostName = Text(name);
        data.hostID = record.id;
        // Differs from the tablet in the record, so the check at the end can tell an updated type
        // from an untouched one.
        data.deviceType = DeviceType::pc;
        const auto device = library.create(std::move(data));
        root.authorizedDevices().add(device);
        return device;
    };
    const auto older = makeDevice("old name");
    const auto newer = makeDevice("other");
    // The expected survivor is the device with the smaller ID. The test relies on IDs generated
    // one after the other being in ascending order, and stops here if they are not.
    ASSERT_LT(id(older), id(newer));
    InstanceNodeData instanceData;
    // Points to the device that will be dropped, so the merge has to redirect this reference as
    // well.
    instanceData.device = newer;
    const auto instance = library.create(std::move(instanceData));
    root.instances().add(instance);

    EXPECT_EQ(getOrCreateDevice(library, record), older);
    EXPECT_EQ(instance.device(), older);
    EXPECT_TRUE(root.authorizedDevices().get().contains(older));
    EXPECT_FALSE(root.authorizedDevices().get().contains(newer));
    EXPECT_FALSE(ownerID(newer));
    EXPECT_EQ(older.hostName(), "cy@tablet");
    EXPECT_EQ(older.deviceType(), DeviceType::tablet);
    EXPECT_EQ(older.publicKeyHash(), record.theirKey);
    expectConsistent();

    // Asking again with the same record changes nothing.
    countChanges();
    EXPECT_EQ(getOrCreateDevice(library, record), older);
    EXPECT_EQ(fieldChanges, 0);
    EXPECT_TRUE(changes.empty());
}

// Adds a completed library and a drive lookup that the test controls, so the results do not depend
// on the drives of the machine.
class UpdateInstanceInfoTest : public BuiltinNodesTest {
protected:
    Node<RootNodeData> loadedRoot()
    {
        const auto root = makeRoot();
        createMissingBuiltinNodes(library, nullptr);
        return root;
    }

    // Looks drives up in a fixed list, recording the paths asked for.
    DriveLookup drives(std::vector<DriveInfo> list)
    {
        // The list is captured by value, so later edits of the caller's DriveInfo have no effect.
        // The lookup also holds the fixture pointer and must not outlive the test.
        return [this, list](const std::filesystem::path& path) {
            asked.push_back(path);
            // The first match wins, by plain string prefix: "/photos" covers "/photos/lib" but
            // would also cover "/photos2".
            for (const DriveInfo& drive : list)
                if (path.string().starts_with(drive.mountPoint.string()))
                    return drive;
            // A default DriveInfo is the answer for "no such drive"; the storage fields are then
            // left alone.
            return DriveInfo{};
        };
    }

    std::vector<std::filesystem::path> asked;
};

// Starts from the blank instance and lets one update fill in both the host and the drive.
TEST_F(UpdateInstanceInfoTest, TheInstanceFollowsThisHostAndItsDrive)
{
    const auto root = loadedRoot();
    const auto self = deviceRecord("dee@laptop", 5);
    DriveInfo drive;
    drive.mountPoint = "/photos";
    drive.kind = DriveKind::externalHardDisk;
    drive.volumeName = "Archive";
    // The two flags are set to opposite values, so the last check of this block shows which one is
    // stored: the instance's flag follows isMainVolume.
    drive.isMainVolume = true;
    drive.isSystemPartition = false;
    updateInstanceInfo(root, self, drives({drive}));

    const auto instance = root.instance();
    EXPECT_EQ(instance.hostName(), "dee@laptop");
    EXPECT_EQ(instance.hostID(), self.id);
    EXPECT_EQ(instance.deviceType(), DeviceType::notebook);
    // If the update had not filed the device under this host ID, the call would create a new one
    // here and the comparison would fail.
    EXPECT_EQ(instance.device(), getOrCreateDevice(library, self));
    EXPECT_EQ(instance.device().hostName(), "dee@laptop");
    // One lookup per update, with the library's own folder and not the drive's mount point.
    EXPECT_THAT(asked, ElementsAre(std::filesystem::path("/photos/lib")));
    EXPECT_EQ(instance.storageDeviceType(), DriveKind::externalHardDisk);
    EXPECT_EQ(instance.storageDeviceName(), "Archive");
    EXPECT_TRUE(instance.storageDeviceIsSystemPartition());

    // A drive without volume name is named by its mount point.
    drive.volumeName.clear();
    updateInstanceInfo(root, self, drives({drive}));
    EXPECT_EQ(instance.storageDeviceName(), "/photos");

    countChanges();
    updateInstanceInfo(root, self, drives({drive}));
    EXPECT_EQ(fieldChanges, 0);
}

// Covers three ways to have no drive: the lookup finds none, the library URL is not local, and the
// lookup throws. The host fields are updated in the first and the last case all the same.
TEST_F(UpdateInstanceInfoTest, StorageFieldsStayWithoutAKnownLocalDrive)
{
    const auto root = loadedRoot();
    const auto instance = root.instance();
    const auto self = deviceRecord("eve@pc", 6);
    updateInstanceInfo(root, self, drives({}));
    EXPECT_EQ(instance.hostName(), "eve@pc");
    EXPECT_EQ(instance.storageDeviceName(), "");
    EXPECT_EQ(instance.storageDeviceType(), DriveKind::hardDisk);

    root.loadURL(parseURLNode("smb://nas/photos"));
    DriveInfo any;
    // This mount point is a prefix of every absolute path, so a lookup would succeed. The name
    // must stay empty because an smb URL gives no local path to look up.
    any.mountPoint = "/";
    any.volumeName = "root";
    updateInstanceInfo(root, self, drives({any}));
    EXPECT_EQ(instance.storageDeviceName(), "");

    root.loadURL(fileURL("/photos/lib"));
    const DriveLookup failing = [](const std::filesystem::path&) -> DriveInfo {
        throw std::runtime_error("drive list unavailable");
    };
    // Spoils the name first, so that the next check proves that this update wrote it although the
    // lookup failed.
    instance.hostName(Text("changed"));
    updateInstanceInfo(root, self, failing);
    EXPECT_EQ(instance.hostName(), "eve@pc");
    EXPECT_TRUE(log.contains(
        "[error] [bramo.library.bramolibrary] Failed to get local library path to update instance info: drive list unavailable"));
}

} // namespace
} // namespace quillo
