/*
 * Runs library payloads against real folders in a temporary directory, from loading and locking
 * through scans, revisions, relations, exports and synchronisation to closing. Apart from the
 * refusal of a folder without a catalog, the tests first write a sample library to disk and then
 * load it inside a loop that has drives. They load either directly through
 * LocalLibraryPayload::load or through a registry whose loader makes the same call. Task bodies
 * that need an activity context go through runBody, which waits for them. A loaded payload is
 * closed within the same loop run, by shutdown, by discardAll or by the registry, because its
 * signals and timers depend on that loop.
 */
#include "librarystorage/registry/LocalLibraryPayload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "base/drives/DriveList.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/store/MetadataStore.h"
#include "library/relations/FileRelations.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/AmbiguousChangeResolver.h"
#include "librarystorage/registry/AutoImporter.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/NotALibraryFolder.h"
#include "librarystorage/registry/PayloadChangeTracker.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/LockFile.h"
#include "librarystorage/registry/BramoAPIAccessor.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

// Returns equal identities on each call, so a test can compare what the payload wrote into the
// library with a fresh call of selfDevice.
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

// Holds the temporary directory and the device identity that contexts and registries point to.
// Both are borrowed, so payloads and registries made here must be gone before the fixture is.
class LocalLibraryPayloadTest : public ::testing::Test {
protected:
    // Saves the sample through a storage of its own and disposes it in the same loop run. The
    // tests therefore start from files on disk and share no library objects with this step.
    void writeSample()
    {
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(folder()));
            storage.assignLibrary(test::sampleLibrary(folder()));
            storage.dispose(false);
        });
    }

    std::filesystem::path folder() const { return temp.path() / "lib"; }
    std::filesystem::path lockFile() const { return folder() / ".lock"; }

    // The result borrows the fixture's identity and leaves the rest at its defaults: no decision
    // maker, import callback or synchronisation hooks. Tests that need one of these set it on
    // their copy before loading.
    LocalLibraryContext context()
    {
        LocalLibraryContext result;
        result.self = &self;
        return result;
    }

    // A server's registry whose libraries load as real payloads.
    std::unique_ptr<LocalLibraryRegistry> makeRegistry(ServerLibraryUI& ui)
    {
        // The loader ignores the device source it is handed and builds its own context, which
        // points to the same identity. It captures the fixture, so the registry must not outlive
        // the test.
        return std::make_unique<LocalLibraryRegistry>(
            std::make_shared<OfflineSyncServer>(&self), &self, ui, DeviceType::server,
            [this](const std::filesystem::path& path, const SelfDeviceSource*) -> PayloadRef {
                return LocalLibraryPayload::load(path, context());
            });
    }

    test::TempDir temp;
    FixedSelf self;
};

TEST_F(LocalLibraryPayloadTest, AFolderWithoutCatalogIsRefusedBeforeAnythingIsCreated)
{
    // The folder exists but is empty, so the refusal can only come from the missing catalog and
    // not from a missing path.
    std::filesystem::create_directories(folder());
    test::runInLoopWithDrives([&] {
        try {
            LocalLibraryPayload::load(folder(), context());
            // A load that returned normally would skip the handler and its check; this line turns
            // that case into a failure.
            ADD_FAILURE() << "loaded a folder without catalog";
        } catch (const registry::NotALibraryFolder& e) {
            EXPECT_EQ(std::string(e.what()), "The folder " + folder().string() +
                                                 " is not a library: a library folder holds its catalog file, "
                                                 "\"Quillo Library File.quillonode\", beside its event folders and "
                                                 "photos, and a folder of loose photos is not one");
        }
    });
    // Looked at after the loop has ended, so a lock or cache file written late by a background
    // task would count as well.
    EXPECT_TRUE(test::listFiles(folder()).empty());
}

TEST_F(LocalLibraryPayloadTest, LoadLocksTheFolderAndShutdownSavesAndReleasesIt)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        EXPECT_EQ(payload->state(), PayloadState::open);
        EXPECT_TRUE(std::filesystem::exists(lockFile()));
        EXPECT_EQ(std::string(payload->library().rootNode().name().view()), "Holiday Library");
        EXPECT_TRUE(static_cast<bool>(payload->library().rootNode().instance()));
        EXPECT_TRUE(payload->otherInstances().empty());
        // Loading alone does not activate a payload. That takes setActive, or true as the second
        // argument of the registry's loadLibrary.
        EXPECT_FALSE(payload->isActive());
        payload->shutdown();
        EXPECT_EQ(payload->state(), PayloadState::closed);
        EXPECT_FALSE(std::filesystem::exists(lockFile()));
        // The capture starts after the first shutdown, so only what the second call logs is
        // counted.
        test::LogCapture log;
        payload->shutdown();  // closed already: nothing to do or say
        EXPECT_TRUE(log.lines().empty());
    });
}

// The import loops until it is cancelled, so shutdown has to cancel it to get anywhere, and it has
// to join it as well for importEnded to be true on return.
TEST_F(LocalLibraryPayloadTest, ShutdownWaitsForTheImportsItCancels)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        bool importEnded = false;
        auto import = runActivity([&](Activity::Context& ctx) {
            while (!ctx.checkpoint().canceled)
                sleepUninterruptible(std::chrono::milliseconds(5));
            // Puts a gap between noticing the cancellation and ending. A shutdown that cancelled
            // without waiting would return within these 20 ms and find importEnded still false.
            sleepUninterruptible(std::chrono::milliseconds(20));
            importEnded = true;
        });
        payload->addImportActivity(import);
        payload->shutdown();
        EXPECT_TRUE(importEnded);
    });
}

TEST_F(LocalLibraryPayloadTest, TheRegistryLoadsAFolderOnceAndUnlocksItAtDispose)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        ServerLibraryUI ui;
        auto registry = makeRegistry(ui);
        // Appending an empty path adds a trailing separator, so the two loads spell the same
        // folder differently. The registry has to see them as one; otherwise it would hold two
        // records or wait on its own lock.
        PayloadRef first = registry->loadLibrary(folder() / "", true);
        PayloadRef second = registry->loadLibrary(folder(), false);
        EXPECT_EQ(first, second);
        ASSERT_EQ(registry->libraries().size(), 1u);
        EXPECT_EQ(registry->libraries()[0].name, "Holiday Library");
        // The record keeps a URL, so the path is compared after converting it back.
        EXPECT_EQ(LocalLibraryRegistry::pathFromURL(registry->libraries()[0].url), folder());
        EXPECT_EQ(registry->libraries()[0].instanceID, first->identity().instanceID);
        const DriveInfo drive = getDriveForPath(folder());
        EXPECT_EQ(registry->libraries()[0].volumeName, drive.volumeName);
        EXPECT_EQ(registry->libraries()[0].driveKind, drive.kind);
        EXPECT_EQ(registry->libraries()[0].state, LibraryState::ok);
        // A new head revision refreshes the record with the store's revisions.
        first->createRevision();
        EXPECT_FALSE(registry->libraries()[0].revisions.empty());
        EXPECT_EQ(registry->libraries()[0].revisions, first->revStorage()->getRevisions());
        EXPECT_EQ(registry->libraries()[0].head, first->revStorage()->head());
        // The second load asked for an inactive library, yet the payload that was already there
        // stays as the first load made it.
        EXPECT_TRUE(first->isActive());
        EXPECT_TRUE(std::filesystem::exists(lockFile()));
        registry->dispose();
        EXPECT_EQ(first->state(), PayloadState::closed);
        EXPECT_FALSE(std::filesystem::exists(lockFile()));
    });
}

// Runs one task body of the payload as an activity and waits for it.
void runBody(const std::function<void(Activity::Context&)>& body)
{
    // The lambda refers to the caller's body, and bodies refer to locals of their test. Joining
    // before returning keeps these references valid for as long as the activity runs.
    runActivity([&](Activity::Context& context) { body(context); })->joinUninterruptible();
}

std::string readText(const std::filesystem::path& path)
{
    // Binary mode keeps line endings as they are, so two reads compare byte for byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the ambiguous changes it is asked about and dismisses them.
class CountingDecisions final : public AmbiguousChangeDecisionMaker {
public:
    UserChoice decide(const AmbiguousChangeSet&, DismissCaption, const std::vector<UserChoice>&) override
    {
        ++asked;
        return UserChoice::dismiss;
    }
    int asked = 0;
};

TEST_F(LocalLibraryPayloadTest, AScanAdoptsAPhotoCopiedInAndOrganisationWritesItsEventCatalog)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        CountingDecisions decisions;
        LocalLibraryContext deciding = context();
        // The context holds a plain pointer, so the decision maker is declared ahead of the
        // payload and outlives it.
        deciding.decisionMaker = &decisions;
        auto payload = LocalLibraryPayload::load(folder(), deciding);
        payload->initializeFileRelations();
        payload->setActive(true);
        std::ofstream(folder() / "2020/07-01 Trip/img1.jpg") << "photo";
        std::ofstream(folder() / "2020/Individual Photos/img2.jpg") << "photo";
        // The sample's event already lists img1.jpg, which leaves img3.jpg as the file the scan
        // has to add to that event.
        std::ofstream(folder() / "2020/07-01 Trip/img3.jpg") << "new photo";
        int quickRevisions = 0;
        // The returned connection is kept in a variable so that the handler stays connected while
        // the scan runs.
        auto counted = payload->signals().triggerQuickRevision.connect([&] { ++quickRevisions; });
        runBody([&](Activity::Context& c) { payload->performScan(c); });
        auto event = test::onlyEvent(payload->library());
        std::vector<std::string> names;
        event.files().get().forEach([&](Node<FileNodeData> file) { names.emplace_back(file.path().view()); });
        // The order in which the event yields its files is not part of the check, so the names are
        // sorted before comparing.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"img1.jpg", "img3.jpg"}));
        // A lower bound only: the scan may ask for a quick revision more than once.
        EXPECT_GE(quickRevisions, 1);
        // The new file is marked for a relation update of its event.
        EXPECT_TRUE(payload->changeTracker()->changedContainers().contains(event.runtimeID()));
        EXPECT_EQ(decisions.asked, 0);  // a new file is no ambiguous change
        runBody([&](Activity::Context& c) { payload->performOrganization(c); });
        // The scan changed the library in memory; organisation is what writes the event's own
        // file. Finding the new name in its text shows that the adopted photo reached the disk.
        EXPECT_NE(readText(folder() / "2020/07-01 Trip" / test::eventFileName).find("img3.jpg"), std::string::npos);
        payload->shutdown();
    });
}

// Counts head changes over three calls: the first makes head 1, the second finds the catalog
// unchanged and leaves the count at 1, and the third follows a rename and raises it to 2.
TEST_F(LocalLibraryPayloadTest, OnlyAChangedCatalogMakesANewHeadRevision)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        int heads = 0;
        auto counted = payload->signals().headRevisionChange.connect([&] { ++heads; });
        payload->createRevision();
        EXPECT_EQ(heads, 1);
        payload->createRevision();
        EXPECT_EQ(heads, 1);
        payload->library().rootNode().name(Text("Renamed Library"));
        payload->createRevision();
        EXPECT_EQ(heads, 2);
        runBody([&](Activity::Context& c) { payload->cleanUpRevisions(c); });
        payload->shutdown();
        // Once closed, a payload refuses to make revisions by throwing, where a repeated shutdown
        // is simply ignored.
        EXPECT_THROW(payload->createRevision(), std::runtime_error);
    });
}

TEST_F(LocalLibraryPayloadTest, TheInitialRelationPassRunsOnceAndMarksEveryContainer)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        int immediate = 0;
        auto counted = payload->signals().triggerImmediateFileRelationsUpdate.connect([&] { ++immediate; });
        payload->initializeFileRelations();
        payload->initializeFileRelations();
        // Two calls but one signal: the second initialisation is a no-op, so callers need not
        // track whether the first pass was already requested.
        EXPECT_EQ(immediate, 1);
        EXPECT_EQ(payload->changeTracker()->changedContainers().size(), 2u);
        // Works through the marks within the call, so the set can be checked straight away without
        // waiting for a task.
        payload->updateFileRelations();
        EXPECT_TRUE(payload->changeTracker()->changedContainers().empty());
        payload->shutdown();
    });
}

// A pull brings a sidecar, the keyword it carries and the photo's membership
// in one change; the keyword refresh may run before the relation refresh
// that the same change asked for. It relates the marked container first, so
// the photo keeps the keyword its sidecar holds.
TEST_F(LocalLibraryPayloadTest, AKeywordRefreshRelatesANewSidecarBeforeReadingItsKeywords)
{
    writeSample();
    const auto eventFolder = folder() / "2020/07-01 Trip";
    test::writeJPEG(eventFolder / "img1.jpg");
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        payload->initializeFileRelations();
        // Clears the marks of the initial pass. A mark found on the event later must then come
        // from adding the sidecar.
        payload->updateFileRelations();
        Library& library = payload->library();
        ImageCache& cache = *payload->imageCache();
        const auto event = test::onlyEvent(library);
        Node<FileNodeData> photo;
        event.files().get().forEach([&](Node<FileNodeData> file) { photo = file; });
        ASSERT_EQ(photo.path().view(), "img1.jpg");
        // Caches the photo's metadata before the sidecar is written. The cached state therefore
        // knows nothing of the sidecar's keyword, and a refresh that relied on it alone could take
        // the photo out of "Beach".
        cache.loadMetadata(library.getNodeID(photo.runtimeID()).id, [photo] { return photo.url(); });

        // The path is relative to the temporary directory, so it starts with "lib", the library
        // folder. The file goes to disk before its node is created, as it would have to be there
        // for its keywords to be read.
        temp.write("lib/2020/07-01 Trip/img1.xmp", test::xmpPacket("", test::subjectBag({"Beach"})));
        FileNodeData sidecarData;
        sidecarData.path = NodePath(Text("img1.xmp"));
        const auto sidecar = library.create(std::move(sidecarData));
        event.files().add(sidecar);
        KeywordNodeData beachData;
        beachData.keyword = Text("Beach");
        // The keyword already lists the photo when it enters the library, so the refresh has a
        // membership to keep and not one to create.
        beachData.items.add(photo);
        library.rootNode().keywords().add(library.create(std::move(beachData)));
        // A precondition for the rest of the test: adding the sidecar must have marked the event,
        // since the refresh finds containers to relate by their marks.
        ASSERT_TRUE(payload->changeTracker()->changedContainers().contains(event.runtimeID()));

        const auto keywordsOfPhoto = [&] { return test::keywordPathsOf(library, photo); };
        payload->refreshKeywords();
        // No relation update was called since the sidecar was added, so both the relation and the
        // emptied set are the work of refreshKeywords itself.
        EXPECT_TRUE(hasRelation(photo, sidecar, FileRelation::sidecar));
        EXPECT_TRUE(payload->changeTracker()->changedContainers().empty());
        EXPECT_EQ(keywordsOfPhoto(), std::set<std::string>{"Beach"});

        // The relation task that follows finds nothing left; the keyword stays.
        payload->updateFileRelations();
        payload->refreshKeywords();
        EXPECT_EQ(keywordsOfPhoto(), std::set<std::string>{"Beach"});
        payload->shutdown();
    });
}

// A synchronisation brings a new event whole, as a revision's graph makes
// it: a photo, its sidecar and the photo's keyword. No relation of the event
// is computed yet when the keyword refresh runs; the photo keeps the keyword
// its sidecar holds.
TEST_F(LocalLibraryPayloadTest, AKeywordRefreshReadsThePhotosOfAnEventThatArrivedWholeWithTheirSidecars)
{
    writeSample();
    const auto eventFolder = folder() / "2021/03-02 Coast";
    test::writeJPEG(eventFolder / "img2.jpg");
    temp.write("lib/2021/03-02 Coast/img2.xmp", test::xmpPacket("", test::subjectBag({"Beach"})));
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        payload->initializeFileRelations();
        payload->updateFileRelations();
        Library& library = payload->library();
        EventNodeData eventData;
        // Paths in nodes are URL-escaped: the folder on disk has a plain space in its name, and
        // the node spells it "%20".
        eventData.localPath = NodePath(Text("2021/03-02%20Coast"));
        Node<FileNodeData> photo;
        // The photo has to come first in this list, because the first node created is the one kept
        // as photo. Both files are put into the event's data before the event exists, so no file
        // is ever added to an event already in the library.
        for (const char* name : {"img2.jpg", "img2.xmp"}) {
            FileNodeData fileData;
            fileData.path = NodePath(Text(name));
            const auto file = library.create(std::move(fileData));
            eventData.files.add(file);
            if (!photo)
                photo = file;
        }
        library.rootNode().events().add(library.create(std::move(eventData)));
        KeywordNodeData beachData;
        beachData.keyword = Text("Beach");
        beachData.items.add(photo);
        library.rootNode().keywords().add(library.create(std::move(beachData)));
        // Here the sidecar is already on disk when the metadata is loaded, but nothing has related
        // it to the photo yet. Knowing the file exists is not enough; the refresh has to make the
        // connection.
        payload->imageCache()->loadMetadata(library.getNodeID(photo.runtimeID()).id, [photo] { return photo.url(); });

        payload->refreshKeywords();
        EXPECT_EQ(test::keywordPathsOf(library, photo), std::set<std::string>{"Beach"});
        payload->shutdown();
    });
}

TEST_F(LocalLibraryPayloadTest, AVanishedFolderFailsTheLibraryAtItsNextOrganisation)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        std::vector<std::pair<PayloadState, std::string>> failures;
        auto listened = payload->signals().libraryFailed.connect(
            [&](PayloadState state, const std::string& reason) { failures.emplace_back(state, reason); });
        // Moves the whole folder away under the loaded payload, lock file included, so its next
        // organisation meets a path that no longer exists.
        std::filesystem::rename(folder(), temp.path() / "moved");
        runBody([&](Activity::Context& c) { payload->performOrganization(c); });
        EXPECT_EQ(payload->state(), PayloadState::failed);
        // The state changes within the organisation, while the signal may be delivered later by
        // the loop. Yielding lets the loop run until the handler has been called.
        while (failures.empty())
            yield();
        ASSERT_EQ(failures.size(), 1u);
        // The signal carries the state the payload was in before it failed, hence open here
        // although state() already says failed.
        EXPECT_EQ(failures[0], std::make_pair(PayloadState::open, std::string("Library directory not found")));
        // With the folder gone there is nowhere to save to, so the payload is closed by
        // discarding. This also shows that a failed payload can still reach closed.
        payload->discardAll();
        EXPECT_EQ(payload->state(), PayloadState::closed);
    });
}

TEST_F(LocalLibraryPayloadTest, ExportUpdatesTakeEveryMarkedCollectionAndDropDeletedOnes)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        auto root = payload->library().rootNode();
        auto kept = payload->library().create(ExportCollectionNodeData{});
        auto deleted = payload->library().create(ExportCollectionNodeData{});
        root.groupItems().add(kept);
        root.groupItems().add(deleted);
        payload->changeTracker()->markAllExportCollections();
        // Removed after being marked, so the update meets a mark whose collection is no longer in
        // the library. It must drop that mark without recording an error.
        root.groupItems().remove(deleted);
        std::vector<ExportCollectionError> errors;
        runBody([&](Activity::Context& c) { payload->updateExportCollections(c, errors); });
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(payload->changeTracker()->changedExportCollections().empty());

        // A cancelled update leaves the collection it was at and those it did not reach marked.
        root.groupItems().add(payload->library().create(ExportCollectionNodeData{}));
        payload->changeTracker()->markAllExportCollections();
        auto update = runActivity([&](Activity::Context& c) {
            // Keeps the activity busy until cancel has been called below. The sleep cannot be
            // interrupted, so the update itself is entered with the cancellation already pending.
            sleepUninterruptible(std::chrono::milliseconds(5));
            payload->updateExportCollections(c, errors);
        });
        update->cancel();
        update->joinUninterruptible();
        // The two marks are the kept collection and the one added above. The deleted one is no
        // longer among the group items and was not marked again.
        EXPECT_EQ(payload->changeTracker()->changedExportCollections().size(), 2u);
        payload->shutdown();
    });
}

// Returns the last folder visited, or an empty node if there is none, so it is only meaningful for
// a library with a single shoe box folder such as the sample.
Node<ShoeBoxFolderNodeData> onlyShoeBoxFolder(Library& library)
{
    Node<ShoeBoxFolderNodeData> found;
    library.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) { found = folder; });
    return found;
}

TEST_F(LocalLibraryPayloadTest, StorageFlagsAreSetAtTheOrganisationSetUpAndRefreshedByEveryOrganisation)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        test::LogCapture log;
        auto payload = LocalLibraryPayload::load(folder(), context());
        Library& library = payload->library();
        auto event = test::onlyEvent(library);
        auto photos = onlyShoeBoxFolder(library);
        event.localFlags().keepLocally(true);
        // Setting the local flag does not touch the runtime flag; that one is derived and changes
        // only when the storage flags are refreshed.
        EXPECT_FALSE(event.runtimeFlags().storeLocally());
        // This device's instance holds only what it is told to keep.
        payload->setupOrganization();
        EXPECT_TRUE(log.contains("Updating local storage flags..."));
        EXPECT_TRUE(event.runtimeFlags().storeLocally());
        EXPECT_FALSE(photos.runtimeFlags().storeLocally());
        // Switched to keep everything: the next organisation flags the rest.
        library.rootNode().instance().syncLimitMode(SyncLimitMode::none);
        // Changing the limit mode has no immediate effect either, which makes the organisation
        // below the one step that can set the flag.
        EXPECT_FALSE(photos.runtimeFlags().storeLocally());
        runBody([&](Activity::Context& c) { payload->performOrganization(c); });
        EXPECT_TRUE(photos.runtimeFlags().storeLocally());
        payload->shutdown();
    });
}

TEST_F(LocalLibraryPayloadTest, TheSyncAndFetchTasksRefreshTheStorageFlagsOfActiveLibrariesOnly)
{
    struct Case {
        const char* name;
        LibraryTaskKind kind;
        bool active;
    };
    const Case cases[] = {
        {"sync, active", LibraryTaskKind::sync, true},
        {"collect missing files, active", LibraryTaskKind::collectMissingFiles, true},
        {"sync, inactive", LibraryTaskKind::sync, false},
        {"collect missing files, inactive", LibraryTaskKind::collectMissingFiles, false},
    };
    for (const Case& c : cases) {
        // All cases share one fixture, so each starts by wiping the temporary directory. Flags or
        // files left by the previous case would otherwise decide the next one.
        std::filesystem::remove_all(temp.path());
        writeSample();
        test::runInLoopWithDrives([&] {
            ServerLibraryUI ui;
            auto registry = makeRegistry(ui);
            PayloadRef payload = registry->loadLibrary(folder(), c.active);
            auto photos = onlyShoeBoxFolder(payload->library());
            // With no sync limit a refresh sets the folder's flag. The flag afterwards therefore
            // tells whether a refresh took place, and the expected value is simply the case's
            // active state.
            payload->library().rootNode().instance().syncLimitMode(SyncLimitMode::none);
            registry->tasks().execute(c.kind, {});
            EXPECT_EQ(photos.runtimeFlags().storeLocally(), c.active) << c.name;
            registry->dispose();
        });
    }
}

TEST_F(LocalLibraryPayloadTest, ASynchronisationPullsIntoTheFolderStorageAndNeverThrows)
{
    writeSample();
    // Both rounds use the same library on disk: the second loads what the first shut down.
    for (bool available : {false, true}) {
        SCOPED_TRACE(available);
        test::runInLoopWithDrives([&] {
            test::LogCapture log;
            fakes::FakeSyncServer server(&self);
            server.addDevice(9, SyncDeviceState::connected);
            // Planted so the test can tell a replaced log from an extended one: after success the
            // list is empty, and after a failure it holds the new error alone.
            server.errorLogs[fakes::host(9)] = {"earlier error"};
            LocalLibraryContext withSync = context();
            const SyncTarget* pulledInto = nullptr;
            BramoLibraryStorageFolder* storage = nullptr;
            FolderLibraryRevStorage* revisions = nullptr;
            if (available) {
                // Returning without throwing counts as authorised, so the synchronisation goes on
                // to the pull.
                withSync.syncHooks.checkInstanceAuthorization = [](const PeerAPIGetter&, const NodeID&,
                                                                   const NodeID&, const std::function<bool()>&) {};
                withSync.syncHooks.synchronizeFrom
                    = [&](const SyncTarget& target, const PeerAPIGetter&, const NodeID&, bool,
                          const SyncProgressCallback&, const SyncFileErrorCallback&, const std::function<void()>&) {
                          // The target is only known to exist during this call. Its storage and
                          // revisions are copied out here, and the pointer to the target itself is
                          // later compared with null but not followed.
                          pulledInto = &target;
                          storage = target.storage;
                          revisions = target.revisions;
                          return RevisionID{};
                      };
            }
            auto payload = LocalLibraryPayload::load(folder(), withSync);
            // Registers device 9 as a further instance of the library, matching the host that the
            // fake server and the accessor use.
            auto remote = addNewInstance(payload->library(), fakes::deviceOf(9), NodeID::generate());
            BramoAPIAccessor accessor(server, fakes::host(9));
            runBody([&](Activity::Context& c) { payload->synchronizeWithInstance(remote, accessor, c); });
            if (available) {
                EXPECT_NE(pulledInto, nullptr);
                EXPECT_EQ(storage, payload->storage());
                EXPECT_EQ(revisions, payload->revStorage());
                EXPECT_EQ(server.errorLogs[fakes::host(9)], std::vector<std::string>{});
            } else {
                // Until synchronisation is available the access check fails.
                EXPECT_EQ(server.errorLogs[fakes::host(9)],
                          std::vector<std::string>{"Querying the remote library instance resulted in an error: "
                                                   "Instance synchronisation is not available"});
                EXPECT_TRUE(log.contains("Remote instance authorization check failed"));
            }
            payload->shutdown();
        });
    }
}

TEST_F(LocalLibraryPayloadTest, TheOwnInstanceTakesThisDevicesCurrentIdentity)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        auto own = payload->library().rootNode().instance();
        // Gives the own instance a stale name and an all-zero host ID, so both fields have to be
        // rewritten to pass.
        own.hostName(Text("old name"));
        own.hostID(FixedBytes<32>{});
        ServerLibraryUI ui;
        // The call returns false even though it updates name and ID, so the result must not be
        // read as "nothing was changed".
        EXPECT_FALSE(payload->correctInstance(KnownInstancePlace{true, folder()}, self.selfDevice(), ui));
        EXPECT_EQ(own.hostName().view(), "me@box");
        EXPECT_EQ(own.hostID(), self.selfDevice().id);
        payload->shutdown();
    });
}

std::string readLock(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands for a holder other than this payload. Nothing in the tests renews it, so a waiting loader
// sees the same contents until it gives the holder up.
const LockFileContents foreignLock{{"elsewhere", "someone", 4242, 2}, 9, false};

TEST_F(LocalLibraryPayloadTest, ALockHeldElsewhereIsWaitedForWithItsProgressShown)
{
    writeSample();
    std::ofstream(lockFile(), std::ios::binary) << lockFileText(foreignLock);
    test::runInLoopWithDrives([&] {
        std::vector<std::pair<FSLock::InstanceID, std::filesystem::path>> waits;
        LocalLibraryContext waiting = context();
        waiting.lockRenewDelay = std::chrono::milliseconds(400);  // the holder counts as gone after 1.2 s
        waiting.notifyWaiting = [&](const FSLock::InstanceID& holder, const std::filesystem::path& path) {
            waits.emplace_back(holder, path);
        };
        // Every state the lock check shows: amount text, amount done and total.
        std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> shown;
        std::shared_ptr<Activity> check;
        ConnectionContainer connections;
        // Watches for the lock check to appear among the running activities, since load creates it
        // internally and gives no access to it. The handlers are connected before load, which
        // returns only when the wait is over.
        connections += activitiesChangedSignal().connect([&] {
            for (const auto& activity : activeActivities()) {
                // Once the check is found, later changes of the list are ignored. Connecting again
                // would record each progress step twice.
                if (check || activity->title() != "Checking If Lock Is Still Active")
                    continue;
                check = activity;
                EXPECT_EQ(check->libraryPath(), folder());
                connections += check->amountChangeSignal().connect([&](std::int64_t, std::int64_t) {
                    shown.emplace_back(check->amountText(), check->amountDone(), check->totalAmount());
                });
            }
        });
        auto payload = LocalLibraryPayload::load(folder(), waiting);
        EXPECT_EQ(payload->state(), PayloadState::open);
        // Waiting is announced once per load, not once for each look at the lock file.
        ASSERT_EQ(waits.size(), 1u);
        EXPECT_EQ(waits[0].first, foreignLock.instanceID);
        EXPECT_EQ(waits[0].second, folder());
        ASSERT_TRUE(check);
        ASSERT_FALSE(shown.empty());
        for (const auto& [text, done, total] : shown) {
            // The total is the waiting time in milliseconds: three renew delays of 400 make 1200.
            EXPECT_EQ(total, 1200);
            // Integer division rounds down, so 700 of 1200 ms reads "58 %" and 600 reads "50 %".
            EXPECT_EQ(text, std::to_string(done * 100 / 1200) + " %");
        }
        EXPECT_GE(std::get<1>(shown.back()), 600);  // the wait went on until the holder counted as gone
        // The file no longer holds the foreign text, which shows that the loader took the lock
        // over.
        EXPECT_NE(readLock(lockFile()), lockFileText(foreignLock));
        payload->shutdown();
        EXPECT_EQ(check->state(), Activity::State::finished);
    });
}

TEST_F(LocalLibraryPayloadTest, ALostLockIsReportedAndLeftToItsNewHolder)
{
    writeSample();
    test::runInLoopWithDrives([&] {
        LocalLibraryContext quick = context();
        // A short renew delay makes the payload look at its lock often, so the loss shows up well
        // inside the polling time below.
        quick.lockRenewDelay = std::chrono::milliseconds(100);
        auto payload = LocalLibraryPayload::load(folder(), quick);
        std::vector<PayloadState> failures;
        ConnectionContainer connections;
        connections += payload->signals().libraryFailed.connect(
            [&](PayloadState state, const std::string&) { failures.push_back(state); });
        // Overwrites the lock in place while the payload holds it, as another holder taking it
        // over would.
        std::ofstream(lockFile(), std::ios::binary | std::ios::trunc) << lockFileText(foreignLock);
        // Waits up to 3 s, 300 rounds of 10 ms, and stops at the first failure. A loss that is
        // never noticed ends in a failed assertion and not in a hang.
        for (int i = 0; i < 300 && failures.empty(); ++i)
            sleep(std::chrono::milliseconds(10));
        ASSERT_EQ(failures, std::vector<PayloadState>{PayloadState::open});
        EXPECT_EQ(payload->state(), PayloadState::open);  // the failure leaves the state to the registry
        payload->shutdown();
        EXPECT_EQ(payload->state(), PayloadState::closed);
        // Shutdown normally removes the lock file. Here it belongs to someone else, so it must
        // still be there with its contents unchanged.
        EXPECT_EQ(readLock(lockFile()), lockFileText(foreignLock));
    });
}

// Every entry below a folder with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> entriesBelow(
    const std::filesystem::path& folder)
{
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Directories count as size 0, because file_size has no portable meaning for them. Their
        // modification time still reveals entries added or removed.
        const std::uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
        entries[entry.path().string()] = {size, entry.last_write_time()};
    }
    return entries;
}

TEST_F(LocalLibraryPayloadTest, AForcedUnloadEndsEveryWriteOfTheLibraryBeforeItReturns)
{
    writeSample();
    // Declared outside the loop run because the IDs are compared with the metadata store after the
    // library is gone.
    std::vector<ULID> files;
    test::runInLoopWithDrives([&] {
        ServerLibraryUI ui;
        auto registry = makeRegistry(ui);
        PayloadRef library = registry->loadLibrary(folder(), true);
        // The IDs are collected before the unload, while the nodes can still be looked up in the
        // library.
        for (Node<FileNodeData> file : filesOf(library->library()))
            files.push_back(library->library().getNodeID(file.runtimeID()).id);
        registry->forceUnloadLibrary(library);
        EXPECT_EQ(library->state(), PayloadState::closed);
        EXPECT_FALSE(std::filesystem::exists(lockFile()));
        // Nothing is written once the unload returned, while the loop runs on.
        const auto unloaded = entriesBelow(folder());
        // Sleeping keeps the loop turning for 300 ms, which gives any timer or task that survived
        // the unload a chance to write and be noticed.
        sleep(std::chrono::milliseconds(300));
        EXPECT_EQ(entriesBelow(folder()), unloaded);
        registry->dispose();
        // Disposing the registry afterwards must not save the unloaded library a second time.
        EXPECT_EQ(entriesBelow(folder()), unloaded);
    });
    // The metadata cache on disk is whole: a record for every file.
    ASSERT_FALSE(files.empty());
    // Opens the store afresh from disk, so the records seen are those the unload wrote and not
    // ones still held in memory.
    test::runInLoop([&] {
        MetadataStore store(folder() / ".cache" / "metadata");
        EXPECT_EQ(store.itemCount(), files.size());
        for (const ULID& id : files)
            EXPECT_TRUE(store.contains(id)) << id.toString();
    });
}

TEST_F(LocalLibraryPayloadTest, DiscardingSavesNothingAndLeavesTheLockFile)
{
    writeSample();
    const std::string catalog = readText(folder() / test::libraryFileName);
    test::runInLoopWithDrives([&] {
        auto payload = LocalLibraryPayload::load(folder(), context());
        // Leaves an unsaved change in the library; if discarding saved, the catalog text would
        // differ from the copy read before loading.
        payload->library().rootNode().name(Text("Renamed Library"));
        payload->discardAll();
        EXPECT_EQ(payload->state(), PayloadState::closed);
        EXPECT_EQ(readText(folder() / test::libraryFileName), catalog);
        // Unlike shutdown, discarding does not remove the lock file, so the folder still looks
        // locked to the next loader until that lock counts as expired.
        EXPECT_TRUE(std::filesystem::exists(lockFile()));
    });
}

} // namespace
} // namespace quillo::registry

namespace quillo::registry {
namespace {

// A library whose own instance auto-imports from "card" beside it.
class PayloadAutoImportTest : public LocalLibraryPayloadTest {
protected:
    std::filesystem::path card() const { return temp.path() / "card"; }

    void writeWithSource()
    {
        std::filesystem::create_directories(card());
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(folder()));
            storage.assignLibrary(test::sampleLibrary(folder()));
            Library& lib = storage.library();
            const auto instance = lib.create(InstanceNodeData{}, NodeID::generate());
            // The instance has to be in the list of instances and also be set as the library's
            // own. The auto-import source hangs on the own instance, which is where this device's
            // settings are kept.
            lib.rootNode().instances().add(instance);
            lib.rootNode().instance(instance);
            AutoImportNodeData data;
            data.url = urlNode(card());
            instance.autoImports().add(lib.create(std::move(data), NodeID::generate()));
            storage.dispose(false);
        });
    }
};

TEST_F(PayloadAutoImportTest, FilesArrivingAtASourceGoToTheImportCallbackOrAreSkippedWithoutOne)
{
    for (bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback);
        // Each round needs an empty source folder; the photo of the first round would otherwise
        // already be there when the second one starts.
        std::filesystem::remove_all(temp.path());
        writeWithSource();
        test::runInLoopWithDrives([&] {
            test::LogCapture log;
            std::vector<std::string> imported;
            LocalLibraryContext withImports = context();
            if (withCallback) {
                withImports.importCallback = [&](const AutoImporterEvent& event) {
                    // The event is only borrowed for the callback, while the activity may run
                    // later, so the source path is copied into the lambda. The result list is
                    // captured by reference and outlives the payload.
                    return runActivity([&, source = event.sourcePath.toString()](Activity::Context&) {
                        imported.push_back(source);
                    });
                };
            }
            auto payload = LocalLibraryPayload::load(folder(), withImports);
            payload->setActive(true);
            runBody([&](Activity::Context& c) { payload->performScan(c); });
            // Written after the scan, so the file arrives at a source that the active payload
            // already knows.
            std::ofstream(card() / "DSC_0001.JPG") << "photo";
            bool done = false;
            // Polls for up to 5 s, 500 rounds of 10 ms. Without a callback the only visible sign
            // is the log line, so that is what ends the wait.
            for (int i = 0; i < 500 && !done; ++i) {
                sleep(std::chrono::milliseconds(10));
                done = withCallback ? !imported.empty() : log.contains("No import handler is set");
            }
            EXPECT_TRUE(done);
            if (withCallback) {
                // The event names the source folder, not the photo that arrived in it.
                EXPECT_EQ(imported.front(), urlNode(card()).toString());
            }
            payload->shutdown();
        });
    }
}

TEST_F(PayloadAutoImportTest, DeactivationStopsAutoImportsAndReactivationRefreshesExportsOnce)
{
    writeWithSource();
    test::runInLoopWithDrives([&] {
        std::vector<std::string> imported;
        LocalLibraryContext withImports = context();
        withImports.importCallback = [&](const AutoImporterEvent& event) {
            return runActivity([&, source = event.sourcePath.toString()](Activity::Context&) {
                imported.push_back(source);
            });
        };
        // Waits up to 5 s for the given number of imports and returns the count reached, so a
        // timeout shows up as a wrong number in the caller's check.
        auto waitForImports = [&](std::size_t count) {
            for (int i = 0; i < 500 && imported.size() < count; ++i)
                sleep(std::chrono::milliseconds(10));
            return imported.size();
        };
        auto payload = LocalLibraryPayload::load(folder(), withImports);
        payload->setActive(true);
        runBody([&](Activity::Context& c) { payload->performScan(c); });
        std::ofstream(card() / "DSC_0001.JPG") << "photo";
        ASSERT_EQ(waitForImports(1), 1u);

        // Counting starts after the first activation, so only the effect of switching off and on
        // again is measured.
        int exports = 0;
        ConnectionContainer connections;
        connections += payload->signals().triggerExportCollectionUpdate.connect([&] { ++exports; });
        payload->setActive(false);
        EXPECT_EQ(exports, 0);
        std::ofstream(card() / "DSC_0002.JPG") << "photo";
        // There is no event to wait for when nothing should happen, so the test allows a fixed
        // time in which an import would have shown up.
        sleep(std::chrono::milliseconds(1500));
        EXPECT_EQ(imported.size(), 1u);

        payload->setActive(true);
        EXPECT_EQ(exports, 1);
        // The photo that arrived while the library was inactive is not lost: reactivation picks it
        // up, which brings the count from 1 to 2.
        EXPECT_EQ(waitForImports(2), 2u);
        payload->shutdown();
    });
}

} // namespace
} // namespace quillo::registry
