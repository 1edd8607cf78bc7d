// Watched auto-import folders: one import shortly after a watcher starts or
// files arrive, none for removals or changes inside the library folder.
#include "librarystorage/registry/AutoImporter.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "core/runtime/Task.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bits 1, 2 and 8 each map to one import flag. The value 4 | 16 | 32 sets none of them, and 31,
// which is 1 + 2 + 4 + 8 + 16, sets all three.
TEST(AutoImportFlagsTest, OnlyTheImportFlagsArePassedOn)
{
    struct Case {
        std::uint32_t source;
        bool keep, allow, jit;
    };
    for (const Case& k : {Case{0, false, false, false}, Case{1, true, false, false}, Case{2, false, true, false},
                          Case{8, false, false, true}, Case{4 | 16 | 32, false, false, false}, Case{31, true, true, true}}) {
        SCOPED_TRACE(k.source);
        const auto flags = importFlagsOf(AutoImportFlagsSet::fromBits(k.source));
        EXPECT_EQ(flags.keepImportSource, k.keep);
        EXPECT_EQ(flags.allowDuplicates, k.allow);
        EXPECT_EQ(flags.jitCache, k.jit);
    }
}

using test::eventually;

// Gives each test a library, one auto-import source and a running importer, and takes them down in
// order after the body.
class AutoImporterTest : public ::testing::Test {
protected:
    // Refers to objects local to inLoop, so it must not be kept beyond the body.
    struct Context {
        BramoLibraryStorageFolder& storage;
        Node<AutoImportNodeData> source;
        std::vector<AutoImporterEvent>& events;
    };

    // A library with one auto-import source on its own instance, watching `watched`.
    void inLoop(std::uint32_t sourceFlags, const std::function<void(Context&, AutoImporter&)>& body,
                const std::function<void(const AutoImporterEvent&)>& duringImport = {})
    {
        // The library, the importer and the body all run in this one loop, so a body that waits
        // has to use eventually or sleep to let the watcher work.
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(library()));
            storage.assignLibrary(test::sampleLibrary(library()));
            Library& lib = storage.library();
            const auto root = lib.rootNode();
            const auto instance = lib.create(InstanceNodeData{}, NodeID::generate());
            root.instances().add(instance);
            // Adding the instance to the list is not enough: it also has to be set as the
            // library's own, because the importer is expected to watch the sources of that one.
            root.instance(instance);
            AutoImportNodeData data;
            data.flags = AutoImportFlagsSet::fromBits(sourceFlags);
            data.url = urlNode(watched());
            const auto source = lib.create(std::move(data), NodeID::generate());
            instance.autoImports().add(source);
            storage.save(); // the catalog files mark the library folder

            std::vector<AutoImporterEvent> events;
            AutoImporter importer(lib, storage, nullptr,
                                  [&](const AutoImporterEvent& event) {
                                      // The event is recorded before duringImport runs, so the
                                      // size of the list counts imports that have begun, not those
                                      // that have finished.
                                      events.push_back(event);
                                      if (duringImport)
                                          duringImport(event);
                                  },
                                  {.updateDelay = 20ms, .importDelay = 100ms, .importMaxDelay = 2s});
            importer.startWatching();
            Context context{storage, source, events};
            body(context, importer);
            // First the importer, which uses the storage, then the storage, and last the drive
            // watcher, all while the loop still runs.
            importer.dispose();
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }

    fs::path watched() const { return temp.path() / "watched"; }
    // Placed inside the watched folder on purpose, so that the library's own writes happen where
    // the watcher could see them.
    fs::path library() const { return temp.path() / "watched/lib"; }

    test::TempDir temp;
};

TEST_F(AutoImporterTest, ANewWatcherImportsOnceAndFilesArrivingDuringAnImportGiveOneMore)
{
    temp.write("watched/day/a.jpg", "a");
    // Lets only the first import write files. If the second wrote too, imports could follow one
    // another without end.
    bool wroteDuringImport = false;
    inLoop(
        1 | 4 | 16, // keep the source, recursively, flattened
        [&](Context& c, AutoImporter& importer) {
            ASSERT_TRUE(eventually([&] { return c.events.size() == 2; }));
            // Four times the import delay, enough for a third import to show up if there were one.
            sleep(400ms);
            EXPECT_EQ(c.events.size(), 2u);
            const auto& first = c.events[0];
            EXPECT_EQ(first.sourcePath, urlNode(watched()));
            EXPECT_EQ(first.node, c.source);
            EXPECT_TRUE(first.flags.keepImportSource);
            // The file lies in "day", but with flattening its group has no subfolder.
            ASSERT_EQ(first.groups.size(), 1u);
            EXPECT_TRUE(first.groups[0].subFolder.empty());
            EXPECT_EQ(first.groups[0].files[0], urlNode(watched() / "day/a.jpg"));
            // The second import lists a.jpg again along with b.jpg and c.jpg, since the source
            // files are kept and the whole folder is collected, not just the new files.
            EXPECT_EQ(c.events[1].groups.size(), 3u); // the folder as it is now
            EXPECT_EQ(c.source.lastKnownPath(), urlNode(watched()));
            EXPECT_EQ(importer.watchedFolders(), std::vector<URLNode>{urlNode(watched())});
        },
        [&](const AutoImporterEvent&) {
            if (wroteDuringImport)
                return;
            // Set before the writes and the sleep. The 300 ms keep the import busy past the 100 ms
            // delay, so both files arrive while it is still running and must share one further
            // import.
            wroteDuringImport = true;
            temp.write("watched/day/b.jpg", "b");
            temp.write("watched/day/c.jpg", "c");
            sleep(300ms);
        });
}

TEST_F(AutoImporterTest, WithoutFlatteningTheGroupsKeepTheirSubFolders)
{
    temp.write("watched/day/a.jpg", "a");
    // The value 4 without 16 is the only difference from the test before that matters here.
    inLoop(4, [&](Context& c, AutoImporter&) { // recursively, not flattened
        ASSERT_TRUE(eventually([&] { return c.events.size() == 1; }));
        ASSERT_EQ(c.events[0].groups.size(), 1u);
        // The subfolder is relative to the watched folder, so it is "day" and not a full path.
        EXPECT_EQ(c.events[0].groups[0].subFolder.toString(), "day");
        EXPECT_EQ(c.events[0].groups[0].files[0], urlNode(watched() / "day/a.jpg"));
    });
}

TEST_F(AutoImporterTest, RemovalsAndChangesInsideTheLibraryStartNoImport)
{
    temp.write("watched/a.jpg", "a");
    inLoop(4, [&](Context& c, AutoImporter&) {
        ASSERT_TRUE(eventually([&] { return c.events.size() == 1; }));
        fs::remove(watched() / "a.jpg");
        // This file lies below the watched folder too, but within the library, which is recognised
        // by the catalog files saved in the fixture.
        temp.write("watched/lib/2020/Individual Photos/inside.jpg", "inside");
        // Five times the import delay, so an import caused by either change would have been
        // counted.
        sleep(500ms);
        EXPECT_EQ(c.events.size(), 1u);
        temp.write("watched/new.jpg", "new");
        ASSERT_TRUE(eventually([&] { return c.events.size() == 2; }));
        // The library's own folder is not collected.
        ASSERT_EQ(c.events[1].groups.size(), 1u);
        EXPECT_EQ(c.events[1].groups[0].files[0], urlNode(watched() / "new.jpg"));
    });
}

TEST_F(AutoImporterTest, SuspendedSourcesAndImportersAreNotWatched)
{
    temp.write("watched/a.jpg", "a");
    inLoop(0, [&](Context& c, AutoImporter& importer) {
        ASSERT_TRUE(eventually([&] { return c.events.size() == 1; }));
        // The flags are read as a copy, so the change takes effect only when the set is written
        // back to the node.
        auto flags = c.source.flags().get();
        flags.set(AutoImportFlags::suspended, true);
        c.source.flags(flags);
        // The importer follows changes to the node after its update delay of 20 ms, so the result
        // has to be awaited.
        EXPECT_TRUE(eventually([&] { return importer.watchedFolders().empty(); }));
        flags.set(AutoImportFlags::suspended, false);
        c.source.flags(flags);
        // A new watcher imports once more.
        EXPECT_TRUE(eventually([&] { return c.events.size() == 2; }));

        // Suspending the importer itself works at once, unlike the flag on the source, so the
        // folders are checked without waiting.
        importer.suspended(true);
        EXPECT_TRUE(importer.watchedFolders().empty());
        importer.suspended(false);
        EXPECT_EQ(importer.watchedFolders().size(), 1u);

        // A source whose folder is gone is not watched.
        fs::rename(watched() / "a.jpg", temp.path() / "a.jpg");
        // The folder named here was never created; the importer drops the old watcher and can't
        // start a new one.
        c.source.url(urlNode(temp.path() / "missing"));
        EXPECT_TRUE(eventually([&] { return importer.watchedFolders().empty(); }));
    });
}

TEST_F(AutoImporterTest, AMovedSourceGetsANewWatcherAndItsLastKnownPathAloneNone)
{
    temp.write("watched/a.jpg", "a");
    // Outside the watched folder, so this file can only be imported once the source points to its
    // folder.
    temp.write("elsewhere/b.jpg", "b");
    inLoop(0, [&](Context& c, AutoImporter& importer) {
        ASSERT_TRUE(eventually([&] { return c.events.size() == 1; }));
        // A new watcher would import once more; a changed last path starts none.
        c.source.lastKnownPath(urlNode(temp.path() / "elsewhere"));
        // The wait covers the update delay and the import delay several times over, so a watcher
        // started by mistake would have imported.
        sleep(500ms);
        EXPECT_EQ(c.events.size(), 1u);
        EXPECT_EQ(importer.watchedFolders(), std::vector<URLNode>{urlNode(watched())});

        // The URL, not the last known path, decides which folder is watched. The new watcher
        // imports on its start, which gives the second event with the new source path.
        c.source.url(urlNode(temp.path() / "elsewhere"));
        ASSERT_TRUE(eventually([&] { return c.events.size() == 2; }));
        EXPECT_EQ(c.events[1].sourcePath, urlNode(temp.path() / "elsewhere"));
        // The list holds the new folder alone, so the watcher of the old one has ended.
        EXPECT_EQ(importer.watchedFolders(), std::vector<URLNode>{urlNode(temp.path() / "elsewhere")});
    });
}

} // namespace
} // namespace quillo::registry
