// What a new user learns from the log when the server starts: where the
// libraries folder is, which libraries it loaded, and what to do when there
// is none.
#include <gtest/gtest.h>

#include <filesystem>

#include "app-web/server/ServerApp.h"
#include "base/drives/DriveList.h"
#include "tests/app-web/server/LibraryFolders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture, so its folder and captured log start out new. A test first
// prepares the libraries folder, then calls start(), then reads the log.
class FirstStartLogTest : public ::testing::Test {
protected:
    // Only forms the path; a test has to create the folder itself.
    fs::path libraries() const { return temp.path() / "libraries"; }

    // Starts the application, waits for its start activity and shuts it down.
    void start()
    {
        BramoServerApp::Options options;
        // Both caches and the libraries sit under the test's own temporary folder, so runs share
        // no state through them.
        options.paths.globalCachePath = temp.path() / "cache";
        options.paths.jitCachePath = temp.path() / "jitcache";
        options.paths.librariesPath = libraries();
        test::runInLoop([&] {
            {
                // The inner scope destroys the application before the drive watcher is shut down
                // below.
                BramoServerApp app(options);
                // Without this wait the shutdown could come before the libraries are looked
                // through, and the expected lines might be absent.
                app.startActivity()->joinUninterruptible();
                app.shutdown();
            }
            shutdownDriveWatcher();
        });
    }

    // The text may stand anywhere in a line, but the line must begin with the info level: the same
    // words logged as a warning do not count.
    bool loggedAtInfo(const std::string& text) const
    {
        for (const auto& line : log.lines())
            if (line.starts_with("[info] ") && line.find(text) != std::string::npos)
                return true;
        return false;
    }

    test::TempDir temp;
    test::LogCapture log;
};

TEST_F(FirstStartLogTest, AnEmptyLibrariesFolderSaysHowALibraryGetsThere)
{
    // Creates the libraries folder too, as the parent of the loose one.
    fs::create_directories(libraries() / "loose photos");
    temp.write("libraries/loose photos/img.jpg", "not a library");
    start();
    EXPECT_TRUE(loggedAtInfo("Libraries folder: " + libraries().string()));
    // One line above info for the folder of loose photos, saying what a library folder is.
    std::vector<std::string> aboutTheFolder;
    for (const auto& line : log.lines())
        if (!line.starts_with("[info] ") && line.find((libraries() / "loose photos").string()) != std::string::npos)
            aboutTheFolder.push_back(line);
    // Fatal on purpose: the next check reads element 0, which exists only if a line was found.
    ASSERT_EQ(aboutTheFolder.size(), 1u) << ::testing::PrintToString(aboutTheFolder);
    EXPECT_EQ(aboutTheFolder[0], "[warn] [bramo.web.app] The folder " + (libraries() / "loose photos").string() +
                                     " is not a library: a library folder holds its catalog file, \"Quillo Library "
                                     "File.quillonode\", beside its event folders and photos, and a folder of loose "
                                     "photos is not one; it is left alone");
    EXPECT_TRUE(loggedAtInfo("The libraries folder " + libraries().string() + " holds no library. To serve one, "
                             "invite this server from a paired device and accept the invitation on the web page; a "
                             "folder of loose photos is not a library."));
}

TEST_F(FirstStartLogTest, EachLoadedLibraryIsNamedWithWhatItsFileCountsCount)
{
    // The sample library's two photos, a sidecar and a video beside them.
    const fs::path folder = libraries() / "a";
    // Builds the library on disk in a loop run of its own, finished before start() opens the same
    // folder.
    test::runInLoop([&] {
        {
            test::SampleNodes nodes;
            auto library = test::sampleLibrary(folder, &nodes);
            // Only file records are added here. With the two photos, the video makes 3 photos and
            // videos, and the sidecar is the 1 other file.
            for (const char* name : {"img1.xmp", "clip.mp4"}) {
                FileNodeData file;
                file.path = NodePath(Text(name));
                nodes.event.files().add(library->create(std::move(file)));
            }
            BramoLibraryStorageFolder storage(urlNode(folder));
            storage.assignLibrary(std::move(library));
            storage.dispose(false);
        }
        shutdownDriveWatcher();
    });
    // Drops what was logged while the library was built, so the checks below see only the server's
    // start.
    log.clear();
    start();
    EXPECT_TRUE(loggedAtInfo("Libraries folder: " + libraries().string()));
    EXPECT_TRUE(loggedAtInfo("Loaded library 'Holiday Library' from " + folder.string() +
                             ": 3 photos and videos (the number the page shows), 1 other file (sidecars and the like) "
                             "and 0 files in the trash"))
        << ::testing::PrintToString(log.lines());
    // This phrase belongs to the advice given for a folder without libraries, which must not
    // appear once one is loaded.
    EXPECT_FALSE(log.contains("holds no library"));
}

} // namespace
} // namespace quillo
