// The real server binary over several starts: which library folders load,
// the renewal of their locks, and which folder gets an instance of its own
// when a library is copied or moved while the server is stopped.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/drives/DriveList.h"
#include "filesystem/url/URLNode.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "librarystorage/storage/LockFile.h"
#include "tests/app-web/server/LibraryFolders.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::countOf;
using test::ServerProcess;
using test::waitUntil;

using InstanceIDs = std::vector<std::string>;

// The ids of every instance the library's catalog names, sorted.
InstanceIDs instancesOf(const fs::path& folder)
{
    InstanceIDs ids;
    test::runInLoop([&] {
        for (const auto& instance : readBasicLibraryInformation(urlNode(folder)).instances)
            ids.push_back(instance.id.toString());
        shutdownDriveWatcher();
    });
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::uint64_t lockCounter(const fs::path& folder)
{
    try {
        return parseLockFileText(test::readFile(folder / ".lock")).counter;
    } catch (const std::exception&) {
        return 0; // between a rewrite's truncation and its text
    }
}

class ServerLibraryInstancesTest : public test::ServerProcessFixture {
protected:
    // Starts the server, waits until the libraries are active, runs the body and stops it with SIGTERM.
    void runServer(int start, std::size_t libraryCount, const std::function<void(ServerProcess&)>& body = {})
    {
        ServerProcess server(work(), log(start));
        ASSERT_TRUE(server.waitForLog("ENABLE FOR ", libraryCount)) << server.log();
        if (body)
            body(server);
        EXPECT_EQ(server.terminate(), 0) << server.log();
        const std::string text = server.log();
        EXPECT_EQ(countOf(text, "Loading local library at "), libraryCount) << text;
        EXPECT_EQ(countOf(text, "ENABLE FOR "), libraryCount) << text;
        EXPECT_EQ(countOf(text, "Local libraries dispose complete."), 1u) << text;
        // The two folders of the copy pair are pulled from each other through this server's own API.
        // Written without revisions, each made its first one alone: they share no history.
        EXPECT_EQ(test::errorLines(text, {"Failed to fetch changes: Failed to find HEAD revision",
                                          "Failed to fetch changes: Synchronization source has no common base revision"}),
                  "");
    }
    std::map<std::string, InstanceIDs> instances(const std::vector<std::string>& names) const
    {
        std::map<std::string, InstanceIDs> result;
        for (const auto& name : names)
            result[name] = instancesOf(libraries() / name);
        return result;
    }
};

TEST_F(ServerLibraryInstancesTest, ACopiedLibraryGainsOneInstanceAndAMovedOneKeepsItsOwn)
{
    test::writeLibrary(libraries() / "original");
    runServer(1, 1);
    const InstanceIDs original = instancesOf(libraries() / "original");
    ASSERT_EQ(original.size(), 1u);

    // Three libraries now: the one opened before, a copy of it and one with only the legacy catalog;
    // besides them a hidden library folder and a plain file.
    ASSERT_EQ(std::system(("cp -a '" + (libraries() / "original").string() + "' '" +
                           (libraries() / "copy").string() + "'")
                              .c_str()),
              0);
    test::writeLibrary(libraries() / "legacy", test::CatalogName::legacy);
    test::writeLibrary(libraries() / ".hidden");
    std::ofstream(libraries() / "notes.txt") << "not a library";
    runServer(2, 3, [&](ServerProcess& server) {
        // Each lock file is rewritten with a higher counter once per renew period.
        for (const char* name : {"original", "copy", "legacy"}) {
            const fs::path folder = libraries() / name;
            const std::uint64_t first = lockCounter(folder);
            EXPECT_TRUE(waitUntil([&] { return lockCounter(folder) > first; }, std::chrono::seconds(45)))
                << name << " stays at " << first << "\n"
                << server.log();
        }
        EXPECT_FALSE(fs::exists(libraries() / ".hidden/.lock"));
    });
    for (const char* name : {"original", "copy", "legacy", ".hidden"})
        EXPECT_FALSE(fs::exists(libraries() / name / ".lock")) << name;

    // Exactly one of the pair holds a second instance besides the one it was copied with.
    auto second = instances({"original", "copy", "legacy"});
    EXPECT_EQ(second["legacy"].size(), 1u);
    const bool originalKept = second["original"] == original;
    const bool copyKept = second["copy"] == original;
    EXPECT_NE(originalKept, copyKept);
    const InstanceIDs& grown = originalKept ? second["copy"] : second["original"];
    ASSERT_EQ(grown.size(), 2u);
    EXPECT_TRUE(std::includes(grown.begin(), grown.end(), original.begin(), original.end()));

    // Moved while stopped: the renamed folder keeps its instance, and no folder changes again.
    fs::rename(libraries() / "legacy", libraries() / "moved");
    runServer(3, 3);
    auto third = instances({"original", "copy", "moved"});
    EXPECT_EQ(third["original"], second["original"]);
    EXPECT_EQ(third["copy"], second["copy"]);
    EXPECT_EQ(third["moved"], second["legacy"]);
}

} // namespace
} // namespace quillo
