// Power loss at every moment of the import bringing a photo into the
// library: in each state the photo is whole at its source or in the
// library, and no file of its name is torn.

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"
#include "librarystorage/import/ImportJournal.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/import/InterruptedImports.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/DiskCallSpy.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo::import_power_loss_test {

namespace fs = std::filesystem;

// Whole copies of the photo in the state, and library files of its name that are torn.
struct Found {
    int whole = 0;
    int torn = 0;
};
Found findPhoto(const fs::path& state, const std::string& photo)
{
    Found found;
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".JPG")
            continue;
        if (test::readNative(entry.path()) == photo)
            ++found.whole;
        else
            ++found.torn;
    }
    return found;
}

TEST(ImportPowerLoss, ThePhotoIsWholeAtItsSourceOrInTheLibrary)
{
    struct Case {
        const char* name;
        const char* key;
        bool otherFileSystem; // the card: a rename from it fails with EXDEV
        bool keepSource;
        enum Into { event, newEvent, shoeBox } into; // newEvent: one made first, its folders new
        const char* subFolder = "";                  // below the container, made by the transfer
        const char* movedTo = "";                    // where organising moves the node during its transfer
    };
    using enum Case::Into;
    const Case cases[] = {
        {"move on one file system", "move", false, false, event},
        {"move from another file system: copy, then the source removed", "copy_remove", true, false, event},
        {"copy keeping the source", "copy_keep", false, true, event},
        {"move into a new event", "move_new_event", false, false, newEvent},
        {"copy, then the source removed, into a new event", "copy_remove_new_event", true, false, newEvent},
        {"move into a new shoe-box folder", "move_shoe_box", false, false, shoeBox},
        {"move into new sub-folders", "move_sub_folder", false, false, event, "Card/DCIM"},
        {"copy into new sub-folders", "copy_sub_folder", false, true, event, "Card/DCIM"},
        {"move, the node moved meanwhile into new folders", "move_followed", false, false, event, "",
         "Moved/Here/DSC_0001.JPG"},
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
            const ImportedFileInfo records[] = {{urlNode(source), URLPath::parse(c.subFolder), {}, {}}};
            test::setOtherFileSystem(c.otherFileSystem ? dir.path() / "card" : fs::path());
            storage.start();
            const FileImportFlags flags{c.keepSource, false, false};
            const auto container = c.into == newEvent ? folder.createEvent("Fresh Event") : test::onlyEvent(nodes);
            auto operations = c.into == shoeBox ? folder.importFiles(nodes.rootNode().shoeBox(), records, flags)
                                                : imports.importFiles(container, records, flags);
            for (auto& operation : operations) {
                if (!operation)
                    continue;
                // The transfer runs until its first wait, then the node moves.
                operation.execute();
                if (*c.movedTo)
                    setLocation(operation.node(), container.url() / URLPath::parse(c.movedTo));
                operation.wait();
            }
            imports.flush();
            folder.importTransfers().flush();
            storage.stop();
            test::setOtherFileSystem({});
            for (const auto& entry : fs::recursive_directory_iterator(library))
                if (entry.path().extension() == ".JPG")
                    target = entry.path();
            if (*c.movedTo) {
                EXPECT_EQ(target, container.url().toNativePath() / c.movedTo);
            }
            folder.dispose(false);
            shutdownDriveWatcher();
        });
        ASSERT_FALSE(target.empty()) << "not imported";
        ASSERT_EQ(test::readNative(target), photo);
        EXPECT_EQ(fs::exists(source), c.keepSource);
        test::TempDir scratch;
        auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state, const std::string& what) {
            SCOPED_TRACE(what);
            const Found found = findPhoto(state, photo);
            EXPECT_GE(found.whole, 1) << "the photo was lost";
            EXPECT_EQ(found.torn, 0) << "a torn photo";
        });
        test::reportPowerLossStates(std::string("import, ") + c.name, c.key, result, storage);
    }
}

// After a power loss at any moment of an import, the next load leaves no
// copy the catalog does not list and no temporary: the journal that tells
// the import's files reaches the disk before any of them.
TEST(ImportPowerLoss, TheNextLoadLeavesNoCopyTheCatalogDoesNotList)
{
    struct Case {
        const char* name;
        const char* key;
        bool otherFileSystem;
        bool keepSource;
        const char* movedTo = ""; // where organising moves the node during its transfer
    };
    const Case cases[] = {
        {"move on one file system", "journal_move", false, false},
        {"move from another file system", "journal_copy_remove", true, false},
        {"copy keeping the source", "journal_copy_keep", false, true},
        // The journal names the later place before the file goes there.
        {"move, the node moved meanwhile into new folders", "journal_move_followed", false, false,
         "Moved/Here/DSC_0001.JPG"},
        {"move from another file system, the node moved meanwhile", "journal_copy_remove_followed", true, false,
         "Moved/DSC_0001.JPG"},
    };
    const std::string photo = test::randomBytes(200'000, 43);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path source = dir.write("card/DCIM/DSC_0001.JPG", photo);
        const fs::path library = dir.path() / "lib";
        test::runInLoop([&] {
            BramoLibraryStorageFolder folder(urlNode(library));
            folder.assignLibrary(test::sampleLibrary(library));
            folder.dispose(false);
            shutdownDriveWatcher();
        });
        test::PowerLossStorage storage(dir.path());
        test::runInLoop([&] {
            BramoLibraryStorageFolder folder(urlNode(library));
            Library& nodes = folder.load();
            const ImportedFileInfo records[] = {{urlNode(source), {}, {}, {}}};
            test::setOtherFileSystem(c.otherFileSystem ? dir.path() / "card" : fs::path());
            storage.start();
            const auto event = test::onlyEvent(nodes);
            auto operations =
                folder.importTransfers().importFiles(event, records, {.keepImportSource = c.keepSource});
            // The transfer runs until its first wait, then the node moves.
            operations[0].execute();
            if (*c.movedTo)
                setLocation(operations[0].node(), event.url() / URLPath::parse(c.movedTo));
            operations[0].wait();
            folder.importTransfers().flush();
            storage.stop();
            test::setOtherFileSystem({});
            if (*c.movedTo) {
                EXPECT_EQ(test::readNative(event.url().toNativePath() / c.movedTo), photo);
            }
            // The catalog is never saved: the power goes first.
            folder.dispose(true);
            shutdownDriveWatcher();
        });
        ASSERT_TRUE(fs::exists(library / importJournalName));
        // The states are built where the library was, so that the journal's
        // source names the state's card.
        auto result = storage.forEachState(dir.path(), [&](const fs::path& state, const std::string& what) {
            SCOPED_TRACE(what);
            test::runInLoop([&] {
                BramoLibraryStorageFolder folder(urlNode(state / "lib"));
                Library& nodes = folder.load();
                recoverInterruptedImports(folder);
                int held = fs::exists(state / "card/DCIM/DSC_0001.JPG") ? 1 : 0;
                for (const auto& entry : fs::recursive_directory_iterator(state / "lib")) {
                    const std::string name = entry.path().filename().string();
                    EXPECT_FALSE(name.ends_with(".tmp") && !name.starts_with(".Quillo")) << "a temporary: " << name;
                    if (entry.path().extension() != ".JPG")
                        continue;
                    EXPECT_TRUE(nodes.getNodeByURL(urlNode(entry.path()))) << "not in the catalog: " << name;
                    EXPECT_EQ(test::readNative(entry.path()), photo);
                    ++held;
                }
                EXPECT_GE(held, 1) << "the photo was lost";
                folder.dispose(true);
                shutdownDriveWatcher();
            });
        });
        test::reportPowerLossStates(std::string("import then load, ") + c.name, c.key, result, storage);
    }
}

} // namespace quillo::import_power_loss_test
