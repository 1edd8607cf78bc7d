/*
 * Clones the source library of a sync pair into temporary folders and checks what is left on the
 * disk, in the registry and in the loaded library. The pair's peer serves the source, and a
 * registry loads the cloned folder as a real payload. The tests steer a clone through two
 * callbacks: progress, which can cancel by returning false or fail by throwing, and the setup
 * hook, which receives the new instance's node. At those moments they cancel, throw, block the
 * disk or copy the folder. Changes to the source are committed before the clone starts, so that
 * its head includes them.
 */
#include "librarystorage/sync/LibraryCloning.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <memory>
#include <vector>

#include "cache/imagecache/ImageCache.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/sync/CloneAfterInvitation.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/librarystorage/registry/FolderContent.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/MessageOf.h"
#include "tests/support/PowerLossStorage.h"
#include "librarystorage/registry/UnfinishedClone.h"

namespace quillo::sync {
namespace cloning_test {

class CloningSelf final : public SelfDeviceSource {
public:
    DeviceIdentity selfDevice() const override { return world::deviceNumber(2); }
};

// A registry whose libraries load as real payloads, and the source to clone from.
struct CloneWorld {
    explicit CloneWorld(const std::filesystem::path& base)
        : pair(base),
          registry(std::make_shared<registry::OfflineSyncServer>(&self), &self, ui, DeviceType::server,
              [this](const std::filesystem::path& folder, const SelfDeviceSource*) -> registry::PayloadRef {
                  // The context gets this world's own device, whatever device the registry passes
                  // along, so that every payload is loaded as the same one.
                  registry::LocalLibraryContext context;
                  context.self = &self;
                  return registry::LocalLibraryPayload::load(folder, context);
              })
    {}
    // The registry is disposed while the device, the UI and the pair still exist; the members are
    // destroyed only after this body.
    ~CloneWorld() { registry.dispose(); }

    // Always clones the pair's source as the pair's target instance. By default nothing is set up
    // and no files are transferred, so a test that needs photos on the disk must ask for them.
    ClonedLibraryInfo clone(const std::filesystem::path& target, const SyncProgressCallback& progress,
        const InstanceSetup& setup = {}, bool transferFiles = false)
    {
        return cloneLibrary(
            pair.peer.getter(), pair.sourceID, pair.targetID, registry, target, transferFiles, progress, {}, setup);
    }

    // The order of these members matters: the registry takes pointers to the device and a
    // reference to the UI, so both must be built before it and outlive it. Its loader also
    // captures this, so a world must stay where it was built.
    CloningSelf self;
    registry::ServerLibraryUI ui;
    world::SyncPair pair;
    registry::LocalLibraryRegistry registry;
};

const SyncProgressCallback goOn = [](const SyncProgress&) { return true; };

TEST(LibraryCloningTest, ACloneIsAnInactiveInstanceOfTheSameLibraryAtTheSourceHead)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        const std::filesystem::path target = temp.path() / "libraries" / "Holiday";
        std::vector<SyncProgress> reports;
        const SyncProgressCallback record = [&](const SyncProgress& progress) {
            reports.push_back(progress);
            return true;
        };
        // The hook's node is turned into its ID at once, so the comparison below needs no node of
        // the clone after the call. The one-element list it is compared with demands a single
        // call, for the new instance.
        std::vector<NodeID> setUp;
        const ClonedLibraryInfo cloned = w.clone(target, record, [&](Node<InstanceNodeData> instance) {
            setUp.push_back(Library::forNode(instance.runtimeID()).getNodeID(instance.runtimeID()));
        });
        EXPECT_EQ(cloned, (ClonedLibraryInfo{target, w.pair.targetID, w.pair.firstHead}));
        EXPECT_EQ(setUp, std::vector<NodeID>{w.pair.targetID});
        // Revisions is reported twice at the start: before anything is made, and by the synchronisation.
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[0].stage, SyncStage::revisions);
        EXPECT_EQ(reports[1].stage, SyncStage::revisions);

        const registry::PayloadRef payload = w.registry.loadLibrary(target, false);
        EXPECT_FALSE(payload->isActive());
        EXPECT_EQ(payload->identity().id, w.pair.source.libraryID());
        EXPECT_EQ(payload->identity().instanceID, w.pair.targetID);
        EXPECT_EQ(payload->revStorage()->head(), w.pair.firstHead);
        const auto own = payload->library().rootNode().instance();
        EXPECT_EQ(own.trashCan().localPath().view(), ".trash");
        // The registry must have taken up the clone by itself; the entry is found by its instance
        // ID, not by its folder.
        bool registered = false;
        for (const auto& record : w.registry.libraries())
            registered = registered || record.instanceID == w.pair.targetID;
        EXPECT_TRUE(registered);
    });
}

// A copy of the clone's caches taken as soon as the clone returns, as a
// power cut would leave them, holds the metadata the source sent.
TEST(LibraryCloningTest, AFinishedCloneHasItsCachesOnTheDisk)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        const auto file = w.pair.source.fileWithPath("img1.jpg");
        ASSERT_TRUE(file);
        auto checksum = file.checksum();
        // The peer's file information is keyed by the first byte of the checksum, so setting that
        // byte to 7 ties the photo to entry 7 below. The commit must follow, or the clone would
        // get the old checksum.
        checksum[0] = 7;
        file.checksum(checksum);
        w.pair.source.commit();
        FileInformation info;
        info.cachedMetadata.fileSize = 1234;
        info.cachedMetadata.imageSize = {4000, 3000};
        w.pair.peer.fileInformation[7] = info;
        const std::filesystem::path target = temp.path() / "libraries" / "Holiday";
        w.clone(target, goOn);
        const std::filesystem::path copy = temp.path() / "cache copy";
        // The copy is made while the registry still exists and before anything is shut down, so
        // metadata that was only in memory at the return of the clone is absent from it.
        std::filesystem::copy(target / ".cache", copy, std::filesystem::copy_options::recursive);

        ImageCache copied(copy);
        copied.preloadMetadata();
        // The cache is asked with the source's node ID, which the clone shares; only the runtime
        // IDs belong to one loaded library.
        const ULID id = w.pair.source.library().getNodeID(file.runtimeID()).id;
        EXPECT_TRUE(copied.hasMetadata(id));
        EXPECT_EQ(copied.getMetadata(id).imageSize, (Vector2i{4000, 3000}));
        copied.shutdown();
    });
}

TEST(LibraryCloningTest, ACancelledCloneLeavesNoFolderAndTheNextCloneSucceeds)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        const std::filesystem::path never = temp.path() / "never";
        // Cancelling at the very first report gives an entirely empty result, because nothing has
        // been made by then, not even the folder.
        EXPECT_EQ(w.clone(never, [](const SyncProgress&) { return false; }), ClonedLibraryInfo{});
        EXPECT_FALSE(std::filesystem::exists(never));

        const std::filesystem::path target = temp.path() / "cancelled";
        const ClonedLibraryInfo cloned = w.clone(
            target, [](const SyncProgress& progress) { return progress.stage != SyncStage::libraryStructure; });
        // A later cancel already names the folder and the instance, so a path in the result does
        // not mean success. The zero source head is what tells a cancelled clone from a finished
        // one.
        EXPECT_EQ(cloned, (ClonedLibraryInfo{target, w.pair.targetID, RevisionID{}}));
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(w.registry.libraries().empty());
        // The same folder is used again on purpose: a leftover of the cancelled clone would get in
        // the way here. The finished clone must also have dropped its mark.
        EXPECT_EQ(w.clone(target, goOn).sourceHead, w.pair.firstHead);
        EXPECT_FALSE(std::filesystem::exists(target / registry::cloneMarkName));
    });
}

TEST(LibraryCloningTest, AFailedCloneIsRemovedAndAFinishedOneRefusesAnotherNamingTheFolder)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        const std::filesystem::path target = temp.path() / "libraries" / "Trip";
        const SyncProgressCallback failAtFiles = [](const SyncProgress& progress) {
            if (progress.stage == SyncStage::libraryStructure)
                throw std::runtime_error("The inviter went away");
            return true;
        };
        // The exception from the callback has to come out with its message unchanged, after the
        // clean-up and not instead of it.
        EXPECT_EQ(test::messageOf([&] { w.clone(target, failAtFiles); }), "The inviter went away");
        EXPECT_FALSE(std::filesystem::exists(target));
        // The parent folder was made on the way, as the test never creates it, and it stays: the
        // removal ends at the clone's own folder.
        EXPECT_TRUE(std::filesystem::exists(target.parent_path()));

        w.clone(target, goOn);
        // This time the folder holds a finished clone. The refusal must name the folder and tell
        // the user what to do, since only the user may delete a whole library.
        const std::string refused = test::messageOf([&] { w.clone(target, goOn); });
        EXPECT_NE(refused.find(target.string()), std::string::npos) << refused;
        EXPECT_NE(refused.find("delete anything in the library folder"), std::string::npos) << refused;
    });
}

// The catalog cannot be written once the files arrive (a full disk): the
// clone fails and is removed instead of passing for finished.
TEST(LibraryCloningTest, ACloneWhoseLastCatalogSaveFailsIsRemoved)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        w.pair.peer.serve(w.pair.source.fileWithPath("img1.jpg"), std::string(6000, 'a'));
        w.pair.source.commit();
        const std::filesystem::path target = temp.path() / "libraries" / "Trip";
        const SyncProgressCallback fillTheDisk = [&](const SyncProgress& progress) {
            const std::filesystem::path catalog = target / test::libraryFileName;
            // The catalog file is replaced by a directory of the same name with something in it,
            // which can be neither written as a file nor replaced by renaming one over it. The
            // directory test leaves it alone when the files stage is reported again.
            if (progress.stage == SyncStage::files && !std::filesystem::is_directory(catalog)) {
                std::filesystem::remove(catalog);
                std::filesystem::create_directories(catalog / "in the way");
            }
            return true;
        };
        // The files stage needs something to download. With the new instance's initial limit no
        // photo would be kept, so the limit is lifted here.
        const InstanceSetup keepAll = [](Node<InstanceNodeData> own) { own.syncLimitMode(SyncLimitMode::none); };
        EXPECT_EQ(test::messageOf([&] { w.clone(target, fillTheDisk, keepAll, true); }),
                  "The cloned library's catalog could not be saved");
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(w.registry.libraries().empty());
    });
}

TEST(LibraryCloningTest, AFailedCloneIntoAFolderHoldingFilesRemovesOnlyWhatItMade)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        const std::filesystem::path target = temp.path() / "libraries" / "Trip";
        const auto put = [](const std::filesystem::path& file) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "theirs";
        };
        // A line feed or a percent sign in a name could garble a plain list of what was there
        // before. If such an entry were misread, the clean-up would delete a file of the user or
        // leave one of its own.
        for (const char* name : {"notes.txt", "line\nfeed.jpg", "line\nfeed folder/inner.jpg", "100%.txt"})
            put(target / name);
        const std::string failed = test::messageOf([&] {
            w.clone(target, goOn, [&](Node<InstanceNodeData>) {
                // The catalog must exist when the failure comes, or there would be little for the
                // clean-up to remove. A failed ASSERT only leaves this lambda, and the missing
                // exception then shows in the message check below.
                ASSERT_TRUE(std::filesystem::exists(target / test::libraryFileName));
                // This file came neither from before the clone nor from the clone itself, so
                // removing everything that was not there at the start would be wrong.
                put(target / "added while cloning.txt");
                throw std::runtime_error("The inviter went away");
            });
        });
        EXPECT_EQ(failed, "The inviter went away");
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target))
            left.insert(entry.path().lexically_relative(target).string());
        // The set is compared as a whole: it catches a lost file of the user just as well as a
        // catalog, mark or cache left behind. Folders are listed too, hence the separate entry for
        // "line\nfeed folder".
        EXPECT_EQ(left, (std::set<std::string>{"notes.txt", "line\nfeed.jpg", "line\nfeed folder",
                                               "line\nfeed folder/inner.jpg", "100%.txt", "added while cloning.txt"}));
    });
}

// What a kill leaves at a moment of the clone: a copy of the folder taken then.
void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The old destination goes first, so the copy holds nothing from an earlier state. Removing a
    // folder that does not exist is no error.
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

TEST(LibraryCloningTest, AFolderLeftByAnInterruptedCloneIsRemovedAtTheNextLoadNotTakenForALibrary)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        const std::filesystem::path target = temp.path() / "libraries" / "Trip";
        // Moments: revisions fetched, and the catalog applied and HEAD set.
        const std::filesystem::path early = temp.path() / "early";
        const std::filesystem::path late = temp.path() / "late";
        {
            // This world has a scope of its own, so that its registry is disposed before the
            // folder it knows is replaced by the copies.
            CloneWorld w(temp.path() / "first");
            const SyncProgressCallback snapshot = [&](const SyncProgress& progress) {
                // The stage can be reported more than once; only its first report is copied, which
                // is the earliest moment.
                if (progress.stage == SyncStage::libraryStructure && !std::filesystem::exists(early))
                    copyFolder(target, early);
                return true;
            };
            // The setup hook serves as the second moment: the catalog is already in place, but the
            // mark has not been taken away yet, as the checks below confirm.
            w.clone(target, snapshot, [&](Node<InstanceNodeData>) { copyFolder(target, late); });
            ASSERT_TRUE(std::filesystem::exists(early / registry::cloneMarkName));
            ASSERT_TRUE(std::filesystem::exists(late / registry::cloneMarkName));
            ASSERT_TRUE(std::filesystem::exists(late / test::libraryFileName));
        }
        for (const std::filesystem::path& left : {early, late}) {
            SCOPED_TRACE(left.filename().string());
            // Puts the interrupted state in the place of the finished clone. The new world's
            // registry has never seen this folder, as after a restart.
            copyFolder(left, target);
            CloneWorld w(temp.path() / ("again-" + left.filename().string()));
            // One load does both: it refuses the folder with a message and removes it. The clone
            // at the end of the loop shows that the place is free again.
            const std::string refused = test::messageOf([&] { w.registry.loadLibrary(target, false); });
            EXPECT_NE(refused.find("never finished"), std::string::npos) << refused;
            EXPECT_FALSE(std::filesystem::exists(target));
            EXPECT_TRUE(w.registry.libraries().empty());
            EXPECT_EQ(w.clone(target, goOn).sourceHead, w.pair.firstHead);
        }
    });
}

// What a whole clone must hold as it was written: its catalog files, its
// HEAD and the photos it downloaded.
bool makesTheCloneWhole(const std::string& name)
{
    // Names are relative to the clone's folder. "2020/07-01 Trip/img1.jpg" counts by its
    // extension, while ".revs/HEAD" has none and is compared in full. ".lock" does not count,
    // because a leading dot does not begin an extension.
    const std::filesystem::path path(name);
    return path.extension() == ".quillonode" || path.extension() == ".jpg" || name == ".revs/HEAD";
}

// A power loss at any moment of a real clone that downloads its photos:
// the folder holds the mark, which the next start takes as an unfinished
// clone, or the whole clone as it was when the clone returned, or, before
// the mark, nothing of it.
TEST(LibraryCloningTest, EveryPowerLossDuringACloneLeavesTheMarkOrTheWholeClone)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        // The source lives outside the recorded folder, so the recording holds only the writes of
        // the clone.
        CloneWorld w(temp.path() / "world");
        w.pair.peer.serve(w.pair.source.fileWithPath("img1.jpg"), std::string(6000, 'a'));
        w.pair.peer.serve(w.pair.source.fileWithPath("img2.jpg"), std::string(7000, 'b'));
        w.pair.source.commit();
        const std::filesystem::path libraries = temp.path() / "libraries";
        std::filesystem::create_directories(libraries);
        const std::filesystem::path target = libraries / "Trip";
        test::PowerLossStorage recording(libraries);
        recording.start();
        // This device keeps every file, as after an invitation.
        const InstanceSetup keepAll = [](Node<InstanceNodeData> own) { own.syncLimitMode(SyncLimitMode::none); };
        ASSERT_FALSE(w.clone(target, goOn, keepAll, true).sourceHead.isZero());
        recording.stop();
        // The reference is read after the clone returned: every state that passes for finished is
        // measured against these bytes.
        std::map<std::string, std::string> whole;
        for (const auto& [name, content] : test::folderContent(target))
            if (makesTheCloneWhole(name))
                whole[name] = content;
        // Without this check a clone that downloaded nothing would leave a smaller reference, and
        // the test would pass without looking at any photo. Comparing inside ASSERT_TRUE keeps
        // thousands of bytes out of a failure message.
        ASSERT_TRUE(test::readNative(target / "2020/07-01 Trip/img1.jpg") == std::string(6000, 'a'));
        ASSERT_TRUE(test::readNative(target / "2020/Individual Photos/img2.jpg") == std::string(7000, 'b'));

        int marked = 0;
        int finished = 0;
        test::TempDir scratch;
        auto result = recording.forEachState(scratch.path() / "s", [&](const std::filesystem::path& state,
                                                                              const std::string& what) {
            SCOPED_TRACE(what);
            const std::filesystem::path cloned = state / "Trip";
            const auto content = test::folderContent(cloned);
            // The mark is looked for first, since with it the rest may be in any condition. For
            // example, a state with the mark and half a photo is fine, while the same half photo
            // without the mark fails below.
            if (content.count(std::string(registry::cloneMarkName))) {
                ++marked;
            } else if (content.count(test::libraryFileName)) {
                // A catalog without the mark would be loaded as a library, so every reference file
                // must be there with its full content.
                ++finished;
                for (const auto& [name, bytes] : whole) {
                    const auto found = content.find(name);
                    EXPECT_TRUE(found != content.end() && found->second == bytes)
                        << name << " is not as in the finished clone, and no mark is left";
                }
            } else {
                // Neither mark nor catalog means that the clone had hardly begun. All that may lie
                // here is the temporary file from which the mark is made.
                for (const auto& [name, bytes] : content)
                    EXPECT_EQ(name, "." + std::string(registry::cloneMarkName) + ".tmp") << "left without the mark";
            }
        });
        // Both kinds of state must have occurred; otherwise one of the branches above was never
        // run and proved nothing.
        EXPECT_GT(marked, 0);
        EXPECT_GT(finished, 0);
        // The lock is rewritten while held, and the caches are made again
        // when lost: neither makes the clone.
        std::erase_if(result.lostAfterReturn, [](const std::string& lost) {
            return lost.starts_with("Trip/.cache/") || lost.starts_with("Trip/.lock ");
        });
        test::reportPowerLossStates("clone with downloads", "clone_downloads", result, recording);
    });
}

TEST(LibraryCloningTest, ACloneRunningIsNeitherActivatedNorMadeToStoreARevision)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        const std::filesystem::path target = temp.path() / "libraries" / "Trip";
        bool cloning = false;
        // The hook runs in the middle of the clone, so activating all libraries from here must
        // pass over the unfinished one. That it is still inactive after the clone shows that it
        // did.
        w.clone(target, goOn, [&](Node<InstanceNodeData>) {
            cloning = w.registry.isCloning(target);
            w.registry.makeAllActive();
        });
        EXPECT_TRUE(cloning);
        EXPECT_FALSE(w.registry.isCloning(target));
        EXPECT_FALSE(w.registry.loadLibrary(target, false)->isActive());
    });
}

TEST(LibraryCloningTest, ASourceWithoutTheNewInstanceFailsTheClone)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        const NodeID unknown = NodeID::generate();
        int setUp = 0;
        // The clone function is called directly because the world's helper always passes the
        // pair's target instance, which the source does know.
        EXPECT_EQ(test::messageOf([&] {
                      cloneLibrary(w.pair.peer.getter(), w.pair.sourceID, unknown, w.registry, temp.path() / "clone",
                                   false, goOn, {}, [&](Node<InstanceNodeData>) { ++setUp; });
                  }),
                  "Failed to find matching instance ID in cloned library");
        // The hook must not run when the instance is not found, as there is no node to give it.
        EXPECT_EQ(setUp, 0);
    });
}

TEST(LibraryCloningTest, TheCloneAfterAnInvitationKeepsEverythingAndActivatesTheLibraries)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        CloneWorld w(temp.path());
        InvitationClone invitation;
        invitation.targetFolder = temp.path() / "libraries" / "Trip";
        invitation.source = w.pair.peer.getter();
        invitation.sourceInstance = w.pair.sourceID;
        invitation.instanceID = w.pair.targetID;
        // No setup hook is passed: lifting the limit and activating are done by this function
        // itself, whereas a plain clone stays inactive.
        const ClonedLibraryInfo cloned = cloneLibraryAfterInvitation(w.registry, invitation, goOn);
        EXPECT_EQ(cloned.path, invitation.targetFolder);
        EXPECT_EQ(cloned.sourceHead, w.pair.firstHead);
        const registry::PayloadRef payload = w.registry.loadLibrary(cloned.path, false);
        EXPECT_TRUE(payload->isActive());
        // The new instance's initial "manual" limit would keep nothing here.
        EXPECT_EQ(payload->library().rootNode().instance().syncLimitMode(), SyncLimitMode::none);
    });
}

// A photo of the source carries its keyword in its sidecar, and the source
// sends what its cache knows of both with the catalog. The clone's keyword
// refresh runs before any file is here, or once they were downloaded with
// the catalog, without relations computed yet: the photo keeps its keyword.
TEST(LibraryCloningTest, ACloneKeepsTheKeywordsThePhotosCarryInTheirSidecars)
{
    for (const bool transferFiles : {false, true}) {
        SCOPED_TRACE(transferFiles ? "files downloaded with the catalog" : "files fetched later");
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            CloneWorld w(temp.path());
            world::LibraryInstance& source = w.pair.source;
            const auto photo = source.fileWithPath("img1.jpg");
            FileNodeData sidecarData;
            sidecarData.path = NodePath(Text("img1.xmp"));
            const auto sidecar = source.library().create(std::move(sidecarData));
            source.event().files().add(sidecar);
            KeywordNodeData harbour;
            harbour.keyword = Text("Harbour");
            // Only the photo is tagged in the catalog, while the sidecar names the keyword in its
            // content. The two belong together by their shared stem "img1".
            harbour.items.add(photo);
            source.library().rootNode().keywords().add(source.library().create(std::move(harbour)));
            // What the source's cache holds of each: the sidecar names the keyword.
            const auto serve = [&](Node<FileNodeData> file, const std::string& content, std::string keywords) {
                // The file has to be served first: the entry is then looked up by the first byte
                // of its checksum, and at() throws when there is none.
                w.pair.peer.serve(file, content);
                FileInformation& info = w.pair.peer.fileInformation.at(StrongChecksum(file.checksum())[0]);
                info.cachedMetadata.fileSize = content.size();
                info.cachedMetadata.modifiedStdTime = 1;
                info.cachedExtendedMetadata.keywords = std::move(keywords);
            };
            // The photo's own cached keywords are empty on purpose. A refresh that looked at the
            // photo alone, without its sidecar, would conclude that it has no keyword and drop
            // "Harbour".
            serve(photo, "photo bytes", "");
            serve(sidecar, test::xmpPacket("", test::subjectBag({"Harbour"})), "Harbour");
            source.commit();

            const std::filesystem::path target = temp.path() / "libraries" / "Trip";
            const InstanceSetup keepAll = [](Node<InstanceNodeData> own) { own.syncLimitMode(SyncLimitMode::none); };
            ASSERT_FALSE(w.clone(target, goOn, keepAll, transferFiles).sourceHead.isZero());
            const registry::PayloadRef payload = w.registry.loadLibrary(target, false);
            Library& clone = payload->library();
            // The clone has the photo under the same node ID as the source, so it is found without
            // relying on its path.
            const auto cloned = clone.getNode<FileNodeData>(source.library().getNodeID(photo.runtimeID()));
            ASSERT_TRUE(cloned);
            EXPECT_EQ(cloned.localFlags().missing(), !transferFiles);
            // The whole set is compared, so a keyword that was lost fails, and so does an
            // additional one made by the refresh.
            EXPECT_EQ(test::keywordPathsOf(clone, cloned), std::set<std::string>{"Harbour"});
        });
    }
}

} // namespace cloning_test
} // namespace quillo::sync
