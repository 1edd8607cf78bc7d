// The real server binary: loading, scanning and shutting down.
#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/app-web/server/LibraryFolders.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::countOf;
using test::readFile;
using test::ServerProcess;

// Judges the server from outside, by its log and by the files it leaves in the library folders.
// Each test writes its libraries before the ServerProcess is constructed, waits for two "ENABLE
// FOR " lines, changes the folders and terminates the server. The process lives in an inner block,
// so a failed ASSERT still kills it through the destructor, and the checks after the block read
// the log of a process that has ended.
class ServerProcessTest : public test::ServerProcessFixture {};

TEST_F(ServerProcessTest, LoadsScansAndShutsDownCleanlyOnSigterm)
{
    test::writeLibrary(libraries() / "first");
    test::writeLibrary(libraries() / "second", test::CatalogName::legacy);
    test::writeLibrary(libraries() / ".hidden");
    std::ofstream(libraries() / "notes.txt") << "not a library";
    {
        ServerProcess server(work(), log());
        ASSERT_TRUE(server.waitForLog("ENABLE FOR ", 2)) << readFile(log());
        // The wait above accepts two or more matches; this exact count shows that neither
        // ".hidden" nor "notes.txt" was loaded as a third library.
        EXPECT_EQ(countOf(readFile(log()), "Loading local library at "), 2u);
        EXPECT_TRUE(fs::exists(libraries() / "first/.lock"));
        EXPECT_TRUE(fs::exists(libraries() / "second/.lock"));
        EXPECT_FALSE(fs::exists(libraries() / ".hidden/.lock"));

        // A photo copied in is found by the scan and written into its event's catalog.
        std::ofstream(libraries() / "first/2020/07-01 Trip/img3.jpg") << test::sampleFileContent;
        const fs::path eventCatalog = libraries() / "first/2020/07-01 Trip/Quillo Event File.quillonode";
        // The result is dropped because the next check reads the catalog again and prints the log
        // on failure. A catalog that does not exist yet reads as empty text, so the polling goes
        // on.
        test::waitUntil([&] { return readFile(eventCatalog).find("img3.jpg") != std::string::npos; },
                        std::chrono::seconds(60), std::chrono::milliseconds(100));
        EXPECT_NE(readFile(eventCatalog).find("img3.jpg"), std::string::npos) << readFile(log());

        EXPECT_EQ(server.terminate(), 0) << readFile(log());
    }
    const std::string text = readFile(log());
    EXPECT_NE(text.find("Event loop has exited. Shutting down..."), std::string::npos) << text;
    EXPECT_NE(text.find("Local libraries dispose complete."), std::string::npos) << text;
    // Matches only error lines whose category starts with "bramo.library"; errors of other
    // categories do not fail the test.
    EXPECT_EQ(text.find("[error] [bramo.library"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(libraries() / "first/.lock"));
    EXPECT_FALSE(fs::exists(libraries() / "second/.lock"));
    EXPECT_TRUE(fs::exists(libraries() / "second/Quillo Library File.quillonode"));
}

TEST_F(ServerProcessTest, ALibraryFolderDeletedWhileRunningIsDiscardedAndTheOthersGoOn)
{
    test::writeLibrary(libraries() / "first");
    test::writeLibrary(libraries() / "second");
    {
        ServerProcess server(work(), log());
        // Both libraries must be up before the removal, or the second would be missing at loading
        // instead of vanishing while in use.
        ASSERT_TRUE(server.waitForLog("ENABLE FOR ", 2)) << readFile(log());
        fs::remove_all(libraries() / "second");
        EXPECT_TRUE(server.waitForLog("Library directory at " + (libraries() / "second").string() +
                                      " not found. Disposing library!"))
            << readFile(log());
        // Each wait searches the whole log from its start, so the order of these two messages is
        // not checked.
        EXPECT_TRUE(server.waitForLog("Discarding failed library")) << readFile(log());

        // The other library is still locked, scanned and saved.
        EXPECT_TRUE(fs::exists(libraries() / "first/.lock"));
        std::ofstream(libraries() / "first/2020/07-01 Trip/img3.jpg") << test::sampleFileContent;
        const fs::path eventCatalog = libraries() / "first/2020/07-01 Trip/Quillo Event File.quillonode";
        EXPECT_TRUE(test::waitUntil([&] { return readFile(eventCatalog).find("img3.jpg") != std::string::npos; },
                                    std::chrono::seconds(60)))
            << readFile(log());
        // Zero needs a normal exit after SIGTERM; an end by signal gives -1 and a time-out -2.
        EXPECT_EQ(server.terminate(), 0) << readFile(log());
    }
    const std::string text = readFile(log());
    EXPECT_NE(text.find("Local libraries dispose complete."), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(libraries() / "first/.lock"));
}

} // namespace
} // namespace quillo
