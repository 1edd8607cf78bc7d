/*
 * Holds the upgrade code that needs more than the record itself: building a URL node from a native
 * path, and making device nodes from instances. The short form of the root upgrade binds data
 * access and creation to the instances' library, then hands over to the callback form, which does
 * the work.
 */
#include "librarybase/rules/SchemaVersions.h"

#include <algorithm>
#include <vector>

namespace quillo {

namespace schema_detail {

URLNode nativePathURLNode(const std::string& nativePath)
{
    if (nativePath.empty())
        return urlNode("file", "", URLPath());
    return urlNode(std::filesystem::path(nativePath));
}

} // namespace schema_detail

void SchemaUpgrades<RootNodeData>::upgrade_4_to_5(const NodeSet<InstanceNodeData>& instances,
                                                  NodeSet<DeviceNodeData>& authorizedDevices)
{
    // Returns before a library is looked up, as there is nothing to create.
    if (instances.empty())
        return;
    Library* library = Library::get(instances.libraryIndex());
    QUILLO_ASSERT(library, "Upgrading a root record of a purged library.");
    // The explicit reference return type matters: a deduced one would return a copy and leave the
    // caller with a dangling reference.
    upgrade_4_to_5(
        instances, authorizedDevices, [](Node<InstanceNodeData> instance) -> const InstanceNodeData& { return data(instance); },
        [library](DeviceNodeData device) { return library->create(std::move(device)); });
}

void SchemaUpgrades<RootNodeData>::upgrade_4_to_5(
    const NodeSet<InstanceNodeData>& instances, NodeSet<DeviceNodeData>& authorizedDevices,
    const std::function<const InstanceNodeData&(Node<InstanceNodeData>)>& instanceData,
    const std::function<Node<DeviceNodeData>(DeviceNodeData)>& createDevice)
{
    std::vector<FixedBytes<32>> hostIDs;
    instances.forEach([&](Node<InstanceNodeData> instance) {
        const InstanceNodeData& source = instanceData(instance);
        // Skips just this instance: host ids A, B, A give two devices, the first A supplying the
        // data.
        if (std::find(hostIDs.begin(), hostIDs.end(), source.hostID) != hostIDs.end())
            return;
        hostIDs.push_back(source.hostID);
        DeviceNodeData device;
        device.hostName = source.hostName;
        device.hostID = source.hostID;
        device.publicKeyHash = source.publicKeyHash;
        device.deviceType = source.deviceType;
        authorizedDevices.add(createDevice(std::move(device)));
    });
}

} // namespace quillo
