// A loaded library under a running watcher, changed by the real `cp`, `mv`
// and `rm` as a user would: each change is found by the watcher, regulated
// and, where its meaning is unclear, resolved the way the server does.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "cache/globalcache/GlobalCache.h"
#include "cache/imagecache/ImageCache.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarystorage/changes/AmbiguousChangeResolver.h"
#include "librarystorage/changes/FolderRegulation.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/librarystorage/import/ImportSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Action = AutoAppliedChange::Action;

std::string quoted(const fs::path& path)
{
    // The single quotes keep a path with spaces, such as "2020/07-01 Trip", one word for the
    // shell. The path must not contain a single quote itself.
    return fmt::format("'{}'", path.string());
}

void shell(const std::string& command)
{
    // A failed ASSERT leaves only this helper, not the calling test, which goes on after the
    // failure has been noted.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Joins storage, caches, import transfers, regulation, detector and regulator into one running
// library. Tests use change(), which runs a shell command and settles its effects, and then look
// at announced for what was applied and at ambiguous for what was unclear.
struct LiveLibrary {
    // The library lies in a subfolder, so that the caches and a test's own working files can sit
    // beside it in top without being watched.
    explicit LiveLibrary(const fs::path& top) : base(top / "Photos")
    {
        {
            // The writing storage has its own block and is gone before the folder is opened again
            // for loading.
            BramoLibraryStorageFolder writer(urlNode(base));
            auto library = test::sampleLibrary(base);
            createMissingBuiltinNodes(*library, nullptr);
            writer.assignLibrary(std::move(library));
            writer.dispose(false);
        }
        // Real JPEG data is needed here, unlike in the other worlds, because the image cache reads
        // metadata from these files.
        test::writeFile(base / "2020/07-01 Trip/img1.jpg", test::makeJPEG(64, 48, 1));
        test::writeFile(base / "2020/Individual Photos/img2.jpg", test::makeJPEG(64, 48, 2));
        storage = std::make_unique<BramoLibraryStorageFolder>(urlNode(base));
        library = &storage->load();
        storage->setOrganizeMode(FolderStorageOrganizeMode::normal);
        event = test::onlyEvent(*library);
        globalCache = std::make_unique<GlobalCache>(top / "global");
        imageCache = std::make_unique<ImageCache>(top / "cache");
        transfers = std::make_unique<ImportTransfers>(*library);
        // Made before the detector and the regulator, since it supplies the file states for the
        // one and the services for the other.
        regulation = std::make_unique<FolderRegulation>(*storage, *imageCache, globalCache.get(), *transfers, nullptr);
        // The catalog as a loaded library knows it: checksums and cached metadata.
        auto known = [&](Node<FileNodeData> file) {
            file.checksum(calculateChecksum(file.url().url()));
            file.weakChecksum(calculateWeakChecksum(file.url().url()));
            // The cache entry is filed under the node's ID, so the library must be loaded before
            // this can run.
            imageCache->reloadMetadata(library->getNodeID(file.runtimeID()).id, file.url());
        };
        for (const auto file : filesOf(event))
            known(file);
        library->rootNode().shoeBox().folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { folder.files().get().forEach(known); });
        // Runs once the checksums are on the nodes, so that they are there to be indexed.
        storage->duplicateDetector().initialize(*library);
        detector = std::make_unique<ChangeDetector>(*library, urlNode(base), regulation->fileStates(),
                                                    storage->duplicateDetector());
        // The save function reaches the storage through this object, so the storage has to outlive
        // the regulator.
        regulator = std::make_unique<ChangeRegulator>(*library, *detector, [this] { storage->save(); },
                                                      regulation->services());
        connection = regulator->autoAppliedChangeSignal().connect(
            [this](const AutoAppliedChange& change) { announced.push_back(change); });
        detector->startWatching();
        // Settles whatever the start itself brings up, and the list is then cleared so that a test
        // sees only what its own commands cause.
        settle();
        announced.clear();
    }
    ~LiveLibrary()
    {
        // Watching stops first, so that no report arrives while the parts are taken down. The
        // caches follow the regulator and detector, and the storage is disposed last because all
        // the others work on its library.
        detector->stopWatching();
        regulator.reset();
        detector.reset();
        globalCache->dispose();
        imageCache->shutdown();
        storage->dispose(true);
    }

    // Runs the command, waits until the watcher reported something and the
    // folder was quiet for a moment, then regulates and resolves.
    void change(const std::string& command, int patience = 500)
    {
        // What earlier steps caused themselves (an import's moves) is
        // settled first.
        sleep(100ms);
        settle();
        // Leaves in the list only what the coming command causes. The list called ambiguous needs
        // no clearing, as settle() replaces it.
        announced.clear();
        shell(command);
        // Looks every 10 ms and stops at the first report, so 500 rounds wait about 5 seconds at
        // most and 30 rounds about 300 ms. Running out is no failure: commands that should cause
        // no report pass a small number so as not to wait the full time.
        for (int i = 0; i < patience && detector->outstandingURLs().empty(); ++i)
            sleep(10ms);
        // A command such as cp -r touches many paths, and the first report may come before the
        // last file is written.
        sleep(100ms);
        settle();
    }
    void settle()
    {
        EXPECT_TRUE(regulator->processDetections());
        auto changes = regulator->ambiguousChanges();
        // The list is kept as the regulator gave it, before the resolver works on it, so a test
        // can still see what was unclear after it has been settled.
        ambiguous = changes;
        DefaultDecisionMaker decider;
        resolveAmbiguousChanges(regulation->resolutionStorage(), changes, decider);
    }
    std::vector<Action> actions() const
    {
        // Keeps the order of the announcements, so a test that compares the whole list checks
        // their order and number too.
        std::vector<Action> result;
        for (const auto& change : announced)
            result.push_back(change.action);
        return result;
    }

    fs::path trip() const { return base / "2020/07-01 Trip"; }

    fs::path base;
    std::unique_ptr<BramoLibraryStorageFolder> storage;
    Library* library = nullptr;
    Node<EventNodeData> event;
    std::unique_ptr<GlobalCache> globalCache;
    std::unique_ptr<ImageCache> imageCache;
    std::unique_ptr<ImportTransfers> transfers;
    std::unique_ptr<FolderRegulation> regulation;
    std::unique_ptr<ChangeDetector> detector;
    std::unique_ptr<ChangeRegulator> regulator;
    std::vector<AutoAppliedChange> announced;
    std::vector<AmbiguousChange> ambiguous;
    Connection connection;
};

class LiveLibraryTest : public ::testing::Test {
protected:
    // Keeps the trash of these tests inside the temporary folder, which exists by now because
    // members are built before this body runs.
    LiveLibraryTest() { ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1); }
    ~LiveLibraryTest() override { ::unsetenv("XDG_DATA_HOME"); }
    test::TempDir temp;
};

TEST_F(LiveLibraryTest, CopyRenameRemoveAndBookkeepingAsAUserDoesThem)
{
    test::runInLoop([&] {
        {
            // One library serves all the steps below, and each builds on the files the earlier
            // ones left, so they cannot be reordered or removed singly.
            LiveLibrary live(temp.path());
            Library& library = *live.library;
            const auto original = filesOf(live.event).at(0);

            // A copy gives a second node where it lies.
            live.change("cp " + quoted(live.trip() / "img1.jpg") + " " + quoted(live.trip() / "img1 copy.jpg"));
            EXPECT_EQ(live.actions(), std::vector<Action>{Action::keepFileInEventFolder});
            ASSERT_EQ(filesOf(live.event).size(), 2u);
            // The new node is taken from the announcement, and it must not be the original,
            // although both files have the same content.
            const Node<FileNodeData> copy(live.announced.at(0).node);
            EXPECT_NE(copy, original);
            // Noted before the rename, to be compared with the ID afterwards.
            const NodeID copyID = library.getNodeID(copy.runtimeID());

            // A rename keeps the node and its NodeID and removes nothing.
            live.change("mv " + quoted(live.trip() / "img1 copy.jpg") + " " + quoted(live.trip() / "renamed.jpg"));
            // A rename is announced with the same action as a copy. What tells them apart is that
            // the node and ID stay the same and that the event still has two files, not three.
            EXPECT_EQ(live.actions(), std::vector<Action>{Action::keepFileInEventFolder});
            EXPECT_EQ(copy.tryGetURL(), urlNode(live.trip() / "renamed.jpg"));
            EXPECT_EQ(library.getNodeID(copy.runtimeID()), copyID);
            EXPECT_TRUE(live.ambiguous.empty());
            EXPECT_EQ(filesOf(live.event).size(), 2u);

            // Writing the library's own bookkeeping records nothing.
            live.change("mkdir -p " + quoted(live.base / ".cache") + " " + quoted(live.base / ".revs") +
                        " && echo x > " + quoted(live.base / ".cache/x") + " && echo y > " +
                        quoted(live.base / ".revs/y") + " && echo z > " + quoted(live.base / ".lock.tmp"),
                        30);
            // None of the three names, .cache, .revs and .lock.tmp, may lead to an applied or an
            // unclear change, or the library would react to its own writing.
            EXPECT_TRUE(live.announced.empty());
            EXPECT_TRUE(live.ambiguous.empty());

            // Removing the event folder marks the event and its files
            // missing; putting it back clears them.
            const fs::path kept = temp.path() / "kept";
            // Saved outside the library folder with plain shell(), because this step changes
            // nothing in the library that would have to be settled.
            shell("cp -r " + quoted(live.trip()) + " " + quoted(kept));
            live.change("rm -r " + quoted(live.trip()));
            // Removal sets a flag and keeps the nodes, so the event and its files can still be
            // read here and found again later.
            EXPECT_TRUE(live.event.localFlags().missing());
            for (const auto file : filesOf(live.event))
                EXPECT_TRUE(file.localFlags().missing());
            EXPECT_TRUE(live.ambiguous.empty());
            // The trip folder does not exist at this point, so cp creates it as a copy of kept. If
            // it still existed, cp would put a folder named kept inside it.
            live.change("cp -r " + quoted(kept) + " " + quoted(live.trip()));
            EXPECT_FALSE(live.event.localFlags().missing());
            // Still two, img1.jpg and renamed.jpg: the returned files are matched to their old
            // nodes, where new ones would raise the number to four.
            EXPECT_EQ(filesOf(live.event).size(), 2u);
            for (const auto file : filesOf(live.event))
                EXPECT_FALSE(file.localFlags().missing()) << file.url().toString();

            // A text file at the root goes to lost-and-found.
            live.change("echo notes > " + quoted(live.base / "notes.txt"));
            // This list was filled before the resolver ran, so the entry is still there although
            // the file has already been moved away.
            ASSERT_EQ(live.ambiguous.size(), 1u);
            EXPECT_EQ(live.ambiguous[0].kind, AmbiguousKind::nonMediaFileAddedToRoot);
            EXPECT_FALSE(fs::exists(live.base / "notes.txt"));
            std::size_t found = 0;
            // Searches the whole tree because the folder that holds the file has a name of which
            // only the end is fixed. Counting, rather than stopping at the first match, also shows
            // that the file was not stored twice.
            for (const auto& entry : fs::recursive_directory_iterator(live.base / "lost-and-found"))
                if (entry.path().filename() == "notes.txt" &&
                    entry.path().parent_path().filename().string().ends_with(" Photos"))
                    ++found;
            EXPECT_EQ(found, 1u);

            // A photo at the root is imported into the shoe box.
            shell("cp " + quoted(live.trip() / "img1.jpg") + " " + quoted(temp.path() / "root.jpg") +
                  " && printf extra >> " + quoted(temp.path() / "root.jpg"));
            // The five bytes appended to root.jpg give it a checksum of its own, so it is not
            // taken for another copy of img1.jpg.
            live.change("cp " + quoted(temp.path() / "root.jpg") + " " + quoted(live.base / "root.jpg"));
            ASSERT_EQ(live.actions(), std::vector<Action>{Action::addFileToShoeBoxFolder});
            const Node<FileNodeData> imported(live.announced[0].node);
            ASSERT_TRUE(imported);
            // The file has left the root, and the node's URL must lead to where it now lies, so
            // the import moved it and did not lose it.
            EXPECT_FALSE(fs::exists(live.base / "root.jpg"));
            EXPECT_TRUE(fs::exists(imported.url().toNativePath()));

            // A folder of photos at the root becomes an event with its files.
            shell("mkdir " + quoted(temp.path() / "Party") + " && cp " + quoted(live.trip() / "img1.jpg") + " " +
                  quoted(temp.path() / "Party/a.jpg"));
            // The folder is filled outside and then moved in, so it appears in the library already
            // complete. Its photo is an exact copy of img1.jpg, and still the folder has to become
            // an event of its own.
            live.change("mv " + quoted(temp.path() / "Party") + " " + quoted(live.base / "Party"));
            ASSERT_FALSE(live.announced.empty());
            EXPECT_EQ(live.announced[0].action, Action::createEvent);
            const Node<EventNodeData> party(live.announced[0].node);
            EXPECT_EQ(party.caption(), "Party");
            EXPECT_NE(party.keyTime(), DateTime{}) << "dated now, like an event made by hand";
            // The photo has to belong to the new event and must not be left out because the trip
            // already holds the same content.
            EXPECT_EQ(filesOf(party).size(), 1u);

            // Nothing is left over for a rescan of the untouched library.
            live.change("true", 30);
            // The command true changes nothing, so anything listed here would stem from the
            // library's own moves and imports in the steps above.
            EXPECT_TRUE(live.announced.empty());
            EXPECT_TRUE(live.ambiguous.empty());
        }
        // Placed after the block, so the detector has stopped watching and is gone before the
        // drive watcher shuts down.
        shutdownDriveWatcher();
    });
}

} // namespace
} // namespace quillo
