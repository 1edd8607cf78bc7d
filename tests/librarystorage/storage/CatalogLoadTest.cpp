// Loading the library catalog: the text is parsed away from the loop, and a
// malformed text fails with the parser's error inside the format error.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/serialize/sdlang/SDLangParser.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

using test::libraryFileName;

class CatalogLoadTest : public ::testing::Test {
protected:
    std::filesystem::path path() const { return temp.path() / "lib"; }
    URLNode base() const { return urlNode(path()); }

    test::TempDir temp;
};

TEST_F(CatalogLoadTest, ASyntaxErrorIsAFormatErrorHoldingTheParsersError)
{
    std::filesystem::create_directories(path());
    std::ofstream(path() / libraryFileName) << "root id=\"01H0000000000000000000000A\" {\n  name \"open\n";
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(base());
        try {
            storage.load();
            ADD_FAILURE() << "the load succeeded";
        } catch (const LibraryFormatException& error) {
            try {
                std::rethrow_if_nested(error);
                ADD_FAILURE() << "no nested error";
            } catch (const SDLangSyntaxError& cause) {
                EXPECT_EQ(std::string(error.what()), std::string("Malformed library catalog: ") + cause.what());
                EXPECT_THAT(cause.what(), ::testing::StartsWith(libraryFileName + ":2:"));
            }
        }
        EXPECT_FALSE(storage.hasLibrary());
        shutdownDriveWatcher();
    });
}

// A write of a catalog file killed before its rename leaves its hidden
// temporary; loading the library removes those of the catalog files only.
TEST_F(CatalogLoadTest, LoadingRemovesTheTemporariesOfKilledCatalogWritesOnly)
{
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(base());
        storage.assignLibrary(test::sampleLibrary(path()));
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {".Quillo Library File.quillonode.tmp", true},
        {"2020/07-01 Trip/.Quillo Event File.quillonode.tmp", true},
        {"2020/07-01 Trip/.Quillo Event File.quillonode.12.tmp", true},
        {"2020/Individual Photos/.Quillo Individual Photos File.quillonode.tmp", true},
        // Other programs' files, and names the writer never makes.
        {"2020/07-01 Trip/.img1.jpg.tmp", false},
        {"2020/07-01 Trip/Quillo Event File.quillonode.tmp", false},
        {"2020/07-01 Trip/.Quillo Event File.quillonode.01.tmp", false},
        {"2020/07-01 Trip/.Quillo Event File.quillonode.x.tmp", false},
        {"2020/Individual Photos/.Quillo Event File.quillonode.tmp", false},
        {"2020/.Quillo Event File.quillonode.tmp", false},
    };
    for (const auto& c : cases)
        std::ofstream(path() / c.name) << "partly written";
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(base());
        storage.load();
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    for (const auto& c : cases)
        EXPECT_EQ(std::filesystem::exists(path() / c.name), !c.removed) << c.name;
}

} // namespace
} // namespace quillo
