// Removing an unfinished clone takes only what the clone made: the entries
// that were in the folder before, whatever their names, and what another
// program put there meanwhile stay.
#include "librarystorage/registry/UnfinishedClone.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

namespace fs = std::filesystem;

// Every entry below the folder, relative, folders ending in "/".
std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

void put(const fs::path& file, const std::string& content = "theirs")
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// What the clone writes: the sample library's catalog files and folders,
// and its revisions.
void writeCloneInto(const fs::path& folder, std::unique_ptr<Library> library)
{
    fs::create_directories(folder / "2020/07-01 Trip");
    fs::create_directories(folder / "2020/Individual Photos");
    put(folder / "2020/07-01 Trip/img1.jpg", "photo");
    put(folder / ".revs/HEAD", "head");
    put(folder / ".lock", "lock");
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(folder));
        storage.assignLibrary(std::move(library));
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    ASSERT_TRUE(fs::exists(folder / test::libraryFileName));
    ASSERT_TRUE(fs::exists(folder / "2020/07-01 Trip/Quillo Event File.quillonode"));
}

CloneMark markOf(Library& library)
{
    return {library.getNodeID(library.rootNode().runtimeID()), NodeID::generate(), NodeID::generate()};
}

// An event folder of another library, with its catalog file and a photo,
// as a person copies one into the folder.
void putOtherLibrarysEvent(const fs::path& at, const fs::path& scratch)
{
    const fs::path other = scratch / "other library";
    fs::create_directories(other / "2020/07-01 Trip");
    fs::create_directories(other / "2020/Individual Photos");
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(other));
        storage.assignLibrary(test::sampleLibrary(scratch / "other nodes"));
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    fs::create_directories(at.parent_path());
    fs::copy(other / "2020/07-01 Trip", at, fs::copy_options::recursive);
    put(at / "img1.jpg", "their photo");
}

TEST(UnfinishedClone, RemovesWhatTheCloneMadeAndKeepsEveryOtherEntry)
{
    struct Case {
        const char* name;
        std::set<std::string> before;     // files in the folder before the clone; none: no folder
        std::set<std::string> meanwhile;  // files another program adds during the clone
        std::set<std::string> left;       // what the folder holds afterwards; none: no folder
        const char* otherEvent = nullptr; // where another library's event folder is copied during the clone
    };
    const Case cases[] = {
        {"a folder the clone made", {}, {}, {}},
        {"a folder the clone made, another program adding a file", {}, {"added.txt"}, {"added.txt"}},
        {"an existing folder",
         {"notes.txt", "line\nfeed.jpg", "line\nfeed folder/inner.jpg", "100%.txt", "%0A", "ends with cr\r"},
         {"added.txt", "2020/theirs.jpg"},
         {"notes.txt", "line\nfeed.jpg", "line\nfeed folder/", "line\nfeed folder/inner.jpg", "100%.txt", "%0A",
          "ends with cr\r", "added.txt", "2020/", "2020/theirs.jpg"}},
        {"an existing folder holding names of the library's own",
         {".lock", ".revs/old", "Quillo Library File.quillonode"},
         {},
         {".lock", ".revs/", ".revs/old", "Quillo Library File.quillonode"}},
        {"another library's event folders copied in, at the top and among the clone's",
         {"notes.txt"},
         {},
         {"notes.txt", "Their Trip/", "Their Trip/Quillo Event File.quillonode", "Their Trip/img1.jpg", "2020/",
          "2020/Their Trip/", "2020/Their Trip/Quillo Event File.quillonode", "2020/Their Trip/img1.jpg"},
         "Their Trip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path folder = temp.path() / "libraries/Trip";
        for (const auto& name : c.before)
            put(folder / name);
        auto library = test::sampleLibrary(temp.path() / "scratch");
        const CloneMark mark = markOf(*library);
        markCloneStarted(folder, mark);
        ASSERT_TRUE(hasCloneMark(folder));
        // No clone writes over another library's files: those are kept as they were.
        if (!c.before.count("Quillo Library File.quillonode"))
            writeCloneInto(folder, std::move(library));
        for (const auto& name : c.meanwhile)
            put(folder / name);
        if (c.otherEvent) {
            putOtherLibrarysEvent(folder / c.otherEvent, temp.path() / "top");
            putOtherLibrarysEvent(folder / "2020" / c.otherEvent, temp.path() / "below");
        }
        removeUnfinishedClone(folder);
        if (c.before.empty() && c.left.empty()) {
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_TRUE(fs::exists(folder.parent_path()));
        } else {
            EXPECT_EQ(listing(folder), c.left);
        }
    }
}

// The names an earlier version reads from a mark: its "kept" lines, as they are.
std::set<std::string> keptByAnEarlierVersion(const std::string& mark)
{
    std::set<std::string> kept;
    std::istringstream lines(mark);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("kept ", 0) == 0)
            kept.insert(line.substr(5));
    return kept;
}

// An earlier version, started after a clone was cut short, removes every
// entry its mark does not list as kept: the mark lists every name it can
// hold that way, and escapes only names with a line feed.
TEST(UnfinishedClone, AMarkListsTheFolderEntriesSoThatEarlierVersionsKeepThem)
{
    test::TempDir temp;
    const fs::path folder = temp.path() / "Trip";
    const std::set<std::string> plain = {"notes.txt", "100%.txt", "%0A", "ends with cr\r", "tab\tand space", "kept x"};
    for (const auto& name : plain)
        put(folder / name);
    put(folder / "line\nfeed.jpg");
    put(folder / "line\nfeed 100%/inner.jpg");
    auto library = test::sampleLibrary(temp.path() / "scratch");
    markCloneStarted(folder, markOf(*library));
    const std::string mark = test::readNative(folder / cloneMarkName);
    EXPECT_EQ(keptByAnEarlierVersion(mark), plain);
    EXPECT_NE(mark.find("\nkeep line%0Afeed.jpg\n"), std::string::npos) << mark;
    EXPECT_NE(mark.find("\nkeep line%0Afeed 100%25\n"), std::string::npos) << mark;

    // This version reads both forms.
    writeCloneInto(folder, std::move(library));
    removeUnfinishedClone(folder);
    std::set<std::string> left = plain;
    left.insert({"line\nfeed.jpg", "line\nfeed 100%/", "line\nfeed 100%/inner.jpg"});
    EXPECT_EQ(listing(folder), left);
}

TEST(UnfinishedClone, ReadsMarksOfEarlierVersionsAndRefusesADamagedOne)
{
    struct Case {
        const char* name;
        const char* keptLines;
        std::set<std::string> left; // empty: the removal throws and nothing goes
    };
    const Case cases[] = {
        {"names as they are", "kept notes.txt\nkept 100%.txt\n", {"notes.txt", "100%.txt", "added.txt"}},
        {"a damaged name", "keep bad%G1\n", {}},
        {"a cut name", "keep bad%4\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path folder = temp.path() / "Trip";
        put(folder / "notes.txt");
        put(folder / "100%.txt");
        auto library = test::sampleLibrary(temp.path() / "scratch");
        const CloneMark mark = markOf(*library);
        put(folder / cloneMarkName, "unfinished clone\nlibrary " + mark.libraryID.toString() + "\nsource-instance " +
                                        mark.sourceInstance.toString() + "\ninstance " + mark.instanceID.toString() +
                                        "\nfolder existing\n" + c.keptLines);
        writeCloneInto(folder, std::move(library));
        put(folder / "added.txt");
        if (c.left.empty()) {
            const auto before = listing(folder);
            EXPECT_NE(test::messageOf([&] { removeUnfinishedClone(folder); }).find("is damaged"), std::string::npos);
            EXPECT_EQ(listing(folder), before);
        } else {
            removeUnfinishedClone(folder);
            EXPECT_EQ(listing(folder), c.left);
        }
    }
}

} // namespace
} // namespace quillo::registry
