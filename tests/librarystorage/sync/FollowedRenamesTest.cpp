// Names another device gave files and events are followed on disk by a
// pull: each file ends at its new place with its bytes, nothing stays at
// an old name, and the catalog lists no file present where none lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "librarybase/rules/NodeQueries.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;

// One whole pull from the source into the target, file contents included. The test runs it three
// times: on the empty target, for the new files and for the renames.
void pullWithFiles(world::SyncPair& pair)
{
    synchronizeFrom(*pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, true,
        [](const SyncProgress&) { return true; }, {}, {});
}

// Every file of the library below the target's folder, by its path there.
std::vector<std::string> filesOnDisk(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The folder also holds the library's own files, so only names ending in ".jpg" count.
        if (entry.is_regular_file() && name.ends_with(".jpg"))
            found.push_back(entry.path().lexically_relative(folder).string());
    }
    // Directory iteration has no fixed order, so the paths are sorted; expected lists must be
    // written in sorted order too.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(FollowedRenamesTest, APullMovesEachRenamedFileToItsNewNameInItsEventsFolder)
{
    struct Rename {
        const char* from;
        const char* to; // encoded
    };
    struct Case {
        const char* name;
        std::vector<Rename> renames;
        const char* caption; // null: the event keeps its name
        std::vector<std::string> after;
    };
    // In "names passed along" c.jpg has to become d.jpg before a.jpg becomes c.jpg, as the source
    // finds each file by its current name. The target gets both renames in one pull and must not
    // lose the bytes of c.jpg when a.jpg takes its name.
    const Case cases[] = {
        {"one file renamed in its event", {{"a.jpg", "b.jpg"}}, nullptr,
         {"2020/07-01 Trip/b.jpg", "2020/07-01 Trip/c.jpg"}},
        {"names passed along", {{"c.jpg", "d.jpg"}, {"a.jpg", "c.jpg"}}, nullptr,
         {"2020/07-01 Trip/c.jpg", "2020/07-01 Trip/d.jpg"}},
        {"the event renamed", {}, "Trip Renamed",
         {"2020/07-01 Trip Renamed/a.jpg", "2020/07-01 Trip Renamed/c.jpg"}},
        {"a file renamed in an event renamed", {{"a.jpg", "a%20(1).jpg"}}, "Trip Renamed",
         {"2020/07-01 Trip Renamed/a (1).jpg", "2020/07-01 Trip Renamed/c.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            world::SyncPair pair(temp.path());
            pullWithFiles(pair);
            pair.target.library().rootNode().instance().syncLimitMode(SyncLimitMode::none);
            std::vector<NodeID> made;
            // Each file gets bytes of its own, so two files that swapped contents would be
            // noticed.
            for (const char* name : {"a.jpg", "c.jpg"}) {
                FileNodeData data;
                data.path = NodePath(Text(name));
                const auto file = pair.source.library().create(std::move(data));
                pair.source.event().files().add(file);
                pair.peer.serve(file, std::string("bytes of ") + name);
                // The node ID survives a rename and is the same in both libraries, so the files
                // can be found again after their names changed.
                made.push_back(pair.source.library().getNodeID(file.runtimeID()));
            }
            pair.source.commit();
            pullWithFiles(pair);
            const fs::path folder = temp.path() / "B";
            // Both files must lie at their old names first, or the later check would not show a
            // move. A failure leaves only this lambda, so the remaining cases still run.
            ASSERT_EQ(filesOnDisk(folder), (std::vector<std::string>{"2020/07-01 Trip/a.jpg", "2020/07-01 Trip/c.jpg"}));

            for (const Rename& rename : c.renames)
                pair.source.fileWithPath(rename.from).path(NodePath(Text(rename.to)));
            if (c.caption)
                pair.source.event().caption(Text(c.caption));
            // A single commit holds all changes of the case, so the target sees the end result and
            // not the steps between.
            pair.source.commit();
            pullWithFiles(pair);

            // Compares the complete list, so a file left at an old name fails as surely as one
            // missing at its new name.
            EXPECT_EQ(filesOnDisk(folder), c.after);
            for (const NodeID& id : made) {
                const auto there = pair.source.library().getNode<FileNodeData>(id);
                const auto here = pair.target.library().getNode<FileNodeData>(id);
                ASSERT_TRUE(here);
                SCOPED_TRACE(std::string(here.path().view()));
                EXPECT_FALSE(here.localFlags().missing());
                const StrongChecksum checksum = there.checksum();
                // The expected bytes are found by the source's checksum, not by name: the file now
                // called c.jpg that was a.jpg must still hold "bytes of a.jpg".
                EXPECT_EQ(test::readNative(here.url().toNativePath()),
                          pair.peer.fileData.at(PeerBytes(checksum.begin(), checksum.end())));
            }
        });
    }
}

} // namespace
} // namespace quillo::sync
