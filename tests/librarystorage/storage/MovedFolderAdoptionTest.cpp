// A folder that a pass cut short moved without the catalog is taken at
// its new place only when its catalog file names the node and this library.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "librarybase/rules/NodeURLs.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The sample's event is renamed to "Roses" in the catalog; its folder
// "2020/07-01 Trip" is gone and "2020/07-01 Roses", where the organiser
// puts it, holds a copy of its catalog file, with the event's or the
// library's ID changed where the case says so.
TEST(MovedFolderAdoptionTest, AFolderAtTheEventsPlaceIsTakenOnlyWhenItsCatalogNamesTheEventAndThisLibrary)
{
    struct Case {
        const char* name;
        bool otherEvent;
        bool otherLibrary;
        bool adopted;
    };
    const Case cases[] = {
        {"naming the event of this library", false, false, true},
        {"naming the event but another library", false, true, false},
        {"naming another event of this library", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path lib = temp.path() / "lib";
        const fs::path trip = lib / "2020/07-01 Trip";
        const fs::path roses = lib / "2020/07-01 Roses";
        const auto inLoop = [](const std::function<void()>& body) {
            test::runInLoop([&] {
                body();
                shutdownDriveWatcher();
            });
        };
        inLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(lib));
            storage.assignLibrary(test::sampleLibrary(lib));
            storage.dispose(false);
        });
        inLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(lib));
            test::onlyEvent(storage.load()).caption(Text("Roses"));
            storage.save();
            storage.dispose(true);
        });
        const std::string own = test::readNative(trip / test::eventFileName);
        std::string catalog = own;
        inLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(lib));
            Library& library = storage.load();
            const auto event = test::onlyEvent(library);
            if (c.otherEvent)
                catalog = replacedAll(catalog, library.getNodeID(event.runtimeID()).toString(),
                                      NodeID::generate().toString());
            if (c.otherLibrary)
                catalog = replacedAll(catalog, library.getNodeID(library.rootNode().runtimeID()).toString(),
                                      NodeID::generate().toString());
            ASSERT_EQ(catalog == own, !c.otherEvent && !c.otherLibrary);
            ASSERT_EQ(event.url(), urlNode(trip));
            fs::remove_all(trip);
            fs::create_directories(roses);
            std::ofstream(roses / test::eventFileName, std::ios::binary) << catalog;

            EXPECT_EQ(storage.adoptMovedFolders(), c.adopted ? 1u : 0u);
            EXPECT_EQ(event.url().toString(), urlNode(c.adopted ? roses : trip).toString());
            storage.dispose(true);
        });
    }
}

} // namespace
} // namespace quillo
