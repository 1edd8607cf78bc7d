// The moves a synchronisation owes the disk once its merged catalog is
// saved: recorded first, finished by the next load or synchronisation when
// the run was cut short, each file moved only while its bytes still lie
// where the record found them.
#include "librarystorage/sync/PendingMoves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text/Hex.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/sync/FilePlaces.h"
#include "librarystorage/sync/HeadUpdate.h"
#include "librarystorage/sync/RevisionFetching.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/registry/FolderContent.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/librarystorage/support/ForwardingRevStorage.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;

// The two contents differ, and with them their checksums, so reading a place on disk tells which
// device's file lies there.
const std::string madeHere = "<x:xmpmeta>Beach</x:xmpmeta>";
const std::string madeThere = "<x:xmpmeta>Sunset</x:xmpmeta>";

void put(const fs::path& file, const std::string& content)
{
    // Parent folders are made on the way, and a file already there is replaced: the cases below
    // use that to put other bytes at an old place.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

class TestSelf final : public SelfDeviceSource {
public:
    // The number this device goes by when a library folder is loaded through LocalLibraryPayload.
    DeviceIdentity selfDevice() const override { return world::deviceNumber(2); }
};

// Both devices made a file the merge gives one of the two another name;
// the source's is in its HEAD, this device's in its folder on disk.
struct BothMadeAFile {
    // A first synchronisation runs before the derived constructor adds anything, so both devices
    // share the event and its photo, and the clash made afterwards is the difference the next
    // merge meets.
    BothMadeAFile(const fs::path& base, std::string content) : pair(base), folder(base / "B"), own(std::move(content))
    {
        synchronizeFrom(*pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, false,
            [](const SyncProgress&) { return true; }, {}, {});
    }
    // The tests hold the derived fixtures through a pointer to this base.
    virtual ~BothMadeAFile() = default;

    world::SyncPair pair;
    fs::path folder;
    // Set by the derived constructor once the source has committed its side of the clash; tests
    // that run the merge step by step fetch this revision.
    RevisionID sourceHead;
    // Finds this device's file again after a merge has renamed or moved it, in the same library or
    // in one loaded from a copy of the folder.
    NodeID ownID;
    // What this device's file holds.
    std::string own;
};

// Both devices made the sidecar img1.xmp of the same photo. The source may
// have renamed the event too, which moves its folder here.
struct BothMadeASidecar : BothMadeAFile {
    // The source's sidecar is made and committed first, then this device's is added to its catalog
    // and its disk, without a commit. Both bear one name in one event but have different
    // checksums, so the merge cannot take them for the same file.
    explicit BothMadeASidecar(const fs::path& base, bool eventRenamed = false) : BothMadeAFile(base, madeHere)
    {
        // The folder is stated outright because the sidecar is written there below; the %20 of the
        // catalog's path is the space in the path on disk.
        pair.target.event().localPath(NodePath(Text("2020/07-01%20Trip")));
        FileNodeData there;
        there.path = NodePath(Text("img1.xmp"));
        there.checksum = test::checksumOf(madeThere);
        pair.source.event().files().add(pair.source.library().create(std::move(there)));
        if (eventRenamed)
            pair.source.event().caption(Text("Trip Renamed"));
        // The commit comes after both the new sidecar and the new caption, so that the one
        // revision carries them together.
        sourceHead = pair.source.commit();
        FileNodeData here;
        here.path = NodePath(Text("img1.xmp"));
        here.checksum = test::checksumOf(madeHere);
        const auto sidecar = pair.target.library().create(std::move(here));
        pair.target.event().files().add(sidecar);
        // The node carries the checksum of exactly the bytes written below, so catalog and disk
        // agree before the merge.
        markContentInPlace(sidecar);
        fs::create_directories(folder / "2020/07-01 Trip");
        put(folder / "2020/07-01 Trip/img1.xmp", madeHere);
        ownID = pair.target.library().getNodeID(sidecar.runtimeID());
    }
};

// Both devices imported a photo N1.jpg of one day, each into a shoe-box
// folder of its own at one path. The merge joins the twins into the one
// with the smaller id, which may be the source's, that has no place here.
struct BothImportedAPhoto : BothMadeAFile {
    // Each device gets a folder with the same path but an id of its own; the flag decides which
    // side holds the smaller id and thereby whose folder the merge keeps.
    BothImportedAPhoto(const fs::path& base, bool sourceFolderOlder) : BothMadeAFile(base, "N1 made here")
    {
        NodeID older = NodeID::generate();
        // The order in which two ids are generated is not relied on: they are swapped if need be,
        // so that "older" is the smaller one.
        NodeID younger = NodeID::generate();
        if (younger < older)
            std::swap(older, younger);
        // With the flag true the source takes the smaller id, and this device's photo ends up in a
        // folder that came from elsewhere. With false this device's own folder stays.
        add(pair.source.library(), sourceFolderOlder ? older : younger, "N1 made there");
        sourceHead = pair.source.commit();
        const auto photo = add(pair.target.library(), sourceFolderOlder ? younger : older, own);
        markContentInPlace(photo);
        put(folder / "2025/Individual Photos/N1.jpg", own);
        ownID = pair.target.library().getNodeID(photo.runtimeID());
    }

    // Makes the photo and a shoe-box folder with the given id around it, and returns the photo so
    // that the caller can note its id. The folder's path and local path are the same.
    static Node<FileNodeData> add(Library& library, const NodeID& folderID, const std::string& content)
    {
        FileNodeData photo;
        photo.path = NodePath(Text("N1.jpg"));
        photo.checksum = test::checksumOf(content);
        const auto file = library.create(std::move(photo));
        ShoeBoxFolderNodeData data;
        data.path = NodePath(Text("2025/Individual%20Photos"));
        data.localPath = data.path;
        data.files.add(file);
        library.rootNode().shoeBox().folders().add(library.create(std::move(data), folderID));
        return file;
    }
};

// Where the library's catalog puts this device's file, and what lies there.
std::string atOwnPlace(Library& library, const NodeID& own)
{
    const auto file = library.getNode<FileNodeData>(own);
    // A file that is gone from the catalog or has no place gives a text that equals no content
    // used here, so the comparison in the test fails with a readable message.
    return file && file.tryGetURL() ? test::readNative(file.tryGetURL().toNativePath()) : "(not in the catalog)";
}

// The files of the catalog listed present whose place holds no file.
std::vector<std::string> presentButAbsent(Library& library)
{
    std::vector<std::string> absent;
    for (const auto file : allFiles(library)) {
        // Files marked missing or lying in the trash make no claim that bytes lie at their place.
        if (file.localFlags().missing() || file.flags().inTrash())
            continue;
        const URLNode url = file.tryGetURL();
        // A file listed present but without a URL counts as absent too, as does one whose place
        // holds a folder.
        if (!url || !fs::is_regular_file(url.toNativePath()))
            absent.emplace_back(file.path().view());
    }
    return absent;
}

// The clashes of one file made on both devices, as a fixture in a base folder.
using Clash = std::function<std::unique_ptr<BothMadeAFile>(const fs::path&)>;

// The clashes are functions, not ready fixtures, because each case needs a fresh one in its own
// folder, built while a loop runs.
const Clash sidecarOnBoth = [](const fs::path& base) { return std::make_unique<BothMadeASidecar>(base); };
// The renamed event adds a second move to the sidecar's own: the folder around it changes place as
// well.
const Clash sidecarOnBothEventRenamed = [](const fs::path& base) {
    return std::make_unique<BothMadeASidecar>(base, true);
};
// This device's photo has to follow into a folder whose id came from the source.
const Clash twinImportsSourceOlder = [](const fs::path& base) {
    return std::make_unique<BothImportedAPhoto>(base, true);
};
// The folder kept is the one this device already has, and the source's photo joins it there.
const Clash twinImportsOwnOlder = [](const fs::path& base) {
    return std::make_unique<BothImportedAPhoto>(base, false);
};

// Each case ends with the same three facts: this device's file holds its own bytes at its place in
// the catalog, no file listed present is absent, and the record is gone. The cases differ in where
// the run stops and in who finishes the moves: the run itself, a load, or the next
// synchronisation.
TEST(PendingMovesTest, AMergedCatalogSavedWithoutItsMovesHasThemFinishedLater)
{
    // The two killed cases call the steps of a synchronisation by hand and stop between them; the
    // cancelled case runs the real one and ends it through its progress callback.
    enum class CutShort { no, killedAfterTheSave, killedAfterTheOrganiser, cancelledBeforeTheMoves };
    struct Case {
        const char* name;
        CutShort how;
        Clash clash;
    };
    const Case cases[] = {
        {"a whole synchronisation", CutShort::no, sidecarOnBoth},
        {"a whole synchronisation, the event renamed", CutShort::no, sidecarOnBothEventRenamed},
        {"a whole synchronisation, twin imports", CutShort::no, twinImportsSourceOlder},
        {"killed right after the merged catalog is saved: the load moves", CutShort::killedAfterTheSave,
         sidecarOnBoth},
        {"the same with the event renamed", CutShort::killedAfterTheSave, sidecarOnBothEventRenamed},
        {"the same with twin imports, the source's folder kept", CutShort::killedAfterTheSave,
         twinImportsSourceOlder},
        {"the same with twin imports, this device's folder kept", CutShort::killedAfterTheSave, twinImportsOwnOlder},
        {"killed after the organiser moved the renamed event's folder", CutShort::killedAfterTheOrganiser,
         sidecarOnBothEventRenamed},
        {"cancelled before the moves: the next synchronisation moves", CutShort::cancelledBeforeTheMoves,
         sidecarOnBoth},
        {"the same with the event renamed", CutShort::cancelledBeforeTheMoves, sidecarOnBothEventRenamed},
        {"the same with twin imports, the source's folder kept", CutShort::cancelledBeforeTheMoves,
         twinImportsSourceOlder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            const std::unique_ptr<BothMadeAFile> made = c.clash(temp.path());
            BothMadeAFile& both = *made;
            const auto goOn = [](const SyncProgress&) { return true; };
            const fs::path record = both.folder / pendingMovesName;
            switch (c.how) {
            case CutShort::no:
                synchronizeFrom(*both.pair.target.storage, *both.pair.target.revisions, both.pair.peer.getter(),
                    both.pair.sourceID, false, goOn, {}, {});
                EXPECT_FALSE(fs::exists(record));
                EXPECT_EQ(atOwnPlace(both.pair.target.library(), both.ownID), both.own);
                EXPECT_EQ(presentButAbsent(both.pair.target.library()), std::vector<std::string>{});
                break;
            case CutShort::killedAfterTheSave:
            // Both kills share the steps up to the saved catalog; the second goes on with the
            // organiser before the folder is copied.
            case CutShort::killedAfterTheOrganiser: {
                // The revision must be held here before its info can be read for the update below.
                fetchRevision(*both.pair.target.revisions, both.pair.peer.getter(), both.pair.sourceID,
                    both.sourceHead, [](std::uint64_t, std::uint64_t) { return true; });
                OldFiles oldFiles;
                OldEvents oldEvents;
                OldShoeBoxFolders oldShoeBoxFolders;
                updateHeadRevision(*both.pair.target.storage, *both.pair.target.revisions, both.pair.sourceID,
                    *both.pair.target.revisions->getRevision(both.sourceHead), oldFiles, oldEvents, oldShoeBoxFolders,
                    {});
                // Without a record at this point the load would have nothing to finish, and the
                // checks after it would say nothing about the record.
                ASSERT_TRUE(fs::exists(record));
                if (c.how == CutShort::killedAfterTheOrganiser) {
                    // Kept from before the organiser runs, since the event's URL names the new
                    // folder afterwards.
                    const fs::path eventFolder = both.pair.target.event().url().toNativePath();
                    updateLocalStorageFlags(*both.pair.target.storage);
                    both.pair.target.storage->organize(false);
                    // Makes sure the organiser really moved the folder: the old path the sidecar
                    // had when the record was written no longer exists, so the load has to find it
                    // in the folder's new place.
                    ASSERT_NE(both.pair.target.event().url().toNativePath(), eventFolder);
                    ASSERT_FALSE(fs::exists(eventFolder));
                }
                // What the kill leaves: the folder as it is now.
                const fs::path killed = temp.path() / "killed";
                // The load works on a copy, because the fixture's storage is still open on the
                // original folder.
                fs::copy(both.folder, killed, fs::copy_options::recursive);
                TestSelf self;
                registry::LocalLibraryContext context;
                context.self = &self;
                test::LogCapture log;
                const auto payload = registry::LocalLibraryPayload::load(killed, context);
                EXPECT_EQ(atOwnPlace(payload->library(), both.ownID), both.own);
                EXPECT_EQ(presentButAbsent(payload->library()), std::vector<std::string>{});
                EXPECT_FALSE(fs::exists(killed / pendingMovesName));
                // Exactly one move is owed in each clash: this device's own file. The folder named
                // is the copy's.
                EXPECT_TRUE(log.contains("Moved 1 files of " + killed.string() + " to their places in the catalog"));
                payload->discardAll();
                break;
            }
            case CutShort::cancelledBeforeTheMoves:
                // Returning false from the callback cancels the run. The metadata stage is
                // reported after the merged catalog and the record are written but before the
                // moves, as the check below confirms.
                synchronizeFrom(*both.pair.target.storage, *both.pair.target.revisions, both.pair.peer.getter(),
                    both.pair.sourceID, false, [](const SyncProgress& p) { return p.stage != SyncStage::metadata; },
                    {}, {});
                ASSERT_TRUE(fs::exists(record));
                // The same call with a callback that lets it run: what the cancelled run left over
                // is finished here, without a load in between.
                synchronizeFrom(*both.pair.target.storage, *both.pair.target.revisions, both.pair.peer.getter(),
                    both.pair.sourceID, false, goOn, {}, {});
                EXPECT_FALSE(fs::exists(record));
                EXPECT_EQ(atOwnPlace(both.pair.target.library(), both.ownID), both.own);
                EXPECT_EQ(presentButAbsent(both.pair.target.library()), std::vector<std::string>{});
                break;
            }
        });
    }
}

// A power loss at any moment of the synchronisation leaves this device's
// sidecar where the catalog that loads puts it, once the load has made the
// moves a record names: the record is durable before the merged catalog
// is, and goes only after the moves.
TEST(PendingMovesTest, EveryPowerLossDuringTheSynchronisationLeavesTheFileAtItsPlaceInTheCatalog)
{
    const std::pair<const char*, Clash> cases[] = {
        {"a sidecar made on both devices", sidecarOnBoth},
        {"the same with the event renamed", sidecarOnBothEventRenamed},
        {"twin imports, the source's folder kept", twinImportsSourceOlder},
        {"twin imports, this device's folder kept", twinImportsOwnOlder},
    };
    // Numbers the cases so that each reports its states under a key of its own, pending_moves_0 to
    // pending_moves_3.
    int index = 0;
    for (const auto& [name, clashOfCase] : cases) {
        SCOPED_TRACE(name);
        const Clash& clash = clashOfCase;
        const std::string key = "pending_moves_" + std::to_string(index++);
        test::TempDir temp;
        // Declared outside the loop's function because its id and content are still compared with
        // every state after that loop has ended.
        std::unique_ptr<BothMadeAFile> both;
        // Watches this device's library folder, the one named "B" that the fixture works in.
        test::PowerLossStorage recording(temp.path() / "B");
        test::runInLoopWithDrives([&] {
            both = clash(temp.path());
            // Fetched before the recording starts, so that this transfer is not among the recorded
            // writes.
            fetchRevision(*both->pair.target.revisions, both->pair.peer.getter(), both->pair.sourceID,
                both->sourceHead, [](std::uint64_t, std::uint64_t) { return true; });
            // Its file is in the catalog files, as once it was stored.
            both->pair.target.storage->save();
            // The save and the commit put this device's file into the state the recording starts
            // from. Otherwise an early power loss would leave a catalog without the file, and the
            // check on its place would fail for a reason that has nothing to do with moves.
            both->pair.target.commit();
            recording.start();
            synchronizeFrom(*both->pair.target.storage, *both->pair.target.revisions, both->pair.peer.getter(),
                both->pair.sourceID, false, [](const SyncProgress&) { return true; }, {}, {});
            recording.stop();
            // The uninterrupted run has to end right before its partial states are worth looking
            // at.
            ASSERT_EQ(atOwnPlace(both->pair.target.library(), both->ownID), both->own);
        });
        // Summed over the states loaded, to prove further down that some of them really depended
        // on the record.
        int movedAtLoad = 0;
        int loaded = 0;
        std::set<std::string> seen;
        test::TempDir scratch;
        // Rebuilds the folder as each possible power loss would leave it and hands it to the
        // function, which loads it as a library and checks it.
        auto result = recording.forEachState(scratch.path() / "B", [&](const fs::path& state, const std::string& what) {
            SCOPED_TRACE(what);
            // Each state of the catalog, the record and the files loads once.
            std::string key;
            // States that differ only below .revs count as one. The zero bytes part names from
            // contents, so that a file "a" holding "bc" and a file "ab" holding "c" give different
            // keys.
            for (const auto& [file, content] : test::folderContent(state))
                if (!file.starts_with(".revs"))
                    key += file + '\0' + content + '\0';
            // The insertion fails for a key already seen, and the state is passed over.
            if (!seen.insert(key).second)
                return;
            ++loaded;
            test::runInLoop([&] {
                BramoLibraryStorageFolder storage(urlNode(state));
                Library& library = storage.load();
                // The storage is loaded directly here, so the test makes the owed moves itself;
                // the number returned is 0 for states that owe nothing.
                movedAtLoad += static_cast<int>(finishPendingMoves(storage));
                EXPECT_EQ(atOwnPlace(library, both->ownID), both->own);
                EXPECT_FALSE(fs::exists(state / pendingMovesName));
                storage.dispose(false);
                shutdownDriveWatcher();
            });
        });
        std::cout << "[power loss] " << name << ": " << loaded << " states loaded, " << movedAtLoad
                  << " moves made at their load" << std::endl;
        // If no state had needed a move at its load, the checks above would hold even without a
        // record.
        EXPECT_GT(movedAtLoad, 0) << "no state needed the record";
        test::reportPowerLossStates(std::string("synchronisation owing a move, ") + name, key, result, recording);
        // The fixture was built in a loop with drives, and it is taken down in one too.
        test::runInLoopWithDrives([&] { both.reset(); });
    }
}

// A revision store whose snapshot of the library, the merge's first step,
// makes the library's catalog unwritable: the merged catalog's save fails.
class CatalogBreakingRevStorage final : public test::ForwardingRevStorage {
public:
    // Takes the path of the catalog to break; all other calls go through to the inner store.
    CatalogBreakingRevStorage(LibraryRevStorage& inner, fs::path catalog)
        : ForwardingRevStorage(inner), m_catalog(std::move(catalog))
    {
    }
    using ForwardingRevStorage::storeNewHeadRevision;

    LibraryRevision storeNewHeadRevision(Library& library) override
    {
        // The snapshot is stored properly before anything is broken, so that the merge gets past
        // this step and fails at its save.
        LibraryRevision snapshot = ForwardingRevStorage::storeNewHeadRevision(library);
        fs::remove(m_catalog);
        // A folder under the catalog's name can neither be opened for writing nor be replaced by
        // renaming a file over it. The entry inside keeps it from being removed as an empty
        // folder.
        fs::create_directories(m_catalog / "in the way");
        return snapshot;
    }

private:
    fs::path m_catalog;
};

// A merge whose catalog cannot be saved is put back whole: the twin this
// device kept its photo in has its place again, and a later synchronisation
// joins the twins as if none had failed.
TEST(PendingMovesTest, AMergePutBackGivesAJoinedTwinItsPlaceBack)
{
    // The case with the source's folder kept is the telling one: the merge takes the photo out of
    // this device's folder, so putting the merge back has to restore both the folder and its
    // place.
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        const std::unique_ptr<BothMadeAFile> both = twinImportsSourceOlder(temp.path());
        fetchRevision(*both->pair.target.revisions, both->pair.peer.getter(), both->pair.sourceID, both->sourceHead,
            [](std::uint64_t, std::uint64_t) { return true; });
        Library& library = both->pair.target.library();
        Node<ShoeBoxFolderNodeData> ownFolder;
        // The fixture notes the photo's id but not the folder's, so the folder is found by its
        // path while it is still the one with that path here.
        library.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            if (folder.path().view() == "2025/Individual%20Photos")
                ownFolder = folder;
        });
        const URLNode place = ownFolder.tryGetURL();
        // Two empty places would compare equal further down, so the place has to exist before the
        // merge.
        ASSERT_TRUE(place);
        const fs::path catalog = both->folder / test::libraryFileName;
        CatalogBreakingRevStorage breaking(*both->pair.target.revisions, catalog);
        OldFiles oldFiles;
        OldEvents oldEvents;
        OldShoeBoxFolders oldShoeBoxFolders;
        // One attempt is allowed, so the failed save comes out as an exception instead of being
        // tried again.
        EXPECT_THROW(updateHeadRevision(*both->pair.target.storage, breaking,
                         both->pair.sourceID, *both->pair.target.revisions->getRevision(both->sourceHead), oldFiles,
                         oldEvents, oldShoeBoxFolders, {}, MergeAttempts{1, std::chrono::milliseconds(1)}),
            std::runtime_error);
        // The folder is looked up afresh by its id: this shows that the catalog lists it again,
        // beyond the handle held here still answering.
        const NodeID ownFolderID = library.getNodeID(ownFolder.runtimeID());
        EXPECT_EQ(library.getNode<ShoeBoxFolderNodeData>(ownFolderID).tryGetURL(), place);
        EXPECT_EQ(atOwnPlace(library, both->ownID), both->own);
        // The folder put in the catalog's way goes, with its content, so that the next save can
        // succeed.
        fs::remove_all(catalog);
        synchronizeFrom(*both->pair.target.storage, *both->pair.target.revisions, both->pair.peer.getter(),
            both->pair.sourceID, false, [](const SyncProgress&) { return true; }, {}, {});
        // After the second run the photo may lie in the joined folder, so its place is asked of
        // the catalog instead of being compared with the old one.
        EXPECT_EQ(atOwnPlace(library, both->ownID), both->own);
        EXPECT_EQ(presentButAbsent(library), std::vector<std::string>{});
    });
}

// A record line for the old place, a path below the library folder or, outside it, a URL.
std::string recordLine(test::FileWorld& world, Node<FileNodeData> file, const std::string& content,
                       const fs::path& from)
{
    const StrongChecksum checksum = test::checksumOf(content);
    const std::string id = world.storage->library().getNodeID(file.runtimeID()).toString();
    const URLNode base = urlNode(world.base());
    // A place outside the library folder has no path below it, so the line gets another keyword
    // and the whole URL. The other fields are the same: the file's id and the checksum of the
    // bytes expected there, in hex.
    if (!base.isAncestorOf(urlNode(from)))
        return "move-referenced " + id + " " + toHex(checksum) + " " + urlNode(from).toString() + "\n";
    return "move " + id + " " + toHex(checksum) + " " + pathBelow(base, urlNode(from)).toString() + "\n";
}

// A record line for the old place below the folder of the event that held it.
std::string recordLineIn(test::FileWorld& world, Node<FileNodeData> file, const std::string& content,
                         const char* below)
{
    Library& library = world.storage->library();
    // Five fields parted by spaces: the keyword, the file's id, the checksum, the event's id and
    // the path below that event's folder. Naming the folder by id keeps the line valid when the
    // folder is moved.
    return "move-in " + library.getNodeID(file.runtimeID()).toString() + " " + toHex(test::checksumOf(content)) +
           " " + library.getNodeID(world.nodes.event.runtimeID()).toString() + " " + below + "\n";
}

// The event's folder lies elsewhere since, on disk and in the catalog.
void moveEventFolder(test::FileWorld& world, const char* localPath)
{
    // The old path is read before the local path changes, because the event's URL follows it; the
    // rename then takes its target from the changed node.
    const fs::path from = world.nodes.event.url().toNativePath();
    world.nodes.event.localPath(NodePath(Text(localPath)));
    fs::rename(from, world.nodes.event.url().toNativePath());
}

// Records as a synchronisation cut short leaves them, with the disk in
// the state the cut left: each file whose bytes still lie where the record
// found them goes to its place in the catalog, whatever the record's order;
// nothing else moves, and the record goes.
TEST(PendingMovesTest, ARecordMovesOnlyFilesWhoseBytesStillLieWhereItFoundThem)
{
    // Each case sets up a catalog and a disk, writes the record by hand and calls
    // finishPendingMoves once. What is compared is the number of moves, the damaged lines logged,
    // the files then lying in the event's folder, and which files are marked missing.
    struct Disk {
        // The event's folder as it was before the case's set-up.
        fs::path trip;
        // A folder beside the library, for files it merely refers to.
        fs::path elsewhere;
    };
    struct Case {
        const char* name;
        // Sets the catalog and the disk up; gives the record's moves.
        std::function<std::string(test::FileWorld&, const Disk&)> setUp;
        std::map<std::string, std::string> after; // below the event's folder
        // The number finishPendingMoves has to return: files brought to their place, not counting
        // one set aside to make room.
        std::size_t moved;
        // The number the log has to name; with 0 no such line is expected.
        std::size_t damaged;
    };
    // Gives the state between the save and the move: the bytes lie under the first name, while the
    // catalog already has the second.
    const auto renamed = [](test::FileWorld& world, const char* from, const char* to, const std::string& content) {
        const auto file = world.add(world.nodes.event, from, content);
        file.path(NodePath(Text(to)));
        return file;
    };
    const Case cases[] = {
        {"a file given another name",
         [&](test::FileWorld& w, const Disk& d) {
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             return recordLine(w, file, "A", d.trip / "a.jpg");
         },
         {{"b.jpg", "A"}},
         1, 0},
        {"two names swapped, the record's order against the moves'",
         [&](test::FileWorld& w, const Disk& d) {
             // Each file's new name is still taken by the other, so neither can simply be moved
             // first. The bytes A go from a.jpg to b.jpg and B from b.jpg to a.jpg, and both
             // count.
             const auto first = renamed(w, "a.jpg", "b.jpg", "A");
             const auto second = renamed(w, "b.jpg", "a.jpg", "B");
             return recordLine(w, second, "B", d.trip / "b.jpg") +
                    recordLine(w, first, "A", d.trip / "a.jpg");
         },
         {{"a.jpg", "B"}, {"b.jpg", "A"}},
         2, 0},
        {"moved before the cut",
         [&](test::FileWorld& w, const Disk& d) {
             // The catalog's place already holds the bytes and the old place is empty, so the line
             // is passed over without counting as damaged.
             const auto file = w.add(w.nodes.event, "b.jpg", "A");
             return recordLine(w, file, "A", d.trip / "a.jpg");
         },
         {{"b.jpg", "A"}},
         0, 0},
        {"another file at the old place since",
         [&](test::FileWorld& w, const Disk& d) {
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             // The bytes C do not match the checksum of A in the record. The stranger stays where
             // it is, and the catalog's file, with nothing at b.jpg, has to be marked missing.
             put(d.trip / "a.jpg", "C");
             return recordLine(w, file, "A", d.trip / "a.jpg");
         },
         {{"a.jpg", "C"}},
         0, 0},
        {"something in the way at the new place",
         [&](test::FileWorld& w, const Disk& d) {
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             // The file in the way is kept under a free name, "b (1).jpg", and the recorded file
             // takes b.jpg; the count is 1.
             put(d.trip / "b.jpg", "theirs");
             return recordLine(w, file, "A", d.trip / "a.jpg");
         },
         {{"b.jpg", "A"}, {"b (1).jpg", "theirs"}},
         1, 0},
        {"an old place outside the library's folders",
         [&](test::FileWorld& w, const Disk& d) {
             const auto file = w.add(w.nodes.event, "b.jpg", "A");
             // The bytes exist solely outside the library, at the place the record names. They
             // match the checksum and still are not fetched in: the event's folder stays empty.
             fs::remove(d.trip / "b.jpg");
             put(d.elsewhere / "a.jpg", "A");
             return recordLine(w, file, "A", d.elsewhere / "a.jpg");
         },
         {},
         0, 0},
        {"the folder that held it moved since",
         [&](test::FileWorld& w, const Disk&) {
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             // The bytes now lie in the moved folder. The line names the event and "a.jpg", so the
             // old place is worked out from where the event's folder is now.
             moveEventFolder(w, "2020/07-01%20Moved");
             return recordLineIn(w, file, "A", "a.jpg");
         },
         {{"b.jpg", "A"}},
         1, 0},
        {"a later line naming the same file",
         [&](test::FileWorld& w, const Disk& d) {
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             // Both places hold bytes that match the checksum. The first line settles the file,
             // and c.jpg stays untouched.
             put(d.trip / "c.jpg", "A");
             return recordLine(w, file, "A", d.trip / "a.jpg") + recordLine(w, file, "A", d.trip / "c.jpg");
         },
         {{"b.jpg", "A"}, {"c.jpg", "A"}},
         1, 0},
        {"lines of several files naming one place",
         [&](test::FileWorld& w, const Disk& d) {
             const auto first = renamed(w, "a.jpg", "b.jpg", "A");
             const auto second = w.add(w.nodes.event, "c.jpg", "C");
             second.path(NodePath(Text("d.jpg")));
             // The first line expects C at a.jpg, where A lies, so it moves nothing and leaves the
             // place to the second line. The other file's bytes stay at c.jpg, though the catalog
             // says d.jpg, and it ends up marked missing.
             return recordLine(w, second, "C", d.trip / "a.jpg") + recordLine(w, first, "A", d.trip / "a.jpg");
         },
         {{"b.jpg", "A"}, {"c.jpg", "C"}},
         1, 0},
        {"a line naming a folder that is no event's or shoe-box folder's",
         [&](test::FileWorld& w, const Disk&) {
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             Library& library = w.storage->library();
             // The id in the folder's field is the photo's own. The line is well formed, so it
             // does not count as damaged, but it leads to no folder and nothing moves.
             return "move-in " + library.getNodeID(file.runtimeID()).toString() + " " +
                    toHex(test::checksumOf("A")) + " " + library.getNodeID(file.runtimeID()).toString() +
                    " a.jpg\n";
         },
         {{"a.jpg", "A"}},
         0, 0},
        {"damaged lines among good ones",
         [&](test::FileWorld& w, const Disk& d) {
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             // The good line stands between unsound ones and is still carried out: a line that
             // cannot be read is skipped and does not end the reading.
             return "move 01ARZ3NDEKTSV4RRFFQ69G5FAV nothex " + urlNode(d.trip / "x.jpg").toString() +
                    "\nmove\nsomething else\n" + recordLine(w, file, "A", d.trip / "a.jpg") +
                    "move " + NodeID::generate().toString() + " " + std::string(56, '0') + " not a url\n";
         },
         {{"b.jpg", "A"}},
         1, 3},
        {"lines whose place has no native form before the file's sound line",
         [&](test::FileWorld& w, const Disk& d) {
             // The escaped slash in "..%2F" would put a slash inside a single path segment, so the
             // place cannot be turned into a path on disk. One such line of each of the three
             // kinds makes the count 3. They name the same file as the sound line, which shows
             // that a damaged line does not use up the file's one move.
             const auto file = renamed(w, "a.jpg", "b.jpg", "A");
             const std::string head = w.storage->library().getNodeID(file.runtimeID()).toString() + " " +
                                      toHex(test::checksumOf("A")) + " ";
             const std::string event = w.storage->library().getNodeID(w.nodes.event.runtimeID()).toString();
             return "move " + head + "..%2Fx.jpg\n" + "move-in " + head + event + " ..%2Fa.jpg\n" +
                    "move-referenced " + head + urlNode(d.elsewhere).toString() + "/..%2Fa.jpg\n" +
                    recordLine(w, file, "A", d.trip / "a.jpg");
         },
         {{"b.jpg", "A"}},
         1, 3},
        {"a move that fails: the file is marked missing",
         [&](test::FileWorld& w, const Disk& d) {
             const auto file = renamed(w, "a.jpg", "sub/b.jpg", "A");
             // The new place needs a folder "sub", but a regular file has that name, so the move
             // fails. The bytes stay at a.jpg, and the function returns 0 instead of throwing.
             put(d.trip / "sub", "in the way");
             return recordLine(w, file, "A", d.trip / "a.jpg");
         },
         {{"a.jpg", "A"}, {"sub", "in the way"}},
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            test::TempDir temp;
            test::FileWorld world(temp);
            const Disk disk{world.trip(), temp.path() / "elsewhere"};
            // Taken before the set-up adds its own files: those the sample world brings along have
            // no part in the case and are left out of the check on the missing flag.
            const auto sampleFiles = members<FileNodeData>(world.nodes.event.files());
            // The set-up runs while the record's text is being put together, so catalog and disk
            // are ready before the record is written. The first line is the record's heading.
            const std::string record = "pending moves\n" + c.setUp(world, disk);
            put(world.base() / pendingMovesName, record);
            test::LogCapture log;
            EXPECT_EQ(finishPendingMoves(*world.storage), c.moved);
            EXPECT_EQ(log.contains(std::to_string(c.damaged) + " damaged lines of"), c.damaged > 0);
            // Asked of the catalog after the moves, since a case may have given the event another
            // folder than the one in disk.trip.
            const fs::path folder = world.nodes.event.url().toNativePath();
            std::map<std::string, std::string> after;
            // Goes into subfolders and keeps regular files alone, keyed by their path below the
            // event's folder, so folders do not appear in the comparison.
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file())
                    after[entry.path().lexically_relative(folder).string()] = test::readNative(entry.path());
            // The whole content is compared, so a copy left behind at an old place fails the case
            // just as a file not moved does.
            EXPECT_EQ(after, c.after);
            // The catalog lists a file the case made present only where something lies.
            for (const auto file : members<FileNodeData>(world.nodes.event.files())) {
                if (std::find(sampleFiles.begin(), sampleFiles.end(), file) != sampleFiles.end())
                    continue;
                // The flag has to match the disk both ways: a file brought to its place is
                // present, and one whose move failed or was refused is missing.
                EXPECT_EQ(file.localFlags().missing(), !fs::exists(file.url().toNativePath())) << file.path().view();
            }
            // The record goes even when none of its lines led to a move; it is not kept for
            // another try.
            EXPECT_FALSE(fs::exists(world.base() / pendingMovesName));
            // Applies to the case with a place outside the library: the file there keeps its
            // bytes.
            if (fs::exists(disk.elsewhere / "a.jpg")) {
                EXPECT_EQ(test::readNative(disk.elsewhere / "a.jpg"), "A");
            }
        });
    }
}

} // namespace
} // namespace quillo::sync
