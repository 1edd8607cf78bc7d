// The registry's view of each loaded library's instances: their online
// flags, the queue of instances to synchronise, HEAD notices to the devices
// that hold an instance, and the synchronisation task's work.
#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>

#include "base/net/Http.h"
#include "core/log/Log.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/store/Library.h"
#include "core/runtime/Task.h"
#include "librarystorage/registry/BramoAPIAccessor.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/registry/ActivityTexts.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"

namespace quillo::registry {

namespace {

// Keeps library instances in step across devices and between libraries on this device. Incoming
// events, such as a changed device list or a new revision, put instance IDs into m_syncInstances
// through requestSync, and syncPending later takes that set and pulls from each instance. In the
// other direction, a changed HEAD is told to the devices holding an instance in background notice
// tasks, and m_owedNotices remembers the devices that still have to be told. m_announcedRevisions
// remembers revisions a peer has announced, so that a pull that came too early is repeated.
constexpr LogChannel logger("bramo.library.locallibraryregistry");

bool takesNotices(const SyncDeviceInfo& device)
{
    return device.state == SyncDeviceState::connected && device.features.contains(DeviceFeature::sync);
}

// A device refuses a notice about an instance it does not hold: one it was
// invited to and has not cloned yet, or one it let go. That is no failure.
bool refusedAsNotHeld(const std::exception& e)
{
    // Failures of other kinds, such as a lost connection, give a null pointer here and count as
    // real failures.
    const auto* refusal = dynamic_cast<const HttpStatusError*>(&e);
    return refusal && refusal->status() == 403;
}

void logNotHeld(const std::string& deviceName, const NodeID& instance)
{
    logger.debug("Device '{}' does not hold instance {}: no notice of the new revision", deviceName,
                 instance.toString());
}

// Carries copies of what the notice and its log line need, so that sending does not have to go
// back to the library's nodes.
struct OutdatedInstance {
    NodeID instance;
    RevisionID head;
    std::string libraryName;
};

} // namespace

PayloadRef LocalLibraryRegistry::loadedAt(const std::filesystem::path& library) const
{
    return m_loadedLibraries.get(libraryPathKey(library));
}

PayloadRef LocalLibraryRegistry::localLibrary(const NodeID& instanceID) const
{
    // Compares the instance each loaded library is itself, not the instances it lists, and gives
    // null when none matches.
    for (const PayloadRef& library : m_loadedLibraries.getAll()) {
        if (library->identity().instanceID == instanceID)
            return library;
    }
    return nullptr;
}

void LocalLibraryRegistry::requestSync(const std::vector<NodeID>& instances)
{
    // A set, so an instance requested several times before the next run is synchronised once in
    // that run.
    m_syncInstances.insert(instances.begin(), instances.end());
    scheduleSync();
}

// Sets the online flag of each instance and requests a sync for those that have just come online
// or whose device has moved to a new address. Instances on this device that are loaded count as
// online without a look at the device list.
void LocalLibraryRegistry::updateInstanceStates()
{
    std::vector<PayloadRef> loaded = m_loadedLibraries.getAll();
    std::set<NodeID> localInstances;
    for (const PayloadRef& library : loaded)
        localInstances.insert(library->identity().instanceID);
    // The state and address of each id's first entry, looked up once per instance.
    std::map<HostID, SyncDeviceInfo> deviceStates;
    for (const SyncDeviceInfo& device : m_syncServer->devices())
        deviceStates.emplace(device.id, device);
    std::map<HostID, std::string> connectedAddresses;
    for (const auto& [id, device] : deviceStates)
        if (device.state == SyncDeviceState::connected)
            connectedAddresses.emplace(id, device.address);
    for (const PayloadRef& library : loaded) {
        Library& nodes = library->library();
        auto own = nodes.rootNode().instance();
        // Instances of a library in another organize mode still get their online flag, but no sync
        // is requested for them.
        bool active = organizeModeOf(*library) == FolderStorageOrganizeMode::normal;
        for (Node<InstanceNodeData> instance : instancesOf(nodes)) {
            bool local = instance == own || localInstances.contains(nodes.getNodeID(instance.runtimeID()));
            // A device that restarted elsewhere may have missed or sent notices meanwhile.
            bool moved = false;
            if (!local) {
                auto device = deviceStates.find(instance.hostID());
                // Clearing the flag here is what makes the instance count as newly online, and be
                // synchronised, when its device connects again.
                if (device == deviceStates.end() || device->second.state != SyncDeviceState::connected) {
                    instance.runtimeFlags().online(false);
                    continue;
                }
                // Compares with the address seen by the previous call. A device that went from one
                // address to another between two calls without being seen offline has its flag
                // still set, and this is what triggers the sync. A device not connected at the
                // previous call is not in the map and does not count as moved.
                auto known = m_connectedAddresses.find(instance.hostID());
                moved = known != m_connectedAddresses.end() && known->second != device->second.address;
            }
            if (instance.runtimeFlags().online() && !moved)
                continue;
            instance.runtimeFlags().online(true);
            if (instance != own && active)
                requestSync({nodes.getNodeID(instance.runtimeID())});
        }
    }
    // Replaced only after the loop over all libraries, since each of them compares with the old
    // addresses.
    m_connectedAddresses = std::move(connectedAddresses);
}

void LocalLibraryRegistry::onDeviceListChanged()
{
    updateInstanceStates();
    notifyOutdatedPeers();
    // A device owed a notice that takes notices now (back, or at a new address) gets it at once.
    for (const SyncDeviceInfo& device : m_syncServer->devices()) {
        // A device with a retry pending is left alone, as that retry will send the notice itself.
        if (takesNotices(device) && m_owedNotices.owes(device.id) && !m_owedNotices.retryPending(device.id)) {
            const HostID id = device.id;
            startNotice([this, id] { sendOwedNotices(id); });
        }
    }
}

void LocalLibraryRegistry::addDeviceToSyncQueue(const DeviceInfo& device)
{
    std::vector<NodeID> queued;
    for (const PayloadRef& library : m_loadedLibraries.getAll()) {
        if (organizeModeOf(*library) == FolderStorageOrganizeMode::noAutoOrganize)
            continue;
        Library& nodes = library->library();
        auto own = nodes.rootNode().instance();
        for (Node<InstanceNodeData> instance : instancesOf(nodes)) {
            if (instance != own && instance.hostID() == device.hostID)
                queued.push_back(nodes.getNodeID(instance.runtimeID()));
        }
    }
    // One request for the instances of all libraries together; the list may be empty when the
    // device holds none.
    requestSync(queued);
}

// The instance given is the receiving library's own, and hostID is the device the revision comes
// from. The instances which that library lists on that device are queued, as the pull has to go to
// them.
void LocalLibraryRegistry::notifyNewRevision(
    const NodeID& libraryInstance, const RevisionID& revision, const HostID& hostID)
{
    for (const PayloadRef& library : m_loadedLibraries.getAll()) {
        if (library->identity().instanceID != libraryInstance ||
            organizeModeOf(*library) == FolderStorageOrganizeMode::noAutoOrganize)
            continue;
        Library& nodes = library->library();
        std::vector<NodeID> queued;
        for (Node<InstanceNodeData> instance : instancesOf(nodes)) {
            if (instance.hostID() == hostID)
                queued.push_back(nodes.getNodeID(instance.runtimeID()));
        }
        // Announced before the sync is requested, so that followUpAnnouncedRevision finds the
        // revision when the sync has run.
        for (const NodeID& instance : queued)
            m_announcedRevisions.announce(instance, revision);
        if (!queued.empty())
            requestSync(queued);
    }
}

void LocalLibraryRegistry::notifyHeadRevisionChange(const std::filesystem::path& libraryPath)
{
    PayloadRef library = loadedAt(libraryPath);
    if (!library)
        return;
    Library& nodes = library->library();
    RevisionID head = headOf(*library);
    std::vector<Node<InstanceNodeData>> instances = instancesOf(nodes);
    for (const SyncDeviceInfo& device : m_syncServer->devices()) {
        bool holdsInstance = std::any_of(instances.begin(), instances.end(),
                                         [&](Node<InstanceNodeData> i) { return i.hostID() == device.id; });
        if (!holdsInstance)
            continue;
        // The task gets its own copies of the device, the library reference and the head, because
        // it can outlast this call.
        if (takesNotices(device))
            startNotice([this, device, library, head] { notifyDevice(device, library, head); });
        else if (device.features.contains(DeviceFeature::sync))
            m_owedNotices.owe(device.id); // told once it is reachable again
    }
    NodeID ownInstance = library->identity().instanceID;
    HostID self = m_syncServer->selfDevice().id;
    for (const PayloadRef& other : m_loadedLibraries.getAll()) {
        if (other == library)
            continue;
        NodeID otherInstance = other->identity().instanceID;
        bool isCopy = std::any_of(instances.begin(), instances.end(), [&](Node<InstanceNodeData> i) {
            return nodes.getNodeID(i.runtimeID()) == otherInstance;
        });
        // Copies on this device get no network notice. The changed library is notified as if by
        // this device, which queues the instances it lists here, its own among them; syncPending
        // then lets the other libraries pull from it.
        if (isCopy)
            notifyNewRevision(ownInstance, head, self);
    }
}

// Sends the head to each instance of the library that the device holds, over one connection. If of
// three instances one accepts, one answers 403 and one times out, the notice counts as failed and
// a retry is considered; with the first two alone it counts as delivered.
void LocalLibraryRegistry::notifyDevice(SyncDeviceInfo device, PayloadRef library, RevisionID head)
{
    const std::string failure = "Failed to notify synchronized device '" + device.name + "' of new revision";
    std::vector<NodeID> held;
    std::shared_ptr<BramoAPI> api;
    try {
        if (device.id == m_syncServer->selfDevice().id)
            throw std::runtime_error("Attempt to notify network device with the same host ID as this machine!?");
        Library& nodes = library->library();
        for (Node<InstanceNodeData> instance : instancesOf(nodes)) {
            if (instance.hostID() == device.id)
                held.push_back(nodes.getNodeID(instance.runtimeID()));
        }
        api = m_syncServer->connectBramoAPI(device.id);
    } catch (const InterruptedException&) {
        // An interruption is neither delivery nor failure, so what the device is owed stays as it
        // was.
        return;
    } catch (const std::exception& e) {
        logger.failure(LogLevel::warn, failure, e);
        noticeFailed(device.id);
        return;
    }
    // Each instance apart: a refusal for one does not keep the notice from the others.
    bool delivered = true;
    for (const NodeID& instance : held) {
        try {
            api->libraries()[instance].revisions().notifyNewRevision(head);
        } catch (const InterruptedException&) {
            return;
        } catch (const std::exception& e) {
            if (refusedAsNotHeld(e)) {
                logNotHeld(device.name, instance);
                continue;
            }
            logger.failure(LogLevel::warn, failure, e);
            delivered = false;
        }
    }
    // Settled once after the loop, so that a later success does not cover an earlier failure.
    if (delivered)
        m_owedNotices.delivered(device.id);
    else
        noticeFailed(device.id);
}

void LocalLibraryRegistry::noticeFailed(const HostID& device)
{
    // No wait time means no retry is to be started here; a later change of the device list can
    // still lead to one.
    std::optional<Duration> wait = m_owedNotices.failed(device);
    if (!wait)
        return;
    startNotice([this, device, wait = *wait] {
        // The wait is spent inside the notice task, so the caller returns at once. The retry is
        // marked as begun before the send, because that send can itself end in noticeFailed and
        // ask for another.
        sleep(wait);
        m_owedNotices.retrying(device);
        sendOwedNotices(device);
    });
}

// Sends the heads as they are now, not those of the time the notice failed, so several missed
// revisions are made up by one notice per instance.
void LocalLibraryRegistry::sendOwedNotices(const HostID& id)
{
    std::optional<SyncDeviceInfo> device;
    for (const SyncDeviceInfo& listed : m_syncServer->devices())
        if (!device && listed.id == id)
            device = listed;
    // Not reachable now: the device list change that shows it again sends the notice.
    if (!device || !takesNotices(*device))
        return;
    bool holds = false;
    for (const PayloadRef& library : m_loadedLibraries.getAll()) {
        std::vector<Node<InstanceNodeData>> instances = instancesOf(library->library());
        if (std::none_of(instances.begin(), instances.end(),
                [&](Node<InstanceNodeData> instance) { return instance.hostID() == id; }))
            continue;
        holds = true;
        notifyDevice(*device, library, headOf(*library));
    }
    // No loaded library lists an instance on the device, so nothing is left to tell it and the
    // debt is dropped.
    if (!holds)
        m_owedNotices.delivered(id);
}

void LocalLibraryRegistry::notifyOutdatedPeers()
{
    // Called twice per device: first to avoid a task and a connection when nothing is outdated,
    // then again inside the task, so that the notices carry the heads of that moment.
    auto outdated = [this](const HostID& host) {
        std::vector<OutdatedInstance> found;
        for (const PayloadRef& library : m_loadedLibraries.getAll()) {
            Library& nodes = library->library();
            RevisionID head = headOf(*library);
            std::string name(nodes.rootNode().name().view());
            for (Node<InstanceNodeData> instance : instancesOf(nodes)) {
                // An instance is outdated when the revision recorded at its last sync differs from
                // the library's present head.
                if (instance.hostID() == host && instance.lastSyncRev() != head.bytes)
                    found.push_back({nodes.getNodeID(instance.runtimeID()), head, name});
            }
        }
        return found;
    };
    for (const SyncDeviceInfo& device : m_syncServer->devices()) {
        if (!takesNotices(device) || outdated(device.id).empty())
            continue;
        startNotice([this, device, outdated] {
            std::vector<OutdatedInstance> instances = outdated(device.id);
            std::shared_ptr<BramoAPI> api;
            try {
                api = m_syncServer->connectBramoAPI(device.id);
            } catch (const InterruptedException&) {
                return;
            } catch (const std::exception& e) {
                logger.error("Failed to connect to device '{}' after library list change: {}", device.name, e.what());
                noticeFailed(device.id);
                return;
            }
            for (const OutdatedInstance& instance : instances) {
                try {
                    api->libraries()[instance.instance].revisions().notifyNewRevision(instance.head);
                } catch (const InterruptedException&) {
                    return;
                } catch (const std::exception& e) {
                    if (refusedAsNotHeld(e)) {
                        logNotHeld(device.name, instance.instance);
                        continue;
                    }
                    logger.error("Failed to notify device '{}' of new revision in '{}' after library list change: {}",
                                 device.name, instance.libraryName, e.what());
                    noticeFailed(device.id);
                }
            }
        });
    }
}

void LocalLibraryRegistry::startNotice(std::function<void()> notice)
{
    // Finished tasks are dropped whenever a new one starts, which keeps the list from growing with
    // each notice.
    std::erase_if(m_noticeTasks, [](const Task& task) { return !task.running(); });
    m_noticeTasks.push_back(runTask(std::move(notice)));
}

std::string LocalLibraryRegistry::getDeviceNameFromIDString(const std::string& idString) const
{
    // An ID string that cannot be parsed or looked up gives an empty name instead of an exception.
    try {
        return m_syncServer->getDevice(keyHashFromString(idString)).name;
    } catch (const std::exception&) {
        return {};
    }
}

void LocalLibraryRegistry::syncPending(Activity::Context& context)
{
    context.title = registryText<"Synchronizing With Other Instances">();
    context.message = registryText<"Preparing for synchronization">();
    if (context.checkpoint().canceled)
        return;
    updateActiveStorageFlags();
    if (context.checkpoint().canceled)
        return;
    // Taken out only after both cancellation checks, so a run canceled before this point leaves
    // the requests for the next one. Requests that come in while this run works go into the
    // emptied set and are not lost.
    std::set<NodeID> pending = std::exchange(m_syncInstances, {});
    HostID self = m_syncServer->selfDevice().id;
    for (const NodeID& id : pending) {
        for (const PayloadRef& library : m_loadedLibraries.getAll()) {
            // The library is the side that pulls, so the one that is itself the instance is
            // skipped, as is one that is not in normal mode.
            if (library->identity().instanceID == id ||
                organizeModeOf(*library) != FolderStorageOrganizeMode::normal)
                continue;
            Library& nodes = library->library();
            Node<InstanceNodeData> remote = instanceWithID(nodes, id);
            if (!remote)
                continue;
            // If the instance is a library loaded here, that library must be in normal mode too,
            // since synchronizeWithInstance can also write back into it.
            if (PayloadRef holder = localLibrary(id)) {
                if (organizeModeOf(*holder) != FolderStorageOrganizeMode::normal)
                    continue;
            } else if (remote.hostID() == self) {
                continue;  // this device's folder of that instance is not loaded
            }
            logger.diagnostic("Performing pending synchronization with {} (into {})", id.toString(),
                              library->identity().instanceID.toString());
            synchronizeWithInstance(library, remote, context);
        }
        // Runs even when no library pulled from the instance, so an announced revision is still
        // checked and its sync can be tried again.
        followUpAnnouncedRevision(id);
    }
}

void LocalLibraryRegistry::followUpAnnouncedRevision(const NodeID& instance)
{
    if (!m_announcedRevisions.contains(instance))
        return;
    std::vector<PayloadRef> holders;
    for (const PayloadRef& library : m_loadedLibraries.getAll())
        if (library->identity().instanceID != instance && instanceWithID(library->library(), instance))
            holders.push_back(library);
    // Merged once every library holding the instance has the revision in its HEAD.
    const std::optional<Duration> wait = m_announcedRevisions.afterPull(instance, [&](const RevisionID& revision) {
        // A library without revision storage does not hold the revision back, and with no holders
        // at all the condition is true, so neither case causes endless repeats.
        return std::all_of(holders.begin(), holders.end(), [&](const PayloadRef& library) {
            const LibraryRevStorage* revisions = library->revStorage();
            return !revisions || mergedIntoHead(*revisions, revision);
        });
    });
    if (!wait)
        return;
    logger.diagnostic("Announced revision of {} not merged yet: synchronizing again in {} ms", instance.toString(),
        std::chrono::duration_cast<std::chrono::milliseconds>(*wait).count());
    // Inserted directly rather than through requestSync, which would schedule the run without this
    // wait.
    m_syncInstances.insert(instance);
    scheduleTask(LibraryTaskKind::sync, {}, *wait, *wait);
}

void LocalLibraryRegistry::synchronizeWithInstance(const PayloadRef& library, Node<InstanceNodeData> remote,
                                                   Activity::Context& context)
{
    Library& nodes = library->library();
    NodeID remoteID = nodes.getNodeID(remote.runtimeID());
    NodeID ownID = library->identity().instanceID;
    if (ownID == remoteID) {
        logger.error("Attempt to synchronize library instance {} with itself", remoteID.toString());
        return;
    }
    // Looks at the known local library records, not just the loaded ones, since an unloaded
    // library is loaded further down for the way back.
    bool isLocal = std::any_of(m_localLibraries.begin(), m_localLibraries.end(),
                               [&](const LibraryRecord& record) { return record.instanceID == remoteID; });
    BramoAPIAccessor accessor(*m_syncServer, remote.hostID());
    try {
        // Connects before any work is done, so that an unreachable device ends here with a
        // diagnostic line. An interruption is passed on instead, to stop the whole run and not
        // just this instance.
        accessor.get();
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        logger.diagnostic("Device for instance {} is not accessible. Skipping sync: {}", remoteID.toString(),
                          e.what());
        return;
    }
    logger.diagnostic("Performing manual synchronization with {} (into {})", remoteID.toString(), ownID.toString());
    // This library pulls first. The way back below then gives the other library a state in which
    // the changes of both are already merged.
    library->synchronizeWithInstance(remote, accessor, context);
    scheduleCleanUpRevisions(library->path());
    if (!isLocal)
        return;
    PayloadRef other;
    try {
        // If loading fails, the first direction stays done and only the way back is left out.
        other = loadLibrary(remoteID, false);
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to push changes", e);
        return;
    }
    logger.diagnostic("Performing manual backwards synchronization with {} (into {})", ownID.toString(),
                      other->identity().instanceID.toString());
    // The roles are swapped: the other library pulls from this one's own instance. Its files were
    // changed from outside its own work, so a scan and an organize run are scheduled for it
    // besides the clean-up.
    other->synchronizeWithInstance(nodes.rootNode().instance(), accessor, context);
    scheduleCleanUpRevisions(other->path());
    scheduleScan(other->path());
    scheduleOrganize(other->path());
}

} // namespace quillo::registry
