// After every kind of change the source device makes, the target's event and
// shoe-box folder catalog files say what its library file says, and the
// files lie where the catalog puts them, also after the library is loaded
// again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "librarybase/node/NodeSnapshot.h"
#include "librarystorage/changes/ContainerFileMarker.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/storage/CatalogRecords.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"

namespace quillo::sync::sync_catalogs_test {
namespace {

namespace fs = std::filesystem;
using world::LibraryInstance;
using world::SyncPair;
using world::pull;
using world::reload;
using world::takeFirstPullWithFiles;

// Every file the catalog does not mark missing lies at its URL, and every
// trashed file is gone from the place it had before.
std::string diskDisagreements(Library& library, const std::vector<fs::path>& gone)
{
    // Collects one line for each disagreement, so a failed check shows them all at once. Empty
    // means that the disk and the catalog agree.
    std::string found;
    for (const auto file : allFiles(library)) {
        // A file without a URL has no place to look at, and one marked missing claims nothing
        // about the disk, so neither can disagree here.
        const URLNode url = file.tryGetURL();
        if (!url || file.localFlags().get().has(LocalFileFlag::missing))
            continue;
        if (!fs::exists(url.toNativePath()))
            found += url.toString() + " is not marked missing but is not on disk\n";
    }
    for (const fs::path& path : gone)
        if (fs::exists(path))
            found += path.string() + " is still on disk\n";
    return found;
}

TEST(SyncCatalogsTest, FolderCatalogsFollowEveryKindOfChangeFromTheSource)
{
    struct Case {
        const char* name;
        std::function<void(LibraryInstance&)> change;
        // Target files, relative to its folder, that the change takes away.
        std::vector<const char*> gone;
    };
    // The paths are names on disk, with a plain space where the catalog's localPath holds %20.
    // Renaming the event takes the old path away as well, because the target's folder follows the
    // caption.
    const Case cases[] = {
        {"add",
            [](LibraryInstance& source) {
                // Only a node is made, with no bytes behind it, and pull() has file transfer off.
                // The target therefore agrees with its disk only if it marks a placed img3.jpg as
                // missing.
                FileNodeData data;
                data.path = NodePath(Text("img3.jpg"));
                data.checksum[0] = 3;
                source.event().files().add(source.library().create(std::move(data)));
            },
            {}},
        {"delete",
            [](LibraryInstance& source) { source.storage->moveToLibraryTrash({source.fileWithPath("img1.jpg")}); },
            {"2020/07-01 Trip/img1.jpg"}},
        {"modify",
            [](LibraryInstance& source) {
                const auto file = source.fileWithPath("img1.jpg");
                auto checksum = file.checksum();
                checksum[0] = 9;
                file.checksum(checksum);
            },
            {}},
        {"move to the shoe box",
            [](LibraryInstance& source) {
                // The same node leaves the event and enters the folder, so the target sees a known
                // file change its place, not one file deleted and another added.
                const auto file = source.fileWithPath("img1.jpg");
                source.event().files().remove(file);
                members<ShoeBoxFolderNodeData>(source.library().rootNode().shoeBox().folders())[0].files().add(file);
            },
            {"2020/07-01 Trip/img1.jpg"}},
        {"rename the event", [](LibraryInstance& source) { source.event().caption(Text("Beach")); },
            {"2020/07-01 Trip/img1.jpg"}},
        {"keyword",
            [](LibraryInstance& source) {
                KeywordNodeData data;
                data.keyword = Text("sea");
                const auto keyword = source.library().create(std::move(data));
                source.library().rootNode().keywords().add(keyword);
                keyword.items().add(source.fileWithPath("img1.jpg"));
            },
            {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            const fs::path folder = temp.path() / "B";
            takeFirstPullWithFiles(pair, SyncLimitMode::none);
            // The baseline must agree first, or a fault of the setup would be blamed on the change
            // under test.
            ASSERT_EQ(test::catalogDisagreements(folder), "");
            std::vector<fs::path> gone;
            for (const char* path : c.gone)
                gone.push_back(folder / path);

            // The order matters: the peer serves the source's stored revisions, not its live
            // library, so a change that is not committed would never reach the target.
            c.change(pair.source);
            pair.source.commit();
            pull(pair);

            // The check reads the catalog files in the folder, so the state in memory has to be
            // written before it.
            pair.target.storage->save();
            EXPECT_EQ(test::catalogDisagreements(folder), "");
            EXPECT_EQ(diskDisagreements(pair.target.library(), gone), "");
            // Guards the disk check above: a target that marked all its files missing would pass
            // it without keeping anything.
            EXPECT_FALSE(pair.target.fileWithPath("img2.jpg").localFlags().missing()) << "an untouched file stays";

            // The storage is replaced by a new one that loads from the folder, so what follows
            // rests on what was written and not on nodes left in memory.
            reload(pair.target, folder);
            EXPECT_EQ(test::catalogDisagreements(folder), "");
            EXPECT_EQ(diskDisagreements(pair.target.library(), gone), "");
        });
    }
}

} // namespace
} // namespace quillo::sync::sync_catalogs_test
