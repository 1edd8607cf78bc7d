#pragma once
// Two instances of one library in real folders, and a peer API that serves
// one instance's revision store in-process, as the source device would.
// The source's replies can be altered to play a faulty or hostile peer.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/net/Http.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/ContainerFileMarker.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/sync/SyncRunTypes.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarybase/peer/RefusingPeerAPIs.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/librarystorage/sync/TransferSupport.h"
#include "tests/support/TempDir.h"

namespace quillo::sync::world {

inline DeviceIdentity deviceNumber(std::uint8_t fill)
{
    DeviceIdentity identity;
    identity.id.fill(fill);
    identity.name = "device " + std::to_string(fill);
    return identity;
}

// One instance of the library: folder storage, revision store, own instance.
struct LibraryInstance {
    LibraryInstance(const std::filesystem::path& folder, std::unique_ptr<Library> nodes)
        : storage(std::make_unique<BramoLibraryStorageFolder>(urlNode(folder)))
    {
        storage->assignLibrary(std::move(nodes));
        revisions = openRevStorage(folder / ".revs");
    }
    ~LibraryInstance() { storage->dispose(true); }

    Library& library() { return storage->library(); }
    NodeID instanceID() { return library().getNodeID(library().rootNode().instance().runtimeID()); }
    NodeID libraryID() { return library().getNodeID(library().rootNode().runtimeID()); }
    // The library's state as a new HEAD; its id (all zero when nothing changed).
    RevisionID commit() { return revisions->storeNewHeadRevision(library()).info.hash; }
    Node<FileNodeData> fileWithPath(std::string_view path)
    {
        for (const auto file : allFiles(library())) {
            if (file.path().view() == path)
                return file;
        }
        return {};
    }
    Node<EventNodeData> event() { return test::onlyEvent(library()); }
    Node<InstanceNodeData> instanceNode(const NodeID& id) { return library().getNode<InstanceNodeData>(id); }

    std::unique_ptr<BramoLibraryStorageFolder> storage;
    std::unique_ptr<FolderLibraryRevStorage> revisions;
};

// The source's side of the peer API over one instance. Counts the requests.
class SourcePeer final : public test::RefusingBramoAPI {
public:
    explicit SourcePeer(LibraryInstance& source) : m_source(source) {}

    BramoLibraries libraries() override { return BramoLibraries(m_libraries); }

    registry::PeerAPIGetter getter()
    {
        return [this] {
            ++connections;
            return std::shared_ptr<BramoAPI>(std::shared_ptr<BramoAPI>{}, this);
        };
    }

    int requests = 0;
    int connections = 0;
    // Changes a diff or a full revision before it is sent.
    std::function<void(RevisionDiff&)> alterDiff;
    std::function<void(LibraryRevision&)> alterRevision;
    // Revisions the source offers besides its store's, and infos it answers instead.
    std::map<RevisionID, LibraryRevision> extraRevisions;
    std::map<RevisionID, RevisionInfo> alteredInfos;
    std::optional<RevisionInfo> headOverride;
    std::vector<std::string> calls;
    // A failure for the name probe; none answers the name.
    std::optional<HttpStatusError> nameFailure;
    std::vector<std::pair<NodeID, NodeID>> reauthorizations;
    // Answers of getFileInformation by the hash's first byte; others fail with 404.
    std::map<std::uint8_t, FileInformation> fileInformation;
    // Each getFileInformation: the hash's first byte and the thumbnail resolution asked for.
    std::vector<std::pair<std::uint8_t, std::int32_t>> fileInformationAsked;
    // Content getFileData serves by checksum; others fail with 404.
    std::map<PeerBytes, std::string> fileData;

    // Serves the content under its checksum, as accessible information and data.
    void serve(Node<FileNodeData> file, const std::string& content)
    {
        const StrongChecksum checksum = test::checksumOf(content);
        file.checksum(checksum);
        FileInformation info;
        info.accessible = true;
        info.fileSize = content.size();
        fileInformation[checksum[0]] = info;
        fileData[PeerBytes(checksum.begin(), checksum.end())] = content;
    }

private:
    class Revisions final : public test::RefusingRevisionAPI {
    public:
        explicit Revisions(SourcePeer& peer) : m_peer(peer) {}
        LibraryRevision get(const NodeID&, const RevisionID& revision) override
        {
            m_peer.note("get");
            LibraryRevision full = m_peer.extraRevisions.contains(revision)
                ? m_peer.extraRevisions.at(revision)
                : m_peer.m_source.revisions->loadFullRevision(revision);
            if (m_peer.alterRevision)
                m_peer.alterRevision(full);
            return full;
        }
        std::vector<RevisionID> getAll(const NodeID&) override
        {
            m_peer.note("getAll");
            std::vector<RevisionID> ids;
            for (const RevisionInfo& info : m_peer.m_source.revisions->getRevisions())
                ids.push_back(info.hash);
            for (const auto& [id, revision] : m_peer.extraRevisions)
                ids.push_back(id);
            for (const auto& [id, info] : m_peer.alteredInfos)
                ids.push_back(id);
            return ids;
        }
        RevisionInfo getHead(const NodeID&) override
        {
            m_peer.note("getHead");
            if (m_peer.headOverride)
                return *m_peer.headOverride;
            const RevisionID head = m_peer.m_source.revisions->head();
            return head.isZero() ? RevisionInfo{} : *m_peer.m_source.revisions->getRevision(head);
        }
        RevisionInfo getInfo(const NodeID&, const RevisionID& revision) override
        {
            m_peer.note("getInfo");
            if (m_peer.alteredInfos.contains(revision))
                return m_peer.alteredInfos.at(revision);
            if (m_peer.extraRevisions.contains(revision))
                return m_peer.extraRevisions.at(revision).info;
            return m_peer.m_source.revisions->getRevision(revision).value();
        }
        RevisionDiff diffWithBase(const NodeID&, const RevisionID& revision, const RevisionID& base) override
        {
            m_peer.note("diffWithBase");
            RevisionDiff diff = m_peer.extraRevisions.contains(revision)
                ? diffRevisions(m_peer.m_source.revisions->loadFullRevision(base), m_peer.extraRevisions.at(revision))
                : m_peer.m_source.revisions->diffRevisions(base, revision);
            if (m_peer.alterDiff)
                m_peer.alterDiff(diff);
            return diff;
        }

    private:
        SourcePeer& m_peer;
    };

    class Libraries final : public test::RefusingLibraryAPI {
    public:
        explicit Libraries(SourcePeer& peer) : m_peer(peer), m_revisions(peer) {}
        NodeID id(const NodeID&) override
        {
            m_peer.note("id");
            return m_peer.m_source.libraryID();
        }
        std::string getName(const NodeID&) override
        {
            m_peer.note("getName");
            if (m_peer.nameFailure)
                throw *m_peer.nameFailure;
            return std::string(m_peer.m_source.library().rootNode().name().view());
        }
        FileInformation getFileInformation(
            const NodeID&, const PeerBytes& hash, std::int32_t resolution, FileAccessMode, bool) override
        {
            m_peer.note("getFileInformation");
            m_peer.fileInformationAsked.emplace_back(hash.at(0), resolution);
            const auto found = m_peer.fileInformation.find(hash.at(0));
            if (found == m_peer.fileInformation.end())
                throw HttpStatusError(404, "No such file");
            return found->second;
        }
        PeerInputStream getFileData(const NodeID&, const PeerBytes& hash, FileAccessMode) override
        {
            m_peer.note("getFileData");
            const auto found = m_peer.fileData.find(hash);
            if (found == m_peer.fileData.end())
                throw HttpStatusError(404, "No such file");
            return test::contentStream(found->second);
        }
        BramoRevisionAPI& revisions(const NodeID&) override { return m_revisions; }
        void requestReauthorization(
            const NodeID& instance, const NodeID& unauthorized, const BramoAPIAuthInfo&) override
        {
            m_peer.note("requestReauthorization");
            m_peer.reauthorizations.emplace_back(instance, unauthorized);
        }

    private:
        SourcePeer& m_peer;
        Revisions m_revisions;
    };

    void note(const std::string& call)
    {
        ++requests;
        calls.push_back(call);
    }

    LibraryInstance& m_source;
    Libraries m_libraries{*this};
};

// The source: the sample library with its own instance (device 1) and one
// for the target's device (2).
inline std::unique_ptr<Library> sourceLibrary(
    const std::filesystem::path& folder, const NodeID& sourceInstance, const NodeID& targetInstance)
{
    auto library = test::sampleLibrary(folder);
    const auto own = addNewInstance(*library, deviceNumber(1), sourceInstance);
    library->rootNode().instance(own);
    addNewInstance(*library, deviceNumber(2), targetInstance);
    return library;
}

// An empty instance of a library: its root and its own instance only.
inline std::unique_ptr<Library> emptyInstanceOf(const NodeID& libraryID, const NodeID& instanceID)
{
    auto library = std::make_unique<Library>();
    library->initializeRootNode(RootNodeData{}, libraryID);
    const auto root = library->rootNode();
    const auto instance = library->create(InstanceNodeData{}, instanceID);
    root.instance(instance);
    root.instances().add(instance);
    return library;
}

// A source with one revision and a target that holds none yet.
struct SyncPair {
    explicit SyncPair(const std::filesystem::path& base)
        : sourceID(NodeID::generate()),
          targetID(NodeID::generate()),
          source(base / "A", sourceLibrary(base / "A", sourceID, targetID)),
          peer(source),
          target(base / "B", emptyInstanceOf(source.libraryID(), targetID))
    {
        firstHead = source.commit();
    }

    NodeID sourceID;
    NodeID targetID;
    LibraryInstance source;
    SourcePeer peer;
    LibraryInstance target;
    RevisionID firstHead;
};

inline const SyncProgressCallback goOn = [](const SyncProgress&) { return true; };

// One pull of the target from the source; the source HEAD taken in.
inline RevisionID pull(SyncPair& pair, const SyncProgressCallback& progress = goOn)
{
    return synchronizeFrom(
        *pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, false, progress, {}, {});
}

inline void reload(LibraryInstance& instance, const std::filesystem::path& folder)
{
    instance.storage->dispose(false);
    instance.storage = std::make_unique<BramoLibraryStorageFolder>(urlNode(folder));
    instance.storage->load();
}

// What a file's bytes are on the target's disk.
inline std::string bytesOf(Node<FileNodeData> file) { return "bytes of " + std::string(file.path().view()); }

// The target after a first pull, its own instance with the limit `mode`,
// and every file's bytes on its disk with the file's checksum: the folders'
// places are this device's own, made as the organizer makes them for the
// containers it made or stores, and the files are taken in as the change
// regulator takes in files found on disk.
inline void takeFirstPullWithFiles(SyncPair& pair, SyncLimitMode mode)
{
    for (const auto file : allFiles(pair.source.library()))
        file.checksum(test::checksumOf(bytesOf(file)));
    pair.source.commit();
    pull(pair);
    pair.target.library().rootNode().instance().syncLimitMode(mode);
    const auto event = pair.target.event();
    event.localPath(NodePath(Text("2020/07-01%20Trip")));
    event.localFlags().missing(false);
    const auto folder = members<ShoeBoxFolderNodeData>(pair.target.library().rootNode().shoeBox().folders())[0];
    folder.localPath(NodePath(Text("2020/Individual%20Photos")));
    folder.localFlags().missing(false);
    updateLocalStorageFlags(*pair.target.storage);
    const ContainerFileMarker marker(pair.target.library());
    for (const auto file : allFiles(pair.target.library())) {
        const std::filesystem::path path = file.url().toNativePath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << bytesOf(file);
        file.localFlags().missing(false);
    }
    pair.target.storage->save();
}

} // namespace quillo::sync::world
