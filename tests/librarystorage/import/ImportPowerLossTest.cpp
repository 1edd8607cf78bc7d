// Power loss at every moment of the import bringing a photo into the
// library: in each state the photo is whole at its source or in the
// library, and a file at its library name is whole.

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/store/Library.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/DiskCallSpy.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo::import_power_loss_test {

namespace fs = std::filesystem;

TEST(ImportPowerLoss, ThePhotoIsWholeAtItsSourceOrInTheLibrary)
{
    struct Case {
        const char* name;
        const char* key;
        bool otherFileSystem; // the card: a rename from it fails with EXDEV
        bool keepSource;
        enum Into { event, newEvent, shoeBox } into; // newEvent: one made first, its folders new
    };
    using enum Case::Into;
    const Case cases[] = {
        {"move on one file system", "move", false, false, event},
        {"move from another file system: copy, then the source removed", "copy_remove", true, false, event},
        {"copy keeping the source", "copy_keep", false, true, event},
        {"move into a new event", "move_new_event", false, false, newEvent},
        {"copy, then the source removed, into a new event", "copy_remove_new_event", true, false, newEvent},
        {"move into a new shoe-box folder", "move_shoe_box", false, false, shoeBox},
    };
    const std::string photo = test::randomBytes(300'000, 41);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir.write("card/DCIM/DSC_0001.JPG", photo);
        const fs::path library = dir.path() / "lib";
        test::PowerLossStorage storage(dir.path());
        fs::path target;
        test::runInLoop([&] {
            BramoLibraryStorageFolder folder(urlNode(library));
            folder.assignLibrary(test::sampleLibrary(library));
            Library& nodes = folder.library();
            ImportTransfers imports(nodes);
            const ImportedFileInfo records[] = {{urlNode(source), {}, {}, {}}};
            test::setOtherFileSystem(c.otherFileSystem ? dir.path() / "card" : fs::path());
            storage.start();
            const FileImportFlags flags{c.keepSource, false, false};
            auto operations
                = c.into == shoeBox ? folder.importFiles(nodes.rootNode().shoeBox(), records, flags)
                                    : imports.importFiles(c.into == newEvent ? folder.createEvent("Fresh Event")
                                                                             : test::onlyEvent(nodes),
                                                          records, flags);
            for (auto& operation : operations)
                if (operation)
                    operation.wait();
            imports.flush();
            folder.importTransfers().flush();
            storage.stop();
            test::setOtherFileSystem({});
            for (const auto& entry : fs::recursive_directory_iterator(library))
                if (entry.path().extension() == ".JPG")
                    target = entry.path();
            folder.dispose(false);
            shutdownDriveWatcher();
        });
        ASSERT_FALSE(target.empty()) << "not imported";
        ASSERT_EQ(test::readNative(target), photo);
        EXPECT_EQ(fs::exists(source), c.keepSource);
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

} // namespace quillo::import_power_loss_test
