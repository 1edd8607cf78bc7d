// The real server binary over a library of real photos while another
// program deletes, renames and moves photos and renames an event folder:
// at rest, after a termination and after the next start, the library file
// and every folder catalog file agree, moved photos keep their records and
// nothing is lost.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/app-web/server/LibraryFolders.h"
#include "tests/app-web/server/PhotoFolders.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/librarystorage/storage/CatalogRecords.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::catalogText;
using test::ServerProcess;
using test::todaysEventFolder;
using test::waitUntil;
using test::writePhotos;

// The last segment of a record's path.
std::string nameOf(const test::FileRecordView& record)
{
    return record.path.substr(record.path.find_last_of('/') + 1);
}

// The library file's records by the name of their file.
std::multimap<std::string, std::string> idsByName(const fs::path& library)
{
    std::multimap<std::string, std::string> ids;
    for (const auto& [id, record] : test::fileRecordsOf(library / test::libraryFileName))
        ids.emplace(nameOf(record), id);
    return ids;
}

// The photos on disk, by name (hidden folders skipped).
std::map<std::string, fs::path> photosOnDisk(const fs::path& library)
{
    std::map<std::string, fs::path> photos;
    for (fs::recursive_directory_iterator it(library), end; it != end; ++it) {
        if (it->is_directory() && it->path().filename().string().front() == '.')
            it.disable_recursion_pending();
        else if (it->is_regular_file() && it->path().extension() == ".jpg")
            photos[it->path().filename().string()] = it->path();
    }
    return photos;
}

// Waits until the catalog files and the photos stay the same for longer
// than the server's delays before a scan and before an organize run (5 s each).
bool waitForRest(const fs::path& library)
{
    auto state = [&] {
        std::string text = catalogText(library);
        for (const auto& [name, path] : photosOnDisk(library))
            text += path.string() + "\n";
        return text;
    };
    std::string last = state();
    auto quietSince = std::chrono::steady_clock::now();
    return waitUntil(
        [&] {
            if (std::string now = state(); now != last) {
                last = now;
                quietSince = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(16);
        },
        std::chrono::seconds(120), std::chrono::milliseconds(250));
}

// What the catalog files must say: they agree; each photo on disk has one
// record, not missing; the deleted photos keep theirs, flagged missing; and
// the records named in `kept` belong to those photos.
void expectInStep(const fs::path& library, const std::set<std::string>& deleted,
                  const std::map<std::string, std::string>& kept, const std::string& when)
{
    EXPECT_EQ(test::catalogDisagreements(library), "") << when;
    const auto records = test::fileRecordsOf(library / test::libraryFileName);
    const auto onDisk = photosOnDisk(library);
    EXPECT_EQ(records.size(), onDisk.size() + deleted.size()) << when;
    std::map<std::string, int> named;
    for (const auto& [id, record] : records) {
        const std::string name = nameOf(record);
        ++named[name];
        const bool missing = record.localFlags.find("missing") != std::string::npos;
        EXPECT_EQ(missing, deleted.contains(name)) << when << ": " << id << " " << record.toString();
        if (const auto it = kept.find(name); it != kept.end()) {
            EXPECT_EQ(id, it->second) << when << ": " << name << " has a new record";
        }
    }
    for (const auto& [name, path] : onDisk)
        EXPECT_EQ(named[name], 1) << when << ": " << path;
}

class ServerOutsideChangesTest : public test::ServerProcessFixture {};

TEST_F(ServerOutsideChangesTest, CatalogFilesStayInStepWithPhotosChangedByAnotherProgram)
{
    const fs::path library = libraries() / "first";
    test::writeLibrary(library);
    const fs::path shoeBox = library / "2020/Individual Photos";
    // Numbered apart, so that no two photos are equal.
    writePhotos(shoeBox, 4, "box-", 100);
    writePhotos(work() / "incoming/Walk", 10, "walk-", 0);
    writePhotos(work() / "incoming/Park", 6, "park-", 10);

    std::set<std::string> deleted;
    std::map<std::string, std::string> kept; // photo name -> the record it must keep
    {
        ServerProcess server(work(), log(1));
        ASSERT_TRUE(server.waitForLog("Library organizaton set up.")) << server.log();
        fs::copy(work() / "incoming", library / "2021", fs::copy_options::recursive);
        ASSERT_TRUE(waitUntil([&] { return idsByName(library).count("park-15.jpg") == 1; }, std::chrono::seconds(60)))
            << server.log();
        ASSERT_TRUE(waitForRest(library)) << server.log();
        ASSERT_EQ(test::catalogDisagreements(library), "") << "before any outside change";
        const fs::path walk = library / todaysEventFolder("Walk");
        const fs::path park = library / todaysEventFolder("Park");
        ASSERT_TRUE(fs::exists(walk / "walk-0.jpg")) << walk;
        ASSERT_TRUE(fs::exists(park / "park-10.jpg")) << park;
        const auto boxPhoto = [&](const std::string& name) { return photosOnDisk(library).at(name); };

        // The new photos' checksums are deferred: renames and moves are told
        // by what the scan knows of them.
        const auto ids = idsByName(library);
        auto renamed = [&](const fs::path& from, const fs::path& to) {
            kept[to.filename().string()] = ids.find(from.filename().string())->second;
            fs::create_directories(to.parent_path());
            fs::rename(from, to);
        };
        fs::remove(walk / "walk-0.jpg");
        deleted.insert("walk-0.jpg");
        renamed(walk / "walk-1.jpg", walk / "renamed-1.jpg");
        renamed(walk / "walk-2.jpg", walk / "renamed-2.jpg");
        renamed(walk / "walk-3.jpg", park / "walk-3.jpg");
        renamed(park / "park-11.jpg", park / "sub/park-11.jpg");
        fs::remove(boxPhoto("box-100.jpg"));
        deleted.insert("box-100.jpg");
        renamed(boxPhoto("box-101.jpg"), boxPhoto("box-101.jpg").parent_path() / "box-renamed.jpg");
        ASSERT_TRUE(waitForRest(library)) << server.log();
        expectInStep(library, deleted, kept, "after the photos changed");

        // An event folder renamed by another program.
        fs::rename(park, park.parent_path() / "Picnic");
        ASSERT_TRUE(waitForRest(library)) << server.log();
        expectInStep(library, deleted, kept, "after the event folder was renamed");

        EXPECT_EQ(server.terminate(), 0) << server.log();
        EXPECT_EQ(test::errorLines(server.log()), "");
    }
    expectInStep(library, deleted, kept, "after the termination");

    ServerProcess server(work(), log(2));
    ASSERT_TRUE(server.waitForLog("Library organizaton set up.")) << server.log();
    ASSERT_TRUE(waitForRest(library)) << server.log();
    expectInStep(library, deleted, kept, "after the next start");
    EXPECT_EQ(server.terminate(), 0) << server.log();
    expectInStep(library, deleted, kept, "after the second termination");
    EXPECT_EQ(test::errorLines(server.log()), "");
}

} // namespace
} // namespace quillo
