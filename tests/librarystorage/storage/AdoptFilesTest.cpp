// Files lying in a container folder become its file nodes.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using Info = BramoLibraryStorageFolder::AdoptedFileInfo;

// Checks what adopting files into a container returns for good, unusable and escaping sub-paths.
// The helper builds one record per path; the test puts two files on disk in the trip folder, hands
// lists of records to adoptFiles, and compares the nodes by position, so a refused record shows as
// a null node in its own slot. The signal counter runs through the whole test: it must stand still
// for calls that add nothing or throw, and rise by one for a call that adds several files.
Info record(std::string subPath, bool deferChecksum = false, bool withWeak = false)
{
    Info info;
    info.subPath = std::move(subPath);
    info.localFlags.set(LocalFileFlag::deferChecksum, deferChecksum);
    info.weakChecksum[0] = withWeak ? 1 : 0;
    return info;
}

TEST(AdoptFilesTest, EachRecordGetsANodeOrANullOne)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        int signals = 0;
        ConnectionContainer connections;
        connections += world.storage->filesAddedSignal().connect([&] { ++signals; });
        std::ofstream(world.trip() / "here.jpg") << "x";
        std::ofstream(world.trip() / "img1.jpg") << "x";

        // Neither an empty list nor a file that already has a node may raise the signal. The event
        // already holds img1.jpg, so its record yields a null node.
        std::vector<Info> none;
        EXPECT_TRUE(world.storage->adoptFiles(world.nodes.event, none).empty());
        std::vector<Info> known{record("img1.jpg")};
        EXPECT_FALSE(world.storage->adoptFiles(world.nodes.event, known).front());
        EXPECT_EQ(signals, 0);

        // By index: 0 is on disk and adopted; 1 has an empty path; 2 repeats record 0 within the
        // same call; 3 and 4 are not on disk but still get nodes; 5 has an escape that does not
        // decode to valid UTF-8; 6 already has a node.
        std::vector<Info> files{record("here.jpg", true, true), record(""), record("here.jpg"),
            record("gone.jpg"), record("deferred.jpg", true, true), record("%FF.jpg"), record("img1.jpg")};
        const auto nodes = world.storage->adoptFiles(world.nodes.event, files);
        ASSERT_EQ(nodes.size(), files.size());
        EXPECT_EQ(signals, 1);
        const bool adopted[] = {true, false, false, true, true, false, false};
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(static_cast<bool>(nodes[i]), adopted[i]);
            if (nodes[i]) {
                EXPECT_TRUE(world.nodes.event.files().get().contains(nodes[i]));
            }
        }
        EXPECT_EQ(nodes[0].url(), urlNode(world.trip() / "here.jpg"));
        EXPECT_FALSE(nodes[0].localFlags().missing());
        EXPECT_FALSE(nodes[0].localFlags().checkForChanges()) << "deferred, with a weak checksum";
        EXPECT_TRUE(nodes[3].localFlags().missing());
        EXPECT_TRUE(files[3].localFlags.has(LocalFileFlag::missing)) << "the caller's record shows it too";
        EXPECT_TRUE(nodes[3].localFlags().checkForChanges());

        // A path leaving the folder refuses the whole call, records before it
        // too, whether or not its file is known to be missing.
        const std::size_t held = world.nodes.folder.files().get().count();
        // Escaped dots count as dots: the last path decodes to a/../../x.jpg. The paths with a
        // single dot stay inside the folder and are refused all the same.
        for (const char* path :
            {"../escape.jpg", "/abs.jpg", "a/../../x.jpg", "a/..", "./x.jpg", "a/./x.jpg", "a/%2E%2E/%2e%2E/x.jpg"}) {
            for (const bool missing : {false, true}) {
                SCOPED_TRACE(std::string(path) + (missing ? " (missing)" : ""));
                Info leaving = record(path);
                leaving.localFlags.set(LocalFileFlag::missing, missing);
                // The good record comes first, so an unchanged file count shows that nothing was
                // added before the throw.
                std::vector<Info> outside{record("inside.jpg"), leaving};
                EXPECT_EQ(test::messageOf([&] { world.storage->adoptFiles(world.nodes.folder, outside); }),
                    "Adopted file must be within the parent folder");
                EXPECT_EQ(world.nodes.folder.files().get().count(), held);
            }
        }
        EXPECT_EQ(signals, 1);
    });
}

} // namespace
} // namespace quillo
