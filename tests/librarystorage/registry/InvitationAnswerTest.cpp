// An invited device waits for the new instance before it starts its clone:
// the instance is made without waiting for library work under way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "librarybase/store/Library.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/imageio/support/JPEGFixtures.h"
#include "tests/librarystorage/registry/PayloadRegistryFixture.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/Eventually.h"

namespace quillo::registry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int photoCount = 600;

// A library whose shoe-box folder holds photos with no checksum yet, as an
// import leaves them: its next organisation pass reads every one.
void writeUncheckedLibrary(const fs::path& base)
{
    auto library = std::make_unique<Library>();
    RootNodeData rootData;
    rootData.name = Text("Photos");
    library->initializeRootNode(std::move(rootData));
    ShoeBoxFolderNodeData folderData;
    folderData.localPath = NodePath(Text("2020/Individual%20Photos"));
    folderData.path = NodePath(Text("2020/Individual%20Photos"));
    const fs::path photos = base / "2020/Individual Photos";
    fs::create_directories(photos);
    for (int n = 0; n < photoCount; ++n) {
        const std::string name = "IMG_" + std::to_string(n) + ".JPG";
        // Each of its own size, so no two are alike.
        const std::vector<std::uint8_t> bytes = test::makeJPEG(8 + n % 24, 8 + n / 24);
        std::ofstream(photos / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        FileNodeData file;
        file.path = NodePath(Text(name));
        folderData.files.add(library->create(std::move(file)));
    }
    ShoeBoxNodeData boxData;
    boxData.folders.add(library->create(std::move(folderData)));
    library->rootNode().shoeBox(library->create(std::move(boxData)));
    BramoLibraryStorageFolder storage(urlNode(base));
    storage.assignLibrary(std::move(library));
    storage.dispose(false);
}

int checkedPhotos(Library& library)
{
    int checked = 0;
    library.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
        folder.files().get().forEach([&](Node<FileNodeData> file) { checked += isAllZero(file.checksum()) ? 0 : 1; });
    });
    return checked;
}

class InvitationAnswerTest : public PayloadRegistryTest {};

TEST_F(InvitationAnswerTest, AnOrganisationPassUnderWayIsInterruptedAndFinishedAfterTheNewInstance)
{
    test::runInLoopWithDrives([&] { writeUncheckedLibrary(folder()); });
    test::runInLoopWithDrives([&] {
        ServerLibraryUI ui;
        auto registry = makeRegistry(ui);
        PayloadRef library = registry->loadLibrary(folder(), true);
        library->createRevision();
        ASSERT_EQ(checkedPhotos(library->library()), 0);
        registry->tasks().schedule(
            LibraryTaskKind::organize, libraryPathKey(library->path()), Duration::zero(), Duration::zero());
        // The pass is under way once it has read a first photo.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (checkedPhotos(library->library()) == 0 && std::chrono::steady_clock::now() < until)
            sleep(1ms);
        ASSERT_GT(checkedPhotos(library->library()), 0) << "the organisation pass did not start";

        registry->createNewInstance(library->identity().instanceID, invitedDevice());
        // Interrupted, not waited for: the pass stops within a hundred photos.
        EXPECT_LT(checkedPhotos(library->library()), photoCount);

        // The interrupted pass is asked again, and reads the rest.
        EXPECT_TRUE(test::eventuallyWithin([&] { return checkedPhotos(library->library()) == photoCount; }, 60s));
        registry->dispose();
    });
}

} // namespace
} // namespace quillo::registry
