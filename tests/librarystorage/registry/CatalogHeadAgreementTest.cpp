// The catalog files and the HEAD revision of a library describe one state
// after any crash: a catalog is written before the HEAD that names it, and a
// load makes up what a crash left between them.
#include "librarystorage/registry/CatalogHeadAgreement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/drives/DriveList.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/KnownFileStates.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/revisions/CatalogRecordsID.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "tests/librarystorage/registry/PayloadRegistryFixture.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/librarystorage/support/DiskAgreement.h"
#include "tests/librarystorage/support/ForwardingRevStorage.h"
#include "tests/librarystorage/sync/TransferSupport.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

namespace fs = std::filesystem;

bool holdsInstance(Library& library, const NodeID& id)
{
    bool found = false;
    library.rootNode().instances().get().forEach(
        [&](Node<InstanceNodeData> instance) { found = found || library.getNodeID(instance.runtimeID()) == id; });
    return found;
}

bool revisionHolds(const LibraryRevision& revision, const NodeID& id)
{
    for (const SerializedNode& node : revision.nodes.span())
        if (node.id == id)
            return true;
    return false;
}

// What the folder holds, read as it lies on disk: nothing is made up or stored.
struct DiskState {
    bool catalogHasInstance = false;
    bool headHasInstance = false;
    CatalogHeadState agreement = CatalogHeadState::agreed;
    RevisionID base;
};

DiskState readDiskState(const fs::path& folder, const NodeID& instance)
{
    DiskState state;
    BramoLibraryStorageFolder storage(urlNode(folder));
    Library& library = storage.load();
    auto revisions = openRevStorage(folder / ".revs");
    state.catalogHasInstance = holdsInstance(library, instance);
    if (!revisions->head().isZero())
        state.headHasInstance = revisionHolds(revisions->loadFullRevision(revisions->head()), instance);
    const CatalogHeadComparison comparison = compareCatalogWithHead(library, *revisions);
    state.agreement = comparison.state;
    state.base = comparison.base;
    storage.dispose(true);
    return state;
}

DiskState readDiskStateInLoop(const fs::path& folder, const NodeID& instance)
{
    DiskState state;
    test::runInLoopWithDrives([&] { state = readDiskState(folder, instance); });
    return state;
}

const NodeID memberInstance = NodeID::generate();

class CatalogHeadAgreementTest : public PayloadRegistryTest {
protected:
    void writeSample()
    {
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(folder()));
            storage.assignLibrary(test::sampleLibrary(folder()));
            storage.dispose(false);
        });
    }
};

TEST_F(CatalogHeadAgreementTest, EveryPowerLossDuringAnInvitationLoadsWithCatalogAndHeadAgreeing)
{
    writeSample();
    // The image cache is no catalog data and its stores are large: it lies
    // outside the recorded folder, and each state starts without one.
    test::TempDir cache;
    fs::create_directory_symlink(cache.path(), folder() / ".cache");
    test::PowerLossStorage recording(temp.path());
    NodeID created;
    test::runInLoopWithDrives([&] {
        ServerLibraryUI ui;
        auto registry = makeRegistry(ui);
        PayloadRef library = registry->loadLibrary(folder(), true);
        library->storage()->save();
        library->createRevision();
        const NodeID own = library->identity().instanceID;
        recording.start();
        created = registry->createNewInstance(own, invitedDevice());
        recording.stop();
        registry->dispose();
    });
    ASSERT_FALSE(created.empty());
    const DiskState after = readDiskStateInLoop(folder(), created);
    ASSERT_TRUE(after.headHasInstance);
    ASSERT_TRUE(after.catalogHasInstance);

    test::TempDir scratch;
    const fs::path state = scratch.path() / "state";
    std::size_t withInstance = 0;
    auto result = recording.forEachState(state, [&](const fs::path& root, const std::string& what) {
        SCOPED_TRACE(what);
        const fs::path lib = root / "lib";
        // The lock of the process that lost power is stale; it is not what is checked here.
        fs::remove(lib / ".lock");
        test::runInLoopWithDrives([&] {
            const DiskState disk = readDiskState(lib, created);
            // A HEAD that names the instance comes after a catalog that lists it.
            EXPECT_TRUE(!disk.headHasInstance || disk.catalogHasInstance) << "HEAD names an instance the catalog lacks";
            try {
                auto payload = LocalLibraryPayload::load(lib, context());
                EXPECT_EQ(compareCatalogWithHead(payload->library(), *payload->revStorage()).state, CatalogHeadState::agreed);
                if (disk.headHasInstance) {
                    EXPECT_TRUE(holdsInstance(payload->library(), created));
                }
                payload->discardAll();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "does not load: " << error.what();
            }
            fs::remove(lib / ".lock");
            // What the load made up is on disk: a second look finds them agreeing.
            const DiskState reloaded = readDiskState(lib, created);
            EXPECT_EQ(reloaded.agreement, CatalogHeadState::agreed);
            EXPECT_EQ(reloaded.catalogHasInstance, reloaded.headHasInstance);
            if (reloaded.headHasInstance)
                ++withInstance;
        });
    });
    EXPECT_GT(withInstance, 0u);
    test::reportPowerLossStates("invitation", "invitation", result, recording);
}

// One change of the catalog, and whether a library holds it.
struct CatalogChange {
    const char* name;
    std::function<void(Library&)> make;
    std::function<bool(Library&)> holds;
};

const CatalogChange catalogChanges[] = {
    {"a renamed library", [](Library& library) { library.rootNode().name(Text("Renamed Library")); },
     [](Library& library) { return library.rootNode().name().view() == "Renamed Library"; }},
    {"a new instance",
     [](Library& library) {
         DeviceIdentity device;
         device.id.fill(9);
         device.name = "member@box";
         addNewInstance(library, device, memberInstance);
     },
     [](Library& library) { return holdsInstance(library, memberInstance); }},
    {"a new keyword",
     [](Library& library) {
         KeywordNodeData data;
         data.keyword = Text("harbour");
         library.rootNode().keywords().add(library.create(std::move(data), NodeID::generate()));
     },
     [](Library& library) {
         bool found = false;
         library.rootNode().keywords().get().forEach(
             [&](Node<KeywordNodeData> keyword) { found = found || keyword.keyword().view() == "harbour"; });
         return found;
     }},
};

TEST_F(CatalogHeadAgreementTest, ALoadMakesUpACatalogLeftBehindOrAheadOfItsHead)
{
    for (const CatalogChange& change : catalogChanges) {
        for (bool headStored : {true, false}) {
            SCOPED_TRACE(std::string(change.name) + (headStored ? ", HEAD stored, catalog not" : ", catalog saved, HEAD not"));
            fs::remove_all(folder());
            writeSample();
            RevisionID before;
            test::runInLoopWithDrives([&] {
                auto payload = LocalLibraryPayload::load(folder(), context());
                payload->storage()->save();
                payload->createRevision();
                before = payload->revStorage()->head();
                change.make(payload->library());
                if (headStored)
                    payload->revStorage()->storeNewHeadRevision(payload->library());
                else
                    payload->storage()->save();
                payload->discardAll();
                    });
            fs::remove(folder() / ".lock");
            EXPECT_NE(readDiskStateInLoop(folder(), {}).agreement, CatalogHeadState::agreed);
            test::runInLoopWithDrives([&] {
                auto payload = LocalLibraryPayload::load(folder(), context());
                EXPECT_TRUE(change.holds(payload->library()));
                EXPECT_EQ(compareCatalogWithHead(payload->library(), *payload->revStorage()).state, CatalogHeadState::agreed);
                EXPECT_NE(payload->revStorage()->head(), before);
                payload->discardAll();
                    });
            fs::remove(folder() / ".lock");
            EXPECT_EQ(readDiskStateInLoop(folder(), {}).agreement, CatalogHeadState::agreed);
        }
    }
}

TEST_F(CatalogHeadAgreementTest, AnInvitationStoresItsInstanceWithoutOrganisingTheLibrary)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        ServerLibraryUI ui;
        auto registry = makeRegistry(ui);
        PayloadRef library = registry->loadLibrary(folder(), true);
        ASSERT_TRUE(library->isActive());
        library->storage()->save();
        library->createRevision();
        int organisations = 0;
        int scans = 0;
        ConnectionContainer counted;
        counted += library->signals().triggerOrganize.connect([&] { ++organisations; });
        counted += library->signals().triggerScan.connect([&] { ++scans; });
        const NodeID created = registry->createNewInstance(library->identity().instanceID, invitedDevice());
        EXPECT_EQ(organisations, 0);
        EXPECT_EQ(scans, 0);
        EXPECT_FALSE(library->storage()->dirty());
        const RevisionID head = library->revStorage()->head();
        counted.clear();
        // The files as they lie on disk now, before any shutdown saves.
        const DiskState disk = readDiskState(folder(), created);
        EXPECT_TRUE(disk.catalogHasInstance);
        EXPECT_TRUE(disk.headHasInstance);
        EXPECT_EQ(disk.agreement, CatalogHeadState::agreed);
        // Its marks of the revision it starts from are in the catalog file too.
        BramoLibraryStorageFolder storage(urlNode(folder()));
        Library& stored = storage.load();
        bool found = false;
        stored.rootNode().instances().get().forEach([&](Node<InstanceNodeData> instance) {
            if (stored.getNodeID(instance.runtimeID()) == created) {
                found = true;
                EXPECT_EQ(instance.lastSyncRev(), head.bytes);
                EXPECT_EQ(instance.lastSyncMergeRev(), head.bytes);
            }
        });
        EXPECT_TRUE(found);
        storage.dispose(true);
        registry->dispose();
    });
}


// ---- Catalogs several revisions behind HEAD ------------------------------

// The bytes of the photo numbered n.
std::string photoBytes(int n) { return "photo " + std::to_string(n); }

// A photo of the event, made as an import would.
NodeID addPhoto(Library& library, int n)
{
    FileNodeData data;
    data.path = NodePath(Text("lag-" + std::to_string(n) + ".jpg"));
    data.checksum = test::checksumOf(photoBytes(n));
    const NodeID id = NodeID::generate();
    test::onlyEvent(library).files().add(library.create(std::move(data), id));
    return id;
}

std::set<NodeID> libraryFiles(Library& library)
{
    std::set<NodeID> ids;
    for (const auto file : allFiles(library))
        ids.insert(library.getNodeID(file.runtimeID()));
    return ids;
}

std::set<NodeID> headFiles(LibraryRevStorage& revisions)
{
    std::set<NodeID> ids;
    for (const SerializedNode& node : revisions.loadFullRevision(revisions.head()).nodes.span())
        if (node.type.view() == "file")
            ids.insert(node.id);
    return ids;
}

bool markedMissing(Library& library, const NodeID& id)
{
    const auto file = library.getNode<FileNodeData>(id);
    return file && file.localFlags().missing();
}

bool holdsKeyword(Library& library, std::string_view keyword)
{
    bool found = false;
    library.rootNode().keywords().get().forEach(
        [&](Node<KeywordNodeData> node) { found = found || node.keyword().view() == keyword; });
    return found;
}

// The catalog files of a library folder, by their place in it.
std::vector<fs::path> catalogFilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".quillonode")
            files.push_back(fs::relative(entry.path(), folder));
    return files;
}

void copyCatalogFiles(const fs::path& from, const fs::path& to)
{
    for (const fs::path& file : catalogFilesIn(from)) {
        fs::create_directories((to / file).parent_path());
        fs::copy_file(from / file, to / file, fs::copy_options::overwrite_existing);
    }
}

class CatalogLagTest : public CatalogHeadAgreementTest {
protected:
    // The sample library stored as HEAD and catalog alike; HEAD's id.
    RevisionID storeFirstRevision()
    {
        writeSample();
        RevisionID head;
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            payload->storage()->save();
            payload->createRevision();
            head = payload->revStorage()->head();
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        return head;
    }

    // Revisions that each add a photo and are stored as HEAD while the
    // catalog is not saved, `alsoInFirst` made in the first; the photos' ids.
    std::vector<NodeID> storeRevisionsWithoutCatalog(int count, const std::function<void(Library&)>& alsoInFirst = {})
    {
        std::vector<NodeID> photos;
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            if (alsoInFirst)
                alsoInFirst(payload->library());
            for (int i = 0; i < count; ++i) {
                photos.push_back(addPhoto(payload->library(), i));
                payload->revStorage()->storeNewHeadRevision(payload->library());
            }
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        return photos;
    }

    // Loads the library and checks that it holds every photo HEAD holds,
    // those its catalog lacked marked missing, and agrees with HEAD.
    void expectLoadWithEveryPhotoOfHead(const std::vector<NodeID>& brought, std::function<void(LocalLibraryPayload&)> more = {})
    {
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            Library& library = payload->library();
            const std::set<NodeID> held = libraryFiles(library);
            for (const NodeID& file : headFiles(*payload->revStorage()))
                EXPECT_TRUE(held.contains(file)) << "HEAD's file " << file.toString() << " is not in the library";
            for (const NodeID& photo : brought) {
                EXPECT_TRUE(held.contains(photo)) << photo.toString();
                EXPECT_TRUE(markedMissing(library, photo)) << photo.toString() << " is not marked missing";
            }
            EXPECT_EQ(compareCatalogWithHead(library, *payload->revStorage()).state, CatalogHeadState::agreed);
            if (more)
                more(*payload);
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        EXPECT_EQ(readDiskStateInLoop(folder(), {}).agreement, CatalogHeadState::agreed) << "not saved";
    }
};

TEST_F(CatalogLagTest, ACatalogEqualToAnyAncestorOfHeadIsBroughtUpToHeadWithItsFilesMarkedMissing)
{
    for (int lag : {1, 4, 5, 10}) {
        SCOPED_TRACE("a lag of " + std::to_string(lag));
        fs::remove_all(folder());
        const RevisionID first = storeFirstRevision();
        const std::vector<NodeID> photos = storeRevisionsWithoutCatalog(lag);
        const DiskState disk = readDiskStateInLoop(folder(), {});
        EXPECT_EQ(disk.agreement, CatalogHeadState::behindHead);
        EXPECT_EQ(disk.base, first);
        RevisionID head;
        test::runInLoopWithDrives([&] { head = openRevStorage(folder() / ".revs")->head(); });
        expectLoadWithEveryPhotoOfHead(photos, [&](LocalLibraryPayload& payload) {
            // Made up from HEAD: no revision of the old graph was stored.
            EXPECT_EQ(payload.revStorage()->head(), head);
        });
    }
}

TEST_F(CatalogLagTest, ACatalogWithAChangeNoRevisionHoldsIsMergedWithTheRevisionsItLags)
{
    for (int lag : {5, 10}) {
        SCOPED_TRACE("a lag of " + std::to_string(lag));
        fs::remove_all(folder());
        const RevisionID first = storeFirstRevision();
        const std::vector<NodeID> photos = storeRevisionsWithoutCatalog(
            lag, [](Library& library) { library.rootNode().name(Text("Name in HEAD")); });
        // The catalog, still at the first revision, gets changes of its own:
        // one that HEAD's revisions made otherwise, and one they did not.
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(folder()));
            Library& library = storage.load();
            library.rootNode().name(Text("Name in the catalog"));
            KeywordNodeData data;
            data.keyword = Text("harbour");
            library.rootNode().keywords().add(library.create(std::move(data), NodeID::generate()));
            storage.dispose(false);
        });
        const DiskState disk = readDiskStateInLoop(folder(), {});
        EXPECT_EQ(disk.agreement, CatalogHeadState::divergedFromHead);
        EXPECT_EQ(disk.base, first);
        RevisionID lagged;
        test::runInLoopWithDrives([&] { lagged = openRevStorage(folder() / ".revs")->head(); });
        expectLoadWithEveryPhotoOfHead(photos, [&](LocalLibraryPayload& payload) {
            EXPECT_TRUE(holdsKeyword(payload.library(), "harbour"));
            // HEAD's side wins a node both sides changed.
            EXPECT_EQ(payload.library().rootNode().name().view(), "Name in HEAD");
            // The merge is a child of the HEAD it lagged, and holds both sides.
            FolderLibraryRevStorage& revisions = *payload.revStorage();
            const auto info = revisions.getRevision(revisions.head());
            ASSERT_TRUE(info);
            ASSERT_EQ(info->parents.size(), 1u);
            EXPECT_EQ(info->parents[0], lagged);
            const std::set<NodeID> files = headFiles(revisions);
            for (const NodeID& photo : photos)
                EXPECT_TRUE(files.contains(photo));
        });
    }
}

TEST_F(CatalogLagTest, ACatalogRestoredFromABackupLoadsWithEveryPhotoOfHead)
{
    storeFirstRevision();
    test::TempDir backup;
    std::vector<NodeID> later;
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        // The backup holds a photo whose revision was not stored yet.
        addPhoto(library, 0);
        payload->storage()->save();
        copyCatalogFiles(folder(), backup.path());
        for (int i = 1; i <= 4; ++i) {
            later.push_back(addPhoto(library, i));
            payload->createRevision();
            payload->storage()->save();
        }
        payload->shutdown();
    });
    copyCatalogFiles(backup.path(), folder());
    EXPECT_EQ(readDiskStateInLoop(folder(), {}).agreement, CatalogHeadState::divergedFromHead);
    expectLoadWithEveryPhotoOfHead(later);
}

// A photo removed from the catalog after HEAD was stored is a change of
// the catalog's own: it is stored, not taken back from HEAD.
TEST_F(CatalogLagTest, ACatalogAheadOfHeadKeepsAPhotoItRemoved)
{
    storeFirstRevision();
    NodeID removed;
    RevisionID head;
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        const NodeID kept = addPhoto(library, 0);
        removed = addPhoto(library, 1);
        payload->createRevision();
        library.getNode<FileNodeData>(kept).caption(Text("Harbour at dawn"));
        payload->createRevision();
        head = payload->revStorage()->head();
        test::onlyEvent(library).files().remove(library.getNode<FileNodeData>(removed));
        payload->storage()->save();
        payload->discardAll();
    });
    fs::remove(folder() / ".lock");
    const DiskState disk = readDiskStateInLoop(folder(), {});
    EXPECT_EQ(disk.agreement, CatalogHeadState::aheadOfHead);
    EXPECT_EQ(disk.base, head);
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        EXPECT_FALSE(libraryFiles(payload->library()).contains(removed));
        EXPECT_FALSE(headFiles(*payload->revStorage()).contains(removed));
        const auto info = payload->revStorage()->getRevision(payload->revStorage()->head());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->parents[0], head);
        payload->discardAll();
    });
}

// A field HEAD's last revision set, set again in the catalog saved after
// it: the catalog's value is a change of its own.
TEST_F(CatalogLagTest, ACatalogSavedAfterHeadKeepsItsValueOfAFieldHeadSet)
{
    storeFirstRevision();
    RevisionID head;
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        library.rootNode().name(Text("First name"));
        payload->createRevision();
        head = payload->revStorage()->head();
        library.rootNode().name(Text("Second name"));
        payload->storage()->save();
        payload->discardAll();
    });
    fs::remove(folder() / ".lock");
    // Saved in a later second than HEAD's date.
    const fs::path catalog = folder() / test::libraryFileName;
    fs::last_write_time(catalog, fs::last_write_time(catalog) + std::chrono::seconds(2));
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        EXPECT_EQ(payload->library().rootNode().name().view(), "Second name");
        const auto info = payload->revStorage()->getRevision(payload->revStorage()->head());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->parents[0], head);
        payload->discardAll();
    });
}

// A catalog copied back from a revision two before HEAD (cp -r gives it a
// fresh time, cp -a keeps its own) is that revision: it is brought up to
// HEAD, not stored over HEAD as changes of its own.
TEST_F(CatalogLagTest, ACatalogCopiedBackFromAnAncestorOfHeadIsBroughtUpToHeadWhateverItsFileTime)
{
    for (bool freshTime : {false, true}) {
        SCOPED_TRACE(freshTime ? "copied with a fresh time" : "copied with its times");
        fs::remove_all(folder());
        storeFirstRevision();
        test::TempDir backup;
        RevisionID head;
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            Library& library = payload->library();
            for (const char* name : {"One", "Two", "Three"}) {
                library.rootNode().name(Text(name));
                payload->createRevision();
                payload->storage()->save();
                if (std::string_view(name) == "One")
                    copyCatalogFiles(folder(), backup.path());
            }
            head = payload->revStorage()->head();
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        copyCatalogFiles(backup.path(), folder());
        const fs::path catalog = folder() / test::libraryFileName;
        fs::last_write_time(catalog, freshTime ? fs::file_time_type::clock::now() + std::chrono::seconds(5)
                                               : fs::last_write_time(backup.path() / test::libraryFileName));
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            EXPECT_EQ(payload->library().rootNode().name().view(), "Three");
            EXPECT_EQ(payload->revStorage()->head(), head);
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        EXPECT_EQ(readDiskStateInLoop(folder(), {}).agreement, CatalogHeadState::agreed);
    }
}

// The sizes a cache last knew for some files, by their ids.
class KnownSizes final : public KnownFileStates {
public:
    explicit KnownSizes(std::map<NodeID, std::uint64_t> sizes) : m_sizes(std::move(sizes)) {}
    std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const override
    {
        const auto found = m_sizes.find(Library::forNode(file.runtimeID()).getNodeID(file.runtimeID()));
        if (found == m_sizes.end())
            return std::nullopt;
        return KnownFileState{found->second, 0};
    }

private:
    std::map<NodeID, std::uint64_t> m_sizes;
};

// A file HEAD brings is missing unless a regular file with its bytes (of
// its size, where known) lies at its place; one that does is handed to the
// change check instead. Another file's bytes never count as its own.
TEST_F(CatalogLagTest, AFileBroughtByHeadIsMissingOnlyWhenItsPlaceLacksIt)
{
    enum class Place { ownBytes, otherBytes, nothing, folder, link };
    const std::uint64_t size = photoBytes(0).size();
    const struct {
        const char* name;
        Place place;
        std::optional<std::uint64_t> knownSize;
        bool missing;
    } cases[] = {
        {"its bytes, of its known size", Place::ownBytes, size, false},
        {"its bytes, no size known", Place::ownBytes, std::nullopt, false},
        {"its bytes, another size known", Place::ownBytes, size + 10, true},
        {"other bytes of its size", Place::otherBytes, size, true},
        {"other bytes, no size known", Place::otherBytes, std::nullopt, true},
        {"nothing", Place::nothing, std::nullopt, true},
        {"a folder", Place::folder, std::nullopt, true},
        {"a link to its bytes", Place::link, size, true},
    };
    const int count = static_cast<int>(std::size(cases));
    storeFirstRevision();
    const std::vector<NodeID> photos = storeRevisionsWithoutCatalog(count);
    const fs::path eventFolder = folder() / "2020" / "07-01 Trip";
    std::map<NodeID, std::uint64_t> sizes;
    for (int i = 0; i < count; ++i) {
        const fs::path place = eventFolder / ("lag-" + std::to_string(i) + ".jpg");
        switch (cases[i].place) {
        case Place::ownBytes:
            temp.write(fs::relative(place, temp.path()).string(), photoBytes(i));
            break;
        case Place::otherBytes: {
            std::string other = photoBytes(i);
            other.back() = 'x';
            temp.write(fs::relative(place, temp.path()).string(), other);
            break;
        }
        case Place::nothing:
            break;
        case Place::folder:
            fs::create_directories(place);
            break;
        case Place::link:
            temp.write("elsewhere-" + std::to_string(i) + ".jpg", photoBytes(i));
            fs::create_symlink(temp.path() / ("elsewhere-" + std::to_string(i) + ".jpg"), place);
            break;
        }
        if (cases[i].knownSize)
            sizes[photos[i]] = *cases[i].knownSize;
    }
    const KnownSizes known(sizes);
    test::runInLoopWithDrives([&] {
        BramoLibraryStorageFolder storage(urlNode(folder()));
        Library& library = storage.load();
        auto revisions = openRevStorage(folder() / ".revs");
        const CatalogHeadComparison comparison = compareCatalogWithHead(library, *revisions);
        ASSERT_EQ(comparison.state, CatalogHeadState::behindHead);
        bringCatalogToHead(library, *revisions, comparison, &known);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(cases[i].name);
            const auto file = library.getNode<FileNodeData>(photos[i]);
            ASSERT_TRUE(file);
            EXPECT_EQ(file.localFlags().missing(), cases[i].missing);
            EXPECT_EQ(file.localFlags().checkForChanges(), !cases[i].missing);
        }
        // A file the catalog held keeps its flags.
        bool sampleChecked = false;
        for (const auto file : allFiles(library)) {
            if (file.path().str() == "img1.jpg") {
                EXPECT_FALSE(file.localFlags().missing());
                EXPECT_FALSE(file.localFlags().checkForChanges());
                sampleChecked = true;
            }
        }
        EXPECT_TRUE(sampleChecked);
        storage.dispose(true);
    });
}

// Photos imported and sidecars written while the catalog files that were
// put back lagged: their bytes are at their places, so they are not
// missing, at that load or any later one.
TEST_F(CatalogLagTest, FilesOnDiskThatHeadBringsStayPresentAcrossRestarts)
{
    storeFirstRevision();
    test::TempDir backup;
    copyCatalogFiles(folder(), backup.path());
    std::vector<NodeID> onDisk;
    NodeID notOnDisk;
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        for (int i = 0; i < 3; ++i) {
            onDisk.push_back(addPhoto(library, i));
            temp.write("lib/2020/07-01 Trip/lag-" + std::to_string(i) + ".jpg", photoBytes(i));
        }
        notOnDisk = addPhoto(library, 3);
        payload->createRevision();
        payload->storage()->save();
        payload->discardAll();
    });
    fs::remove(folder() / ".lock");
    copyCatalogFiles(backup.path(), folder());
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            for (const NodeID& photo : onDisk)
                EXPECT_FALSE(markedMissing(payload->library(), photo)) << photo.toString();
            EXPECT_TRUE(markedMissing(payload->library(), notOnDisk));
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
    }
}

// Photos moved to the library trash while the catalog lagged, one the
// catalog held and one it never saw, are found in the trash folder as soon
// as HEAD is brought in.
TEST_F(CatalogLagTest, FilesTrashedWhileTheCatalogLaggedKeepTheirPlaceInTheTrash)
{
    storeFirstRevision();
    test::TempDir backup;
    std::vector<NodeID> trashed;
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        const auto addWithBytes = [&](int n) {
            trashed.push_back(addPhoto(library, n));
            temp.write("lib/2020/07-01 Trip/lag-" + std::to_string(n) + ".jpg", photoBytes(n));
        };
        addWithBytes(0);
        payload->createRevision();
        payload->storage()->save();
        copyCatalogFiles(folder(), backup.path());
        addWithBytes(1);
        for (const NodeID& id : trashed)
            payload->storage()->moveToLibraryTrash({library.getNode<FileNodeData>(id)});
        payload->createRevision();
        payload->storage()->save();
        payload->discardAll();
    });
    fs::remove(folder() / ".lock");
    copyCatalogFiles(backup.path(), folder());
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        for (const NodeID& id : trashed) {
            SCOPED_TRACE(id.toString());
            const fs::path inTrash = folder() / ".trash" / (id.toString() + ".jpg");
            ASSERT_TRUE(fs::exists(inTrash));
            const auto file = library.getNode<FileNodeData>(id);
            ASSERT_TRUE(file);
            EXPECT_TRUE(file.flags().inTrash());
            EXPECT_FALSE(file.localFlags().missing());
            const URLNode url = file.tryGetURL();
            ASSERT_TRUE(url);
            EXPECT_EQ(url.toNativePath(), inTrash);
            EXPECT_EQ(library.getNodeByURL(url), file.runtimeID());
        }
        payload->discardAll();
    });
}

// ---- Containers HEAD brings to a catalog put back from a backup ----------

// A shoe-box folder of the path with photos named after `names` whose
// bytes are "<name> of <whose>". With `placed` it is this device's: its
// folder is made with its catalog file, as an import does, and the bytes
// written there; else it is another device's, without a folder here. `id` names it, so that a test decides which twin is the older.
Node<ShoeBoxFolderNodeData> addShoeBoxFolder(BramoLibraryStorageFolder& storage, const NodeID& id, const char* path,
                                             std::initializer_list<const char*> names, const std::string& whose,
                                             bool placed)
{
    Library& library = storage.library();
    ShoeBoxFolderNodeData data;
    data.path = NodePath(Text(path));
    const auto folder = library.create(std::move(data), id);
    library.rootNode().shoeBox().folders().add(folder);
    for (const char* name : names) {
        FileNodeData file;
        file.path = NodePath(Text(name));
        file.checksum = test::checksumOf(std::string(name) + " of " + whose);
        folder.files().add(library.create(std::move(file), NodeID::generate()));
    }
    if (placed) {
        EXPECT_TRUE(storage.placeContainerFolder(folder));
        for (const char* name : names)
            std::ofstream(folder.url().toNativePath() / name, std::ios::binary) << name << " of " << whose;
    }
    return folder;
}

std::vector<Node<ShoeBoxFolderNodeData>> shoeBoxFoldersWithPath(Library& library, std::string_view path)
{
    std::vector<Node<ShoeBoxFolderNodeData>> found;
    library.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
        if (folder.path().view() == path)
            found.push_back(folder);
    });
    return found;
}

// Photos imported into a new shoe-box folder, and an event made of two
// photos, while the catalog that is put back lagged: HEAD brings the
// containers, each takes the folder that holds its catalog file, and
// every file on the disk is listed once, present at its place, at that
// load and every later one.
TEST_F(CatalogLagTest, ContainersMadeWhileTheCatalogLaggedKeepTheirFoldersAndFiles)
{
    enum class Made { shoeBoxFolder, event };
    const struct {
        const char* name;
        Made made;
    } cases[] = {
        {"three photos imported into a new shoe-box folder", Made::shoeBoxFolder},
        {"an event made of two photos", Made::event},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp.path());
        fs::create_directories(temp.path());
        storeFirstRevision();
        std::vector<NodeID> photos;
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            // The sample's own files have no bytes here.
            for (const auto file : allFiles(payload->library()))
                file.localFlags().missing(true);
            for (int i = 0; i < 2; ++i) {
                photos.push_back(addPhoto(payload->library(), i));
                temp.write("lib/2020/07-01 Trip/lag-" + std::to_string(i) + ".jpg", photoBytes(i));
            }
            payload->createRevision();
            payload->storage()->save();
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        test::TempDir backup;
        copyCatalogFiles(folder(), backup.path());
        NodeID container;
        std::vector<NodeID> contained;
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            BramoLibraryStorageFolder& storage = *payload->storage();
            Library& library = payload->library();
            if (c.made == Made::shoeBoxFolder) {
                const auto made = addShoeBoxFolder(storage, NodeID::generate(), "2023/Individual%20Photos",
                                                   {"L0.jpg", "L1.jpg", "L2.jpg"}, "this device", true);
                container = library.getNodeID(made.runtimeID());
                for (const auto file : members<FileNodeData>(made.files()))
                    contained.push_back(library.getNodeID(file.runtimeID()));
            } else {
                const auto event = storage.createEvent("Later");
                std::vector<Node<FileNodeData>> moved;
                for (const NodeID& id : photos)
                    moved.push_back(library.getNode<FileNodeData>(id));
                storage.moveTo(moved, event);
                contained = photos;
                container = library.getNodeID(event.runtimeID());
            }
            ASSERT_EQ(test::diskDisagreements(library, folder()), "");
            payload->createRevision();
            payload->storage()->save();
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        copyCatalogFiles(backup.path(), folder());
        EXPECT_EQ(readDiskStateInLoop(folder(), {}).agreement, CatalogHeadState::behindHead);
        for (int load = 1; load <= 3; ++load) {
            SCOPED_TRACE("load " + std::to_string(load));
            test::runInLoopWithDrives([&] {
                auto payload = LocalLibraryPayload::load(folder(), context());
                Library& library = payload->library();
                const RuntimeNodeID node = library.getRuntimeNodeID(container);
                ASSERT_TRUE(node);
                EXPECT_TRUE(tryContainerURL(node)) << "the container has no folder";
                std::size_t files = 0;
                for (const auto file : allFiles(library)) {
                    (void)file;
                    ++files;
                }
                const std::size_t made = c.made == Made::shoeBoxFolder ? contained.size() : 0;
                EXPECT_EQ(files, 2 + photos.size() + made) << "the sample's two, the photos, each once";
                for (const NodeID& photo : contained) {
                    const auto file = library.getNode<FileNodeData>(photo);
                    ASSERT_TRUE(file);
                    EXPECT_FALSE(file.localFlags().missing()) << file.path().view();
                    EXPECT_EQ(library.getOwner(file).runtimeID(), node) << file.path().view();
                }
                EXPECT_EQ(test::diskDisagreements(library, folder()), "");
                EXPECT_EQ(compareCatalogWithHead(library, *payload->revStorage()).state, CatalogHeadState::agreed);
                payload->discardAll();
            });
            fs::remove(folder() / ".lock");
        }
    }
}

// A catalog put back after this device imported N1.jpg into a new
// shoe-box folder, while another device's import of a photo of that name
// into a folder of the same path is in HEAD: the merge joins the twins
// into the older one. Whichever is kept, the kept folder has this device's
// folder, this device's photo lies at its place with its own bytes, and
// the other device's photo is missing until it is fetched: no node takes
// another node's bytes.
TEST_F(CatalogLagTest, TwinShoeBoxFoldersJoinedByABringUpKeepThisDevicesPhotoAtItsPlace)
{
    const char* path = "2025/Individual%20Photos";
    for (const bool ownTwinOlder : {false, true}) {
        SCOPED_TRACE(ownTwinOlder ? "this device's twin is the older" : "the other device's twin is the older");
        fs::remove_all(temp.path());
        fs::create_directories(temp.path());
        storeFirstRevision();
        const NodeID first = NodeID::generate();
        const NodeID second = NodeID::generate();
        const NodeID own = ownTwinOlder ? first : second;
        const NodeID theirs = ownTwinOlder ? second : first;
        // HEAD holds the other device's import; the catalog is not saved.
        test::runInLoopWithDrives([&] {
            auto payload = LocalLibraryPayload::load(folder(), context());
            addShoeBoxFolder(*payload->storage(), theirs, path, {"N1.jpg"}, "the other device", false);
            payload->revStorage()->storeNewHeadRevision(payload->library());
            payload->discardAll();
        });
        fs::remove(folder() / ".lock");
        // The catalog holds this device's import, which no revision holds.
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(folder()));
            // The sample's own files have no bytes here.
            for (const auto file : allFiles(storage.load()))
                file.localFlags().missing(true);
            addShoeBoxFolder(storage, own, path, {"N1.jpg"}, "this device", true);
            storage.dispose(false);
        });
        EXPECT_EQ(readDiskStateInLoop(folder(), {}).agreement, CatalogHeadState::divergedFromHead);
        const StrongChecksum ownBytes = test::checksumOf("N1.jpg of this device");
        for (int load = 1; load <= 2; ++load) {
            SCOPED_TRACE("load " + std::to_string(load));
            test::runInLoopWithDrives([&] {
                auto payload = LocalLibraryPayload::load(folder(), context());
                Library& library = payload->library();
                // The emptied twin goes with the organiser's next pass.
                Node<ShoeBoxFolderNodeData> kept;
                for (const auto twin : shoeBoxFoldersWithPath(library, path)) {
                    if (library.getNodeID(twin.runtimeID()) == first)
                        kept = twin;
                    else
                        EXPECT_TRUE(twin.files().get().empty()) << "the twins are not joined";
                }
                ASSERT_TRUE(kept);
                ASSERT_TRUE(kept.tryGetURL()) << "the kept twin has no folder";
                EXPECT_EQ(kept.url().toNativePath(), folder() / "2025" / "Individual Photos");
                int ownPhotos = 0;
                for (const auto file : members<FileNodeData>(kept.files())) {
                    SCOPED_TRACE(std::string(file.path().view()));
                    if (StrongChecksum(file.checksum()) == ownBytes) {
                        ++ownPhotos;
                        EXPECT_FALSE(file.localFlags().missing());
                    } else {
                        EXPECT_TRUE(file.localFlags().missing()) << "its bytes are not on this device";
                    }
                }
                EXPECT_EQ(ownPhotos, 1);
                EXPECT_EQ(kept.files().get().count(), 2u);
                EXPECT_EQ(test::diskDisagreements(library, folder()), "");
                payload->discardAll();
            });
            fs::remove(folder() / ".lock");
        }
    }
}

// Counts what the comparison reads from the store it wraps.
class ReadCountingRevStorage final : public test::ForwardingRevStorage {
public:
    using ForwardingRevStorage::ForwardingRevStorage;

    LibraryRevision loadFullRevision(const RevisionID& revision) override
    {
        ++reads;
        return ForwardingRevStorage::loadFullRevision(revision);
    }
    RevisionDiff diffRevisions(const RevisionID& base, const RevisionID& target) override
    {
        ++reads;
        return ForwardingRevStorage::diffRevisions(base, target);
    }

    int reads = 0;
};

// The catalog read from its files (local scope) and HEAD made from the
// library (shared scope), whether HEAD was serialised in full or made from
// the records of the HEAD before it: agreement is found by the id alone,
// of the library's graph and of the records read from the catalog file.
TEST_F(CatalogLagTest, AgreementIsFoundByTheCatalogsIDWithoutReadingHead)
{
    storeFirstRevision();
    BramoLibraryStorageFolder::CatalogRecords earlier;
    const auto agreesWithoutReads = [&] {
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(folder()));
            BramoLibraryStorageFolder::CatalogRecords records;
            Library& library = storage.load({}, [&](BramoLibraryStorageFolder::CatalogRecords read) { records = read; });
            auto folderRevisions = openRevStorage(folder() / ".revs");
            ReadCountingRevStorage revisions(*folderRevisions);
            const RevisionID head = revisions.head();
            const NodeID rootID = library.getNodeID(library.rootNode().runtimeID());
            EXPECT_EQ(catalogRecordsID(*records, rootID, *revisions.getRevision(head)), head);
            EXPECT_EQ(compareCatalogWithHead(library, revisions).state, CatalogHeadState::agreed);
            // Records that are not HEAD's leave it to the library's graph.
            if (earlier) {
                EXPECT_NE(catalogRecordsID(*earlier, rootID, *revisions.getRevision(head)), head);
                CatalogHeadCheck check(revisions);
                check.checkCatalogRecords(earlier);
                check.checkLibrary(library);
                EXPECT_EQ(check.result().state, CatalogHeadState::agreed);
            }
            EXPECT_EQ(revisions.reads, 0);
            earlier = records;
            storage.dispose(true);
        });
    };
    agreesWithoutReads();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        addPhoto(library, 0);
        payload->createRevision();
        // The next HEAD reuses the records of this one.
        library.rootNode().name(Text("Renamed Library"));
        payload->createRevision();
        payload->storage()->save();
        payload->discardAll();
    });
    fs::remove(folder() / ".lock");
    agreesWithoutReads();
}

} // namespace
} // namespace quillo::registry
