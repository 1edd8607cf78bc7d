/*
 * Lets tests drive a real LocalLibraryRegistry in memory and watch what it does. Fixture gives the
 * registry a loader that builds a FakePayload for a folder, a FakeSyncServer for its peers and a
 * RecordingUI for its questions. Payloads append to one journal in the fixture and peer APIs to
 * one notice list in the server, so the order of entries holds across libraries and devices. Both
 * lists are held by reference, so their owners must outlive the payloads and APIs that write to
 * them. Behaviour is steered by public fields, which are read when a call runs, so a test can
 * change them between calls.
 */
#pragma once
// A registry over fake payloads (each a small in-memory catalog whose load
// takes a second) and a fake peer server whose devices answer through a
// peer API that records the notices it receives.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/drives/DriveList.h"
#include "base/net/Http.h"
#include "base/storage/Storage.h"
#include "base/storage/StorageHandler.h"
#include "cache/imagecache/ImageCache.h"
#include "core/runtime/Task.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/InstanceSynchronizer.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarybase/peer/RefusingPeerAPIs.h"

namespace quillo::registry::fakes {

using namespace std::chrono_literals;

// Fills the whole id with one byte, so devices are told apart by a small number. Number 7 is this
// device throughout these fakes.
inline HostID host(std::uint8_t fill)
{
    HostID id{};
    id.fill(fill);
    return id;
}

inline DeviceIdentity deviceOf(std::uint8_t fill)
{
    DeviceIdentity identity;
    identity.id = host(fill);
    identity.name = "device " + std::to_string(fill);
    return identity;
}

// Synchronises through the real synchroniser with the hooks it is given.
class FakePayload final : public LibraryPayload {
public:
    // The library's own instance is registered for device 7 and set on the root at once, because
    // identity() and otherInstances() both read it from there. The root gets a new id with each
    // payload, so loading a folder again keeps the instance id but not the library id.
    FakePayload(std::filesystem::path path, std::vector<std::string>& journal, const NodeID& ownInstance,
                InstanceSyncHooks syncHooks = InstanceSyncHooks::unavailable())
        : m_path(std::move(path)), m_journal(journal), m_nodes(std::make_unique<Library>()),
          m_synchronizer(std::move(syncHooks))
    {
        m_nodes->initializeRootNode(RootNodeData{}, NodeID::generate());
        m_nodes->rootNode().name(Text(m_path.filename().string()));
        auto own = addNewInstance(*m_nodes, deviceOf(7), ownInstance);
        m_nodes->rootNode().instance(own);
    }

    // Adds an instance of another device (or of this one) and answers its id.
    NodeID addInstance(const HostID& device, const NodeID& id = NodeID::generate())
    {
        DeviceIdentity identity;
        identity.id = device;
        addNewInstance(*m_nodes, identity, id);
        return id;
    }
    Node<InstanceNodeData> instance(const NodeID& id) { return m_nodes->getNode<InstanceNodeData>(id); }

    const std::filesystem::path& path() const override { return m_path; }
    PayloadState state() const override { return currentState; }
    PayloadSignals& signals() override { return m_signals; }
    // Read from the nodes at each call rather than stored, except for the name, which is the last
    // part of the folder path.
    LibraryIdentity identity() const override
    {
        auto root = m_nodes->rootNode();
        return {m_path.filename().string(), m_nodes->getNodeID(root.runtimeID()),
                m_nodes->getNodeID(root.instance().runtimeID())};
    }
    // Changes no node: it keeps what it was given for the test to look at and returns the answer
    // set in dropKnown.
    bool correctInstance(const std::optional<KnownInstancePlace>& known, const DeviceIdentity&, LocalLibraryUI&) override
    {
        correctedWith = known;
        return dropKnown;
    }
    bool isActive() const override { return active; }
    void setActive(bool on) override { active = on; }
    // Walks the root's instances and leaves out the library's own, so a library that no other
    // device holds gives an empty list.
    std::vector<NodeID> otherInstances() const override
    {
        std::vector<NodeID> ids;
        auto root = m_nodes->rootNode();
        root.instances().get().forEach([&](Node<InstanceNodeData> i) {
            if (i != root.instance())
                ids.push_back(m_nodes->getNodeID(i.runtimeID()));
        });
        return ids;
    }
    void initializeFileRelations() override { note("relations initialised"); }
    Library& library() override { return *m_nodes; }
    BramoLibraryStorageFolder* storage() override { return nullptr; }
    FolderLibraryRevStorage* revStorage() override { return revisions.get(); }
    ImageCache* imageCache() override { return cache.get(); }
    void refreshKeywords() override { note("keywords"); }
    void updateFileRelations() override { note("file relations"); }
    // Cancellation is looked at before each step of 100 ms, so it takes effect up to one step
    // late. A scan time of 250 ms takes three steps, 300 ms in all. With the default of zero the
    // loop is skipped, and the scan is noted without looking at cancellation.
    void performScan(Activity::Context& context) override
    {
        for (Duration spent{}; spent < scanTime; spent += 100ms) {
            if (context.checkpoint().canceled) {
                note("scan cancelled");
                return;
            }
            sleepUninterruptible(100ms);
        }
        note("scan");
    }
    // The state changes before the signal goes out, so a listener that asks state() already gets
    // failed. The journal entry comes first in either case.
    void performOrganization(Activity::Context&) override
    {
        note("organize");
        if (failWhileOrganizing) {
            currentState = PayloadState::failed;
            m_signals.libraryFailed.emit(PayloadState::open, "folder gone");
        }
    }
    void updateExportCollections(Activity::Context&, std::vector<ExportCollectionError>&) override { note("export"); }
    // The call is noted even when no revision history was given, so tests can count revisions
    // without storing them.
    void createRevision() override
    {
        note("revision");
        if (revisions)
            revisions->storeNewHeadRevision(*m_nodes);
    }
    void cleanUpRevisions(Activity::Context&) override { note("clean up"); }
    // Leaves no journal entry of its own. What happens depends on the hooks the constructor was
    // given, so a test that wants to follow a synchronisation has to record in those.
    void synchronizeWithInstance(Node<InstanceNodeData> instance, BramoAPIAccessor& accessor,
                                 Activity::Context& context) override
    {
        m_synchronizer.synchronize({*m_nodes}, instance, accessor, context);
    }
    // The state turns to closed only after the second has passed, so between the two journal
    // entries state() still gives the old value. A payload that is already closed returns at once
    // and adds no entry.
    void shutdown() override
    {
        if (currentState == PayloadState::closed)
            return;
        note("shutdown begins");
        sleepUninterruptible(1s);
        currentState = PayloadState::closed;
        note("shutdown ends");
    }
    // Closes without the two shutdown entries and, by default, without waiting. A shutdown() that
    // follows finds the payload closed and notes nothing, so the journal tells the two ways of
    // ending apart.
    void discardAll() override
    {
        note("discard");
        if (discardDelay > Duration::zero())
            sleepUninterruptible(discardDelay);
        currentState = PayloadState::closed;
    }

    PayloadState currentState = PayloadState::open;
    bool active = false;
    bool failWhileOrganizing = false;
    Duration scanTime = Duration::zero();  // a scan checks for cancellation every 100 ms
    Duration discardDelay = Duration::zero();
    // A revision history when a test gives one.
    std::unique_ptr<FolderLibraryRevStorage> revisions;
    // An image cache when a test gives one; the test shuts it down.
    std::unique_ptr<ImageCache> cache;
    // What the latest correctInstance() call received. It is empty both before the first call and
    // after a call without a known place.
    std::optional<KnownInstancePlace> correctedWith;
    bool dropKnown = false;

private:
    // Puts the folder's name in front, so a scan of /libs/A is journalled as "A: scan".
    // Fixture::count() compares whole entries, so tests depend on this exact form.
    void note(const std::string& what) { m_journal.push_back(m_path.filename().string() + ": " + what); }

    std::filesystem::path m_path;
    // The journal belongs to the creator of the payload, which in Fixture is the fixture itself,
    // and must outlive the payload.
    std::vector<std::string>& m_journal;
    std::unique_ptr<Library> m_nodes;
    InstanceSynchronizer m_synchronizer;
    PayloadSignals m_signals;
};

// Prepares a library at /libs/A that another device (9) also holds, with a
// locally stored event "Trip" whose one file "a.jpg" (checksum filled with 3)
// is missing.
inline void addLocalEventWithMissingFile(FakePayload& payload)
{
    payload.addInstance(host(9));
    Library& library = payload.library();
    library.rootNode().loadURL(urlNode(std::filesystem::path("/libs/A")));
    EventNodeData eventData;
    eventData.localPath = NodePath(Text("Trip"));
    auto event = library.create(std::move(eventData));
    // The flag is set on the node once it exists, since it is part of the runtime flags and not of
    // the event data passed to create().
    event.runtimeFlags().storeLocally(true);
    library.rootNode().events().add(event);
    FileNodeData data;
    data.path = NodePath(Text("a.jpg"));
    data.checksum.fill(3);
    auto file = library.create(std::move(data));
    // Nothing is written to disk here. The flag alone makes the file count as missing from a
    // library that should hold it.
    file.localFlags().missing(true);
    event.files().add(file);
}

// Must name the same device as the own instance that FakePayload registers, or a loaded library
// would seem to belong to another device.
class FixedSelf final : public SelfDeviceSource {
public:
    DeviceIdentity selfDevice() const override { return deviceOf(7); }
};

// Records every notice a device receives, as "<device> <instance id>".
class RecordingPeerAPI final : public test::RefusingBramoAPI {
public:
    // The inner API receives a reference to this object while it is still being built. That works
    // because it only stores the reference and reads the fields below later, when a notice
    // arrives.
    RecordingPeerAPI(std::uint8_t device, std::vector<std::string>& notices) : m_revisions(*this, device, notices) {}
    BramoLibraries libraries() override { return BramoLibraries(m_libraries); }

    bool fail = false;
    Duration delay = Duration::zero();  // how long the device takes to answer
    std::set<NodeID> notHeld;           // refused as the peer API refuses a non-member: 403

private:
    class Revisions final : public test::RefusingRevisionAPI {
    public:
        Revisions(RecordingPeerAPI& device, std::uint8_t id, std::vector<std::string>& notices)
            : m_device(device), m_id(id), m_notices(notices)
        {
        }
        // The delay comes first, so a device that refuses takes as long to answer as one that
        // accepts. A general failure wins over the 403 for an instance that is not held. A notice
        // that is refused either way is not recorded, so the list holds accepted ones, for example
        // "9 " followed by the instance id.
        void notifyNewRevision(const NodeID& libraryInstance, const RevisionID&, const BramoAPIAuthInfo&) override
        {
            if (m_device.delay > Duration::zero())
                sleep(m_device.delay);
            if (m_device.fail)
                throw std::runtime_error("peer refused");
            if (m_device.notHeld.contains(libraryInstance))
                throw HttpStatusError(403, "Not allowed to access this resource.");
            m_notices.push_back(std::to_string(m_id) + " " + libraryInstance.toString());
        }

    private:
        RecordingPeerAPI& m_device;
        std::uint8_t m_id;
        std::vector<std::string>& m_notices;
    };
    class Libraries final : public test::RefusingLibraryAPI {
    public:
        explicit Libraries(Revisions& revisions) : m_revisions(revisions) {}
        // The same revision API answers for whatever library is asked for, so the id passed here
        // leaves no trace. The id in a recorded notice is the one given to the notice itself.
        BramoRevisionAPI& revisions(const NodeID&) override { return m_revisions; }

    private:
        Revisions& m_revisions;
    };

    // Declared before the libraries because they are built with a reference to it.
    Revisions m_revisions;
    Libraries m_libraries{m_revisions};
};

// The offline server with a device list that tests fill.
class FakeSyncServer final : public SyncServerLink {
public:
    // The offline server inside supplies the signals, this device's own entry and the answer for
    // devices that are not in the list.
    explicit FakeSyncServer(const SelfDeviceSource* self) : m_offline(self) {}

    // Adds the list entry together with the API that connectBramoAPI() hands out. No signal is
    // sent, so a test that wants listeners to react has to emit the change itself. Adding the same
    // number twice leaves two list entries, of which getDevice() finds the first, while the API is
    // replaced by the new one.
    void addDevice(std::uint8_t fill, SyncDeviceState state, DeviceFeatures features = {DeviceFeature::sync})
    {
        SyncDeviceInfo device;
        device.id = host(fill);
        device.state = state;
        device.name = "device " + std::to_string(fill);
        device.features = features;
        list.push_back(device);
        apis[device.id] = std::make_shared<RecordingPeerAPI>(fill, notices);
    }

    std::vector<SyncDeviceInfo> devices() const override { return list; }
    Signal<>& deviceListChangeSignal() override { return m_offline.deviceListChangeSignal(); }
    Signal<const DeviceInfo&>& deviceAddSignal() override { return m_offline.deviceAddSignal(); }
    SyncDeviceInfo selfDevice() const override { return m_offline.selfDevice(); }
    // Looks through the test's list first and leaves an id it does not find to the offline server.
    SyncDeviceInfo getDevice(const HostID& id) const override
    {
        for (const SyncDeviceInfo& device : list) {
            if (device.id == id)
                return device;
        }
        return m_offline.getDevice(id);
    }
    // The state of the device is not looked at, so one listed as offline can be connected to as
    // well.
    std::shared_ptr<BramoAPI> connectBramoAPI(const HostID& id) override
    {
        getDevice(id);
        // Counted before the yields, so a test can already see a connection that is still being
        // made.
        ++connections;
        // A connection that takes a while lets other tasks run meanwhile.
        for (int turn = 0; turn < connectTurns; ++turn)
            yield();
        // Throws std::out_of_range if no API was added for the id.
        return apis.at(id);
    }
    void setDeviceErrorLog(const HostID& id, const std::vector<std::string>& entries) override
    {
        errorLogs[id] = entries;
    }
    // Plays the whole exchange within the call: the question is asked at once, and either the
    // clone or the error callback has run by the time it returns. The inviter carries just the
    // peer's id, and the new instance gets a fresh id that the test can learn only through the
    // clone callback.
    void notifyInviteToLibrary(const NodeID& source, const std::string& name, const HostID& peer, ShowInvitation show,
                               CloneAfterInvite clone, ShowInvitationError error) override
    {
        PairedDevice inviter;
        inviter.id = peer;
        if (show(source, name, inviter))
            clone(inviter, source, NodeID::generate(), name);
        else
            error(false, "dismissed");
    }
    NodeID notifyInvitationAccepted(const NodeID& source, const HostID& peer, const KeyHash& key) override
    {
        return m_offline.notifyInvitationAccepted(source, peer, key);
    }
    void notifyInvitationDismissed(const NodeID&, const HostID&) override { ++dismissals; }
    void shutdown() override {}

    std::vector<SyncDeviceInfo> list;
    std::map<HostID, std::shared_ptr<RecordingPeerAPI>> apis;
    // One list for all the devices, so it also shows the order in which they were told. An API
    // holds a reference to it, and keeping the API's shared pointer does not keep this list alive.
    std::vector<std::string> notices;
    // Holds the latest entries for a device. A new call replaces the earlier ones and does not add
    // to them.
    std::map<HostID, std::vector<std::string>> errorLogs;
    int connections = 0;
    // How many times a connection lets other tasks run before it is ready. With zero it completes
    // without giving way.
    int connectTurns = 0;
    int dismissals = 0;

private:
    OfflineSyncServer m_offline;
};

// Answers the library questions as told and records what it was asked.
class RecordingUI final : public ServerLibraryUI {
public:
    bool showInvitation(const NodeID&, const std::string& name, const PairedDevice&) override
    {
        asked.push_back("invitation " + name);
        return acceptInvitation;
    }
    void showInvitationError(bool, const std::string& message) override { asked.push_back("error " + message); }
    void cloneLibraryAfterInvite(const PairedDevice&, const NodeID&, const NodeID&, const std::string& name) override
    {
        asked.push_back("clone " + name);
    }
    // This question and the one about reauthorisation are answered from the fields below and leave
    // no entry in the list of what was asked.
    NodeID showCloneRequest(const PairedDevice&) override { return cloneAnswer; }
    bool showReauthorizationRequest(Library&, const PairedDevice&) override { return reauthorize; }

    std::vector<std::string> asked;
    bool acceptInvitation = false;
    NodeID cloneAnswer;
    bool reauthorize = false;
};

// Keeps the registry together with what its loader captures and fills. The order of the members is
// part of the design: the server is built from a pointer to self, and the registry comes last, so
// that it is made after the things it uses and destroyed before them.
struct Fixture {
    explicit Fixture(DeviceType type = DeviceType::server)
        : server(std::make_shared<FakeSyncServer>(&self)),
          registry(server, &self, ui, type,
                   [this](const std::filesystem::path& folder, const SelfDeviceSource* device) -> PayloadRef {
                       // Counted before the wait and before a failure, so the number covers
                       // attempts and not just payloads that came about.
                       ++loads;
                       // A loader call without a device leaves the all-zero id here, which
                       // replaces the one from an earlier load.
                       loadedFor = device ? device->selfDevice().id : HostID{};
                       // Other tasks can run during this second, which gives tests room to make a
                       // second request while a load is under way.
                       sleep(1s);
                       // Checked after the wait, so a test can still set the flag while the load
                       // is running. It is cleared before the throw, so the next attempt succeeds.
                       if (failNextLoad) {
                           failNextLoad = false;
                           throw std::runtime_error("catalog unreadable");
                       }
                       // A folder loaded again keeps its instance.
                       NodeID own = nextInstance ? *std::exchange(nextInstance, std::nullopt)
                                    : payloads.contains(folder.string())
                                        ? payloads[folder.string()]->identity().instanceID
                                        : NodeID::generate();
                       // The hooks are copied into the payload. Changing them in the fixture later
                       // affects payloads loaded from then on and leaves existing ones as they
                       // were.
                       auto payload = std::make_shared<FakePayload>(folder, journal, own, syncHooks);
                       payload->dropKnown = dropKnown;
                       if (prepare)
                           prepare(*payload);
                       // Replaces the entry of an earlier load, so the map gives the newest
                       // payload of a folder. This happens after the preparation, which therefore
                       // cannot find the new payload in the map.
                       payloads[folder.string()] = payload;
                       return payload;
                   })
    {
    }

    // Records name folders by URL, which reads the drive list.
    ~Fixture() { shutdownDriveWatcher(); }

    // Compares whole entries: counting "A: scan" does not include "A: scan cancelled".
    int count(const std::string& entry) const
    {
        return static_cast<int>(std::count(journal.begin(), journal.end(), entry));
    }

    int pending(LibraryTaskKind kind)
    {
        int n = 0;
        for (const LibraryTask& task : registry.tasks().pendingTasks())
            n += task.kind == kind;
        return n;
    }

    FixedSelf self;
    RecordingUI ui;
    std::shared_ptr<FakeSyncServer> server;
    std::vector<std::string> journal;
    // Keyed by the folder as the loader received it, so another spelling of the same path is a
    // different entry.
    std::map<std::string, std::shared_ptr<FakePayload>> payloads;
    int loads = 0;
    HostID loadedFor{};
    bool failNextLoad = false;
    // Used up by one load, and it goes before the instance the folder had earlier. Without either,
    // the payload gets a new id.
    std::optional<NodeID> nextInstance;
    bool dropKnown = false;
    // How the payloads loaded from now on synchronise.
    InstanceSyncHooks syncHooks = InstanceSyncHooks::unavailable();
    // Runs on each new payload before the registry sees it.
    std::function<void(FakePayload&)> prepare;
    // Last on purpose: the loader it was given reaches into the members above, so they have to
    // exist for as long as the registry does.
    LocalLibraryRegistry registry;
};

// A "quillo-file" handler that serves the files it was given, by URL, from
// other storage; every other operation is refused.
class FakeQuilloFileHandler final : public StorageHandler {
public:
    // Registered once for the process; every call starts with no files.
    static FakeQuilloFileHandler& fresh()
    {
        // The static is set by running the lambda once. The local shared pointer ends with the
        // lambda, so the plain pointer stays valid because the registration keeps the handler.
        static FakeQuilloFileHandler* instance = [] {
            auto made = std::make_shared<FakeQuilloFileHandler>();
            addStorageHandler(made);
            return made.get();
        }();
        // The handler outlives the test that used it. Hooks often capture a test's local
        // variables, so leaving them in place would let the next test call into objects that are
        // gone.
        instance->sources.clear();
        instance->onRead = nullptr;
        instance->onFirstChunk = nullptr;
        return *instance;
    }

    std::string urlSchema() const override { return std::string(quilloFileScheme); }
    bool canWrite() const override { return false; }
    // Gives the size and times of the real file but keeps the URL that was asked for, so that
    // reading through the node comes back to this handler. A URL that is not in the map and one
    // whose real file does not exist both give an empty node.
    StorageNode lookupNode(const URL& url) const override
    {
        auto found = sources.find(url.toString());
        if (found == sources.end())
            return StorageNode();
        StorageNode source = lookupFileNode(found->second);
        return source ? StorageNode(this, source.info(), url) : StorageNode();
    }
    // The refusing function never returns, so this override and the others like it need no return
    // value.
    StorageNode createDirectory(const URL&) const override { refuse(); }
    StorageNode createFile(const URL&) const override { refuse(); }
    FileStream openFile(const URL&, FileMode, IOPriority) const override { refuse(); }
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override
    {
        auto found = sources.find(url.toString());
        if (found == sources.end())
            refuse();
        // Runs before the real file is looked up, so a hook can still change or remove what is
        // about to be read.
        if (onRead)
            onRead();
        FileStream stream = lookupFileNode(found->second).readStream(offset, length, priority);
        if (!onFirstChunk)
            return stream;
        // The stream gets its own copy of the hook. Two streams opened while the hook is set
        // therefore run it once each.
        return FileStream(CountedRef<HookedStream>::create(std::move(stream), onFirstChunk));
    }
    std::string readBinary(const URL&, IOPriority) const override { refuse(); }
    void writeBinary(const URL&, std::string_view, IOPriority) const override { refuse(); }
    void rename(const URL&, const URL&) const override { refuse(); }
    // Answers that nothing was removed instead of throwing, so a caller that tries to clean up can
    // carry on.
    bool remove(const URL&) const override { return false; }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { refuse(); }

    // Looked up by the exact text of the URL. A variant of it, such as one that asks for the cache
    // alone, is not found.
    std::map<std::string, URL> sources;
    // Runs as a served file begins to be read.
    std::function<void()> onRead;
    // Runs as the first bytes of a served file are read, once the reader holds its stream.
    std::function<void()> onFirstChunk;

private:
    // Passes reads on to the served stream; the first one runs the hook first.
    class HookedStream final : public RandomAccessStream {
    public:
        HookedStream(FileStream stream, std::function<void()> hook) : m_stream(std::move(stream)), m_hook(std::move(hook))
        {
        }
        bool isOpen() const override { return m_stream.isOpen(); }
        bool readable() const override { return m_stream.readable(); }
        bool writable() const override { return false; }
        std::size_t read(std::span<std::byte> buffer) override
        {
            // The hook is taken out before it runs, so later reads, and a read made by the hook
            // itself, go straight to the file. It runs before any bytes are fetched.
            if (auto hook = std::exchange(m_hook, nullptr))
                hook();
            return m_stream.read(buffer);
        }
        void write(std::span<const std::byte>) override { refuse(); }
        void seek(std::uint64_t offset) override { m_stream.seek(offset); }
        std::uint64_t tell() const override { return m_stream.tell(); }
        std::uint64_t size() const override { return m_stream.size(); }
        void truncate(std::uint64_t) override { refuse(); }
        void flush() override {}
        void finalize() override {}
        void close() override { m_stream.close(); }

    private:
        FileStream m_stream;
        std::function<void()> m_hook;
    };

    [[noreturn]] static void refuse() { throw std::runtime_error("not served by the test handler"); }
};

// A call that throws nothing gives an empty text, so comparing with an expected message also
// checks that there was an exception. Something thrown that is not a std::exception passes through
// to the test.
inline std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

} // namespace quillo::registry::fakes
