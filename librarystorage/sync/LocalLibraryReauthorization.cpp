/*
 * Admits a paired device's instance to a loaded library in one pass: find the library, get
 * consent, make the device node, settle the instance node, create a revision. Each refusal is
 * thrown as a 403 and so ends the pass before the revision is made.
 */
#include "librarystorage/sync/LocalLibraryReauthorization.h"

#include "base/net/Http.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/registry/LibraryPayload.h"
#include "librarystorage/registry/RegistryNodes.h"

namespace quillo::sync {

namespace {

registry::PayloadRef loadedHolderOf(registry::BramoLibraryRegistry& libraries, const NodeID& libraryInstance)
{
    // The match is on the library's own instance node, translated from its runtime ID to its node
    // ID. A library without an instance node is skipped before that ID is read.
    for (registry::PayloadRef& payload : libraries.loadedLibraries()) {
        Library& library = payload->library();
        Node<InstanceNodeData> own = library.rootNode().instance();
        if (own && library.getNodeID(own.runtimeID()) == libraryInstance)
            return std::move(payload);
    }
    throw HttpStatusError(403, "Library instance is not active");
}

bool authorisesHost(Library& library, const HostID& host)
{
    bool found = false;
    library.rootNode().authorizedDevices().get().forEach(
        [&](Node<DeviceNodeData> device) { found = found || device.hostID() == host; });
    return found;
}

[[noreturn]] void refuseNodeID() { throw HttpStatusError(403, "Instance node ID is already in use by another node"); }

} // namespace

void reauthorizeInstance(registry::BramoLibraryRegistry& libraries, const NodeID& libraryInstance,
                         const NodeID& unauthorizedInstance, const PairedDevice& device)
{
    registry::PayloadRef payload = loadedHolderOf(libraries, libraryInstance);
    Library& library = payload->library();
    // The order matters: a host that the library authorises already short-circuits the request, so
    // nobody is asked again.
    if (!authorisesHost(library, device.id) && !libraries.notifyRequestReauthorization(library, device))
        throw HttpStatusError(403, "Re-authorization denied");
    const DeviceIdentity identity{device.id, device.name, device.deviceType, device.theirKey};
    Node<DeviceNodeData> deviceNode = getOrCreateDevice(library, identity);
    if (Node<InstanceNodeData> instance = registry::instanceWithID(library, unauthorizedInstance)) {
        // This device's own instance is never handed to another device.
        if (instance == library.rootNode().instance())
            refuseNodeID();
        // The existing instance node keeps its ID; device, host, key hash and type are replaced
        // together so that they describe the same device.
        instance.device(deviceNode);
        instance.hostID(device.id);
        instance.publicKeyHash(device.theirKey);
        instance.deviceType(device.deviceType);
    } else if (library.getRuntimeNodeID(unauthorizedInstance)) {
        // The ID exists in this library but not as an instance, so adding an instance under it
        // would clash.
        refuseNodeID();
    } else {
        addNewInstance(library, identity, unauthorizedInstance);
    }
    libraries.createRevision(libraryInstance);
}

} // namespace quillo::sync
