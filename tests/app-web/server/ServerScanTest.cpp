// The real server binary with photos copied into a running library: the
// scan catalogues them, a revision follows and the library comes to rest;
// and a termination in the middle of a large scan.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/app-web/server/LibraryFolders.h"
#include "tests/app-web/server/PhotoFolders.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::catalogText;
using test::countOf;
using test::readFile;
using test::ServerProcess;
using test::todaysEventFolder;
using test::waitUntil;
using test::writePhotos;

std::size_t catalogued(const fs::path& library, const std::vector<std::string>& names)
{
    const std::string text = catalogText(library);
    return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [&](const std::string& name) {
        return text.find("\"" + name + "\"") != std::string::npos;
    }));
}

// How many file nodes of the event catalogs name each of the files.
std::map<std::string, std::size_t> eventFileCounts(const fs::path& library, const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(library))
        if (entry.path().filename() == test::eventFileName)
            text += readFile(entry.path());
    std::map<std::string, std::size_t> counts;
    for (const auto& name : names)
        counts[name] = countOf(text, "\tpath \"" + name + "\"\n");
    return counts;
}

std::string headOf(const fs::path& library) { return readFile(library / ".revs/HEAD"); }

// The paths of the file nodes in the library's head revision.
std::set<std::string> filesAtHead(const fs::path& library)
{
    std::set<std::string> paths;
    test::runInLoop([&] {
        auto store = openRevStorage(library / ".revs");
        LibraryRevision head = store->loadFullRevision(store->head());
        for (const SerializedNode& node : head.nodes)
            if (const SerializedValue* path = node.findField("path"); path && node.type.view() == "file")
                paths.insert(std::string(path->get<Text>().view()));
    });
    return paths;
}

// Whether the server has one of the folder's files open.
bool readsFrom(pid_t server, const std::string& folder)
{
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(server) + "/fd", failed)) {
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone).string().starts_with(folder))
            return true;
    }
    return false;
}

// The lines the registry logs while it is disposed, in their order.
const std::vector<std::string> disposeLines = {
    "Suspending network API access...",  "Shutting down sync server...",
    "Suspending organization activities...", "Unloading all libraries...",
    "Waiting for running library stats tasks...", "Shutting down organization activities...",
    "Local libraries dispose complete.",
};

// Every line once, in this order.
::testing::AssertionResult logsInOrder(const std::string& log, const std::vector<std::string>& lines)
{
    std::size_t from = 0;
    for (const auto& line : lines) {
        if (countOf(log, line) != 1)
            return ::testing::AssertionFailure() << "\"" << line << "\" appears " << countOf(log, line) << " times";
        std::size_t at = log.find(line);
        if (at < from)
            return ::testing::AssertionFailure() << "\"" << line << "\" comes too early";
        from = at;
    }
    return ::testing::AssertionSuccess();
}

class ServerScanTest : public test::ServerProcessFixture {};

TEST_F(ServerScanTest, PhotosCopiedInAreCataloguedAndARevisionFollowsThenTheLibraryRests)
{
    test::writeLibrary(libraries() / "first");
    const fs::path library = libraries() / "first";
    const std::vector<std::string> names = writePhotos(work() / "incoming/Walk", 50);
    {
        ServerProcess server(work(), log());
        ASSERT_TRUE(server.waitForLog("Library organizaton set up.")) << server.log();
        const std::string before = headOf(library);

        const fs::path eventFolder = todaysEventFolder("Walk");
        fs::copy(work() / "incoming", library / "2021", fs::copy_options::recursive);
        EXPECT_TRUE(waitUntil([&] { return catalogued(library, names) == names.size(); }, std::chrono::seconds(60)))
            << catalogued(library, names) << " of " << names.size() << " catalogued\n"
            << server.log();
        // A new revision within the quick revision's time-out (a minute), with some room for a slow scan.
        EXPECT_TRUE(waitUntil([&] { return headOf(library) != before; }, std::chrono::seconds(90))) << server.log();

        // Then HEAD rests: it stays unchanged for longer than the longest revision delay (10 s).
        std::string head = headOf(library);
        auto quietSince = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitUntil(
            [&] {
                if (std::string now = headOf(library); now != head) {
                    head = now;
                    quietSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(15);
            },
            std::chrono::seconds(60)))
            << "HEAD keeps changing\n"
            << server.log();
        EXPECT_EQ(server.terminate(), 0) << server.log();
        EXPECT_EQ(test::errorLines(server.log()), "");

        // The new folder became an event dated today, and organisation moved it to that date's place.
        const std::string eventCatalog = readFile(library / eventFolder / test::eventFileName) +
                                         readFile(library / todaysEventFolder("Walk") / test::eventFileName);
        const auto inEvent = std::count_if(names.begin(), names.end(), [&](const std::string& name) {
            return eventCatalog.find("\"" + name + "\"") != std::string::npos;
        });
        EXPECT_EQ(static_cast<std::size_t>(inEvent), names.size()) << "photos in " << eventFolder;
    }
    // The head revision holds every new photo.
    const std::set<std::string> atHead = filesAtHead(library);
    for (const auto& name : names)
        EXPECT_TRUE(atHead.contains(name)) << name;
}

TEST_F(ServerScanTest, SigtermDuringALargeScanDisposesInOrderAndTheNextStartCataloguesEveryFile)
{
    test::writeLibrary(libraries() / "first");
    test::writeLibrary(libraries() / "second");
    const std::vector<std::string> names = writePhotos(work() / "incoming/Crowd", 2000);
    const fs::path library = libraries() / "first";
    {
        ServerProcess server(work(), log(1));
        ASSERT_TRUE(server.waitForLog("Library organizaton set up.", 2)) << server.log();
        fs::copy(work() / "incoming", library / "2022", fs::copy_options::recursive);
        // The scan reads the new files, each briefly; terminate as soon as it is seen doing so.
        ASSERT_TRUE(waitUntil([&] { return readsFrom(server.pid(), (library / "2022/Crowd/").string()); },
                              std::chrono::seconds(60), std::chrono::milliseconds(1)))
            << server.log();
        EXPECT_EQ(server.terminate(), 0) << server.log();
        EXPECT_TRUE(logsInOrder(server.log(), disposeLines)) << server.log();
        EXPECT_LT(catalogued(library, names), names.size()) << "the scan ended before the termination";
        EXPECT_EQ(test::errorLines(server.log()), "");
    }
    for (const char* name : {"first", "second"})
        EXPECT_FALSE(fs::exists(libraries() / name / ".lock")) << name;

    ServerProcess server(work(), log(2));
    EXPECT_TRUE(waitUntil([&] { return catalogued(library, names) == names.size(); }, std::chrono::seconds(90)))
        << catalogued(library, names) << " of " << names.size() << " catalogued\n"
        << server.log();
    EXPECT_EQ(server.terminate(), 0) << server.log();
    EXPECT_TRUE(logsInOrder(server.log(), disposeLines)) << server.log();
    EXPECT_EQ(test::errorLines(server.log()), "");
    // Each file in one event, once.
    std::size_t once = 0;
    for (const auto& [name, count] : eventFileCounts(library, names))
        once += count == 1 ? 1 : 0;
    EXPECT_EQ(once, names.size());
}

} // namespace
} // namespace quillo
