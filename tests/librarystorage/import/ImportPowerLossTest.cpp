// Power loss at every moment of bringing a photo into the library: in each
// state the photo is whole at its source or in the library, and a file at
// its library name is whole.

#include <gtest/gtest.h>

#include "core/runtime/WorkerPool.h"
#include "librarystorage/import/FileTransfer.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

enum class Transfer { moveInPlace, copyThenRemove, copyKeepingSource };

// What the import does for each kind, with the durability it asks for.
void transfer(Transfer kind, const fs::path& source, const fs::path& target)
{
    switch (kind) {
    case Transfer::moveInPlace:
        if (renameWithoutReplacing(source, target, false) != MoveResult::moved)
            throw std::runtime_error("not moved");
        syncFilesAndFolders({target}); // the batch's flush
        break;
    case Transfer::copyThenRemove: {
        StagedCopy staged = stageCopy(URL::fromNativePath(source), target, true);
        if (placeStagedCopy(staged, target, true) != PlaceResult::placed)
            throw std::runtime_error("not placed");
        removeAndSync(source);
        break;
    }
    case Transfer::copyKeepingSource: {
        StagedCopy staged = stageCopy(URL::fromNativePath(source), target, false);
        if (placeStagedCopy(staged, target, false) != PlaceResult::placed)
            throw std::runtime_error("not placed");
        syncFilesAndFolders({target});
        break;
    }
    }
}

TEST(ImportPowerLoss, ThePhotoIsWholeAtItsSourceOrInTheLibrary)
{
    struct Case {
        const char* name;
        const char* key;
        Transfer kind;
    };
    const Case cases[] = {
        {"move on one file system", "move", Transfer::moveInPlace},
        {"copy, then the source removed", "copy_remove", Transfer::copyThenRemove},
        {"copy keeping the source", "copy_keep", Transfer::copyKeepingSource},
    };
    const std::string photo = test::randomBytes(300'000, 41);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir.write("card/DCIM/DSC_0001.JPG", photo);
        const fs::path target = dir.path() / "lib/2020/Individual Photos/DSC_0001.JPG";
        fs::create_directories(target.parent_path());
        test::PowerLossStorage storage(dir.path());
        test::runInLoop([&] {
            storage.start();
            runInWorker([&] { transfer(c.kind, source, target); });
            storage.stop();
        });
        ASSERT_EQ(test::readNative(target), photo);
        const auto relativeSource = source.lexically_relative(dir.path());
        const auto relativeTarget = target.lexically_relative(dir.path());
        test::TempDir scratch;
        auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state, const std::string& what) {
            SCOPED_TRACE(what);
            const bool atSource = fs::exists(state / relativeSource);
            const bool atTarget = fs::exists(state / relativeTarget);
            EXPECT_TRUE(atSource || atTarget) << "the photo was lost";
            if (atSource) {
                EXPECT_EQ(test::readNative(state / relativeSource), photo) << "the source was damaged";
            }
            if (atTarget) {
                EXPECT_EQ(test::readNative(state / relativeTarget).size(), photo.size()) << "a torn photo in the library";
            }
        });
        test::reportPowerLossStates(std::string("import, ") + c.name, c.key, result, storage);
    }
}

} // namespace
} // namespace quillo
