// Removing an unfinished clone takes only what the clone made: the entries
// that were in the folder before, whatever their names, and what another
// program put there meanwhile stay.
#include "librarystorage/registry/UnfinishedClone.h"

#include <filesystem>
#include <fstream>
#include <set>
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

TEST(UnfinishedClone, RemovesWhatTheCloneMadeAndKeepsEveryOtherEntry)
{
    struct Case {
        const char* name;
        std::set<std::string> before;     // files in the folder before the clone; none: no folder
        std::set<std::string> meanwhile;  // files another program adds during the clone
        std::set<std::string> left;       // what the folder holds afterwards; none: no folder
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
        removeUnfinishedClone(folder);
        if (c.before.empty() && c.left.empty()) {
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_TRUE(fs::exists(folder.parent_path()));
        } else {
            EXPECT_EQ(listing(folder), c.left);
        }
    }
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
