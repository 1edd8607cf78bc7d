/*
 * Adds missing built-in nodes below the root and keeps instance and device records in step with a
 * DeviceIdentity. createMissingBuiltinNodes tests for each built-in before making it, so it can
 * run again on the same library. The local instance it links to the root is the one
 * updateInstanceInfo later changes. Making an instance and updating one both go through
 * getOrCreateDevice, which also clears up duplicate device records. Nodes are created in the
 * library first and linked to their owner afterwards, so a creating helper's result still has to
 * be attached.
 */
#include "librarybase/rules/BuiltinNodes.h"

#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/drives/DriveList.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.bramolibrary");

// ---- saved searches ----------------------------------------------------------

// The stored query of a saved search: an "or" of one "and" of one leaf.
JsonString singleTermQuery(nlohmann::json leaf)
{
    // array() makes sure that a single term is still stored as a list.
    nlohmann::json conjunction = {{"kind", "and"}, {"terms", nlohmann::json::array({std::move(leaf)})}};
    return JsonString(nlohmann::json{{"kind", "or"}, {"terms", nlohmann::json::array({std::move(conjunction)})}});
}

// Files whose rating is exactly the number.
JsonString ratingQuery(int rating)
{
    // Both ends share one inclusive bound: rating 3 becomes the range from 3 to 3.
    const nlohmann::json bound = {{"value", rating}, {"inclusive", true}};
    return singleTermQuery({{"kind", "rating"}, {"min", bound}, {"max", bound}});
}

// Files with the colour label.
JsonString labelQuery(std::string_view colour)
{
    return singleTermQuery({{"kind", "label"}, {"value", colour}});
}

// Adds a new saved search to the group being built, unless the library
// holds a node with the ID already (of any type).
void addSearch(Library& library, GroupNodeData& group, const Text& caption, JsonString query, const NodeID& id)
{
    // The node found is not moved into the group, so a group that is made anew can lack searches
    // whose nodes still exist elsewhere.
    if (library.getRuntimeNodeID(id))
        return;
    SearchResultNodeData search;
    search.caption = caption;
    search.query = std::move(query);
    group.items.add(library.create(std::move(search), id));
}

// Stores a plain caption such as "rating 3"; getNodeCaption shows a translated text for the
// built-in IDs instead.
void addSearch(Library& library, GroupNodeData& group, int rating, const NodeID& id)
{
    addSearch(library, group, Text(fmt::format("{} {}", "rating", rating)), ratingQuery(rating), id);
}

void addSearch(Library& library, GroupNodeData& group, std::string_view colour, const NodeID& id)
{
    addSearch(library, group, Text(fmt::format("{} {}", "label", colour)), labelQuery(colour), id);
}

// Whether a node holds a built-in's ID but is not of the built-in's type.
bool occupiedByOtherType(Library& library, const NodeID& id, std::uint16_t typeIndex, std::string_view what)
{
    // False means either that the ID is free or that its node has the right type; callers tell
    // these apart with getNode.
    const RuntimeNodeID occupant = library.getRuntimeNodeID(id);
    if (!occupant || occupant.type() == typeIndex)
        return false;
    logger.error("Cannot create the {}: its ID {} belongs to a {} node", what, id, nodeKindName(occupant.type()));
    return true;
}

// A collapsed group of saved searches, made by fill, added to the root's
// group items; nothing when a group with the ID exists.
template <class Fill>
void ensureSearchGroup(Library& library, Node<RootNodeData> root, const NodeID& id, std::string_view what, Fill fill)
{
    // An existing group counts even when it is not among the root's group items, and it is not
    // linked again. The type check comes second, so an error is logged only for a real clash.
    if (library.getNode<GroupNodeData>(id) || occupiedByOtherType(library, id, nodeTypeIndex<GroupNodeData>, what))
        return;
    GroupNodeData group;
    group.localFlags = LocalGroupFlagSet{LocalGroupFlag::collapsed};
    // The group is still plain data here: it has to be filled before it is moved into the library
    // below.
    fill(group);
    root.groupItems().add(library.create(std::move(group), id));
}

// The liked-items or hidden-items collection (get and set the root's
// field): a new one, or a stray collection that holds the standard ID.
template <class Get, class Set>
void ensureSpecialCollection(Library& library, const NodeID& id, std::string_view what, Get get, Set set)
{
    // A collection already set in the root's field wins, whatever its ID.
    if (get() || occupiedByOtherType(library, id, nodeTypeIndex<CollectionNodeData>, what))
        return;
    Node<CollectionNodeData> collection = library.getNode<CollectionNodeData>(id);
    // The root's field stays unset in this case, so later calls log the error again while the
    // collection has that owner.
    if (collection && ownerID(collection)) {
        logger.error("Cannot use the collection {} as the {}: it belongs to {}", id, what, ownerID(collection));
        return;
    }
    // A stray collection without an owner is linked as it is, with its items; an empty one is made
    // only when none was found.
    if (!collection)
        collection = library.create(CollectionNodeData{}, id);
    set(collection);
}

// ---- instances and devices ---------------------------------------------------

template <class V, class Getter, class Setter>
void setIfDifferent(const V& wanted, Getter get, Setter set)
{
    if (!(get() == wanted))
        set(wanted);
}

// The trash can and the device node have to exist before the instance can refer to them. The new
// instance is not yet in the root's instances; the caller adds it.
Node<InstanceNodeData> createInstance(Library& library, const DeviceIdentity& device, const NodeID& id)
{
    TrashCanNodeData trash;
    trash.localPath = NodePath(".trash");
    const auto trashCan = library.create(std::move(trash));
    InstanceNodeData instance;
    instance.hostName = Text(device.name);
    instance.hostID = device.id;
    instance.publicKeyHash = device.theirKey;
    instance.deviceType = device.deviceType;
    instance.device = getOrCreateDevice(library, device);
    instance.trashCan = trashCan;
    return library.create(std::move(instance), id);
}

} // namespace

void createMissingBuiltinNodes(Library& library, const SelfDeviceSource* pairingStore)
{
    const Node<RootNodeData> root = library.rootNode();

    if (!root.shoeBox())
        root.shoeBox(library.create(ShoeBoxNodeData{}));

    // The local instance has no standard ID, unlike the collections and groups below, so only the
    // root's field tells whether it exists.
    if (!root.instance()) {
        const DeviceIdentity self = pairingStore ? pairingStore->selfDevice() : DeviceIdentity{};
        const auto instance = createInstance(library, self, NodeID());
        root.instance(instance);
        // The set is needed as well as the field above: getOrCreateDevice walks instances() when
        // it replaces duplicate devices and would otherwise miss the local instance.
        root.instances().add(instance);
    }

    ensureSpecialCollection(
        library, StandardNodeIDs::likedItems, "liked items", [&] { return root.likedItems(); },
        [&](Node<CollectionNodeData> node) { root.likedItems(node); });
    ensureSpecialCollection(
        library, StandardNodeIDs::hiddenItems, "hidden items", [&] { return root.hiddenItems(); },
        [&](Node<CollectionNodeData> node) { root.hiddenItems(node); });

    ensureSearchGroup(library, root, StandardNodeIDs::ratingGroup, "rating group", [&](GroupNodeData& group) {
        // The index is the rating, from ratingNone at 0 to ratingFive at 5, so the order must not
        // change.
        const NodeID ids[] = {StandardNodeIDs::ratingNone,  StandardNodeIDs::ratingOne,  StandardNodeIDs::ratingTwo,
                              StandardNodeIDs::ratingThree, StandardNodeIDs::ratingFour, StandardNodeIDs::ratingFive};
        for (int rating = 0; rating <= 5; ++rating)
            addSearch(library, group, rating, ids[rating]);
    });
    ensureSearchGroup(library, root, StandardNodeIDs::labelGroup, "label group", [&](GroupNodeData& group) {
        // The colour name goes into the stored query as well as the caption, so changing its
        // spelling changes what the search looks for.
        const std::pair<std::string_view, NodeID> labels[] = {
            {"Red", StandardNodeIDs::labelRed},   {"Yellow", StandardNodeIDs::labelYellow},
            {"Green", StandardNodeIDs::labelGreen}, {"Blue", StandardNodeIDs::labelBlue},
            {"Magenta", StandardNodeIDs::labelMagenta},
        };
        for (const auto& [colour, id] : labels)
            addSearch(library, group, colour, id);
    });
}

// Leaves the root's own instance() field alone, so the new record does not become the local
// instance.
Node<InstanceNodeData> addNewInstance(Library& library, const DeviceIdentity& device, const NodeID& id)
{
    const auto instance = createInstance(library, device, id);
    library.rootNode().instances().add(instance);
    return instance;
}

Node<DeviceNodeData> getOrCreateDevice(Library& library, const DeviceIdentity& device)
{
    const Node<RootNodeData> root = library.rootNode();
    // Copies: the loops below change the sets.
    const NodeSet<DeviceNodeData> devices = root.authorizedDevices().get();
    Node<DeviceNodeData> winner;
    devices.forEach([&](Node<DeviceNodeData> candidate) {
        // Taking the lowest ID makes the choice independent of the set's order: of records 7 and 3
        // for one host, 3 wins either way.
        if (candidate.hostID() == device.id && (!winner || id(candidate) < id(winner)))
            winner = candidate;
    });

    // No device has this host ID, so there are no duplicates to clear up.
    if (!winner) {
        DeviceNodeData record;
        record.hostName = Text(device.name);
        record.hostID = device.id;
        record.publicKeyHash = device.theirKey;
        record.deviceType = device.deviceType;
        const auto created = library.create(std::move(record));
        root.authorizedDevices().add(created);
        return created;
    }

    const FixedBytes<32> hostID = winner.hostID();
    const NodeSet<InstanceNodeData> instances = root.instances().get();
    // Done before the removal below, so that no listed instance is left pointing at a device the
    // root has dropped. Instances without a device stay without one.
    instances.forEach([&](Node<InstanceNodeData> instance) {
        const auto current = instance.device();
        if (current && current != winner && current.hostID() == hostID)
            instance.device(winner);
    });
    // Drops the other records of this host only; devices with another host ID stay.
    devices.forEach([&](Node<DeviceNodeData> other) {
        if (other != winner && other.hostID() == hostID)
            root.authorizedDevices().remove(other);
    });

    setIfDifferent(Text(device.name), [&] { return winner.hostName(); }, [&](const Text& v) { winner.hostName(v); });
    setIfDifferent(device.id, [&] { return winner.hostID(); }, [&](const FixedBytes<32>& v) { winner.hostID(v); });
    setIfDifferent(device.theirKey, [&] { return winner.publicKeyHash(); },
                   [&](const FixedBytes<32>& v) { winner.publicKeyHash(v); });
    setIfDifferent(device.deviceType, [&] { return winner.deviceType(); },
                   [&](DeviceType v) { winner.deviceType(v); });
    return winner;
}

// Uses the real drive lookup; the overload below lets the caller supply another.
void updateInstanceInfo(Node<RootNodeData> root, const DeviceIdentity& self)
{
    updateInstanceInfo(root, self, [](const std::filesystem::path& path) { return getDriveForPath(path); });
}

void updateInstanceInfo(Node<RootNodeData> root, const DeviceIdentity& self, const DriveLookup& driveForPath)
{
    Library& library = Library::forNode(root.runtimeID());
    // Runs first because it may itself move the instance from a duplicate to the kept device; the
    // comparison below then finds them equal and writes nothing.
    const auto device = getOrCreateDevice(library, self);
    const auto instance = root.instance();

    setIfDifferent(device, [&] { return instance.device(); }, [&](Node<DeviceNodeData> v) { instance.device(v); });
    setIfDifferent(Text(self.name), [&] { return instance.hostName(); },
                   [&](const Text& v) { instance.hostName(v); });
    setIfDifferent(self.id, [&] { return instance.hostID(); }, [&](const FixedBytes<32>& v) { instance.hostID(v); });
    setIfDifferent(self.theirKey, [&] { return instance.publicKeyHash(); },
                   [&](const FixedBytes<32>& v) { instance.publicKeyHash(v); });
    setIfDifferent(self.deviceType, [&] { return instance.deviceType(); },
                   [&](DeviceType v) { instance.deviceType(v); });

    // Without a file URL there is no local path to look up. The host fields above are already
    // updated, and the storage fields keep their values.
    const URLNode url = root.tryGetURL();
    if (!url || url.schema() != "file")
        return;
    try {
        const DriveInfo drive = driveForPath(url.toNativePath());
        // Initial values mean that no drive was found; writing them would replace known storage
        // data with blanks.
        if (drive == DriveInfo{})
            return;
        // A volume without a name is shown by its mount point, for example "/".
        const Text name(drive.volumeName.empty() ? drive.mountPoint.string() : drive.volumeName);
        setIfDifferent(drive.kind, [&] { return instance.storageDeviceType(); },
                       [&](DriveKind v) { instance.storageDeviceType(v); });
        setIfDifferent(name, [&] { return instance.storageDeviceName(); },
                       [&](const Text& v) { instance.storageDeviceName(v); });
        setIfDifferent(drive.isMainVolume, [&] { return instance.storageDeviceIsSystemPartition(); },
                       [&](bool v) { instance.storageDeviceIsSystemPartition(v); });
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to get local library path to update instance info", e);
    }
}

} // namespace quillo
