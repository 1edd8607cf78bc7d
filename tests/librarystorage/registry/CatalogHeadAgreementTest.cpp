// The catalog files and the HEAD revision of a library describe one state
// after any crash: a catalog is written before the HEAD that names it, and a
// load makes up what a crash left between them.
#include "librarystorage/registry/CatalogHeadAgreement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/drives/DriveList.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

namespace fs = std::filesystem;

class FixedSelf final : public SelfDeviceSource {
public:
    DeviceIdentity selfDevice() const override
    {
        DeviceIdentity identity;
        identity.id.fill(7);
        identity.name = "me@box";
        return identity;
    }
};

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
    state.agreement = compareCatalogWithHead(library, *revisions);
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

class CatalogHeadAgreementTest : public ::testing::Test {
protected:
    void writeSample()
    {
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(folder()));
            storage.assignLibrary(test::sampleLibrary(folder()));
            storage.dispose(false);
        });
    }

    fs::path folder() const { return temp.path() / "lib"; }

    LocalLibraryContext context()
    {
        LocalLibraryContext result;
        result.self = &self;
        return result;
    }

    std::unique_ptr<LocalLibraryRegistry> makeRegistry(ServerLibraryUI& ui)
    {
        return std::make_unique<LocalLibraryRegistry>(
            std::make_shared<OfflineSyncServer>(&self), &self, ui, DeviceType::server,
            [this](const fs::path& path, const SelfDeviceSource*) -> PayloadRef {
                return LocalLibraryPayload::load(path, context());
            });
    }

    static PairedDevice invitedDevice()
    {
        PairedDevice device;
        device.id.fill(9);
        device.name = "member@box";
        device.deviceType = DeviceType::server;
        return device;
    }

    test::TempDir temp;
    FixedSelf self;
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
                EXPECT_EQ(compareCatalogWithHead(payload->library(), *payload->revStorage()), CatalogHeadState::agreed);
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
                EXPECT_EQ(compareCatalogWithHead(payload->library(), *payload->revStorage()), CatalogHeadState::agreed);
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

} // namespace
} // namespace quillo::registry
