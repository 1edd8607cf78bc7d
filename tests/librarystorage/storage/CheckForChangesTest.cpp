// Checking files for changes marks them and has the library features
// recompute the relations of each container once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/node/NodeSnapshot.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

// A features object that records its calls, or throws when told to, lets the first test compare
// exactly which containers checkForChanges had recomputed and in which mode. The second test edits
// a file that lies on disk and expects new checksums instead of a mark.
class RecordingFeatures final : public LibraryFeatures {
public:
    void computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode) override
    {
        if (fail)
            throw std::runtime_error("features failed");
        relations.emplace_back(container, mode);
    }

    std::vector<std::pair<RuntimeNodeID, FileRelationComputationMode>> relations;
    bool fail = false;
};

TEST(CheckForChangesTest, FilesAreMarkedAndEachContainerRecomputedOnce)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::SampleNodes nodes;
        BramoLibraryStorageFolder storage(urlNode(temp.path() / "lib"));
        storage.assignLibrary(test::sampleLibrary(temp.path() / "lib", &nodes));
        std::vector<Node<FileNodeData>> files = filesOf(nodes.event);
        for (const auto file : filesOf(nodes.folder))
            files.push_back(file);
        // The first file is now listed twice, so work done per list entry instead of per container
        // would show as a surplus pair below.
        files.push_back(files.front());

        storage.checkForChanges(files); // without features: only marked
        RecordingFeatures features;
        storage.libraryFeatures(&features);
        storage.checkForChanges(files);
        for (const auto file : files)
            EXPECT_TRUE(file.localFlags().checkForChanges());
        using Mode = FileRelationComputationMode;
        // One pair for each of the two containers, in no fixed order.
        EXPECT_THAT(features.relations,
            ::testing::UnorderedElementsAre(::testing::Pair(nodes.event.runtimeID(), Mode::full),
                ::testing::Pair(nodes.folder.runtimeID(), Mode::full)));
        // Set only after the relations were compared: a failing call throws before it records. The
        // exception must not reach the caller of checkForChanges.
        features.fail = true;
        EXPECT_NO_THROW(storage.checkForChanges(files));
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

TEST(CheckForChangesTest, AFileOnDiskGetsItsNewChecksumsAtOnce)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.event, "a.jpg", "before");
        // The temporary stream closes at the end of the statement, so the new bytes are on disk
        // before the check.
        std::ofstream(world.trip() / "a.jpg") << "after the edit";
        world.storage->checkForChanges({file});
        EXPECT_EQ(file.checksum(), calculateChecksum(file.url().url()));
        EXPECT_EQ(file.weakChecksum(), calculateWeakChecksum(file.url().url()));
        EXPECT_FALSE(file.localFlags().checkForChanges());
    });
}

} // namespace
} // namespace quillo
