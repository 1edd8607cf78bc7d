/*
 * Checks the vfs storage, which maps virtual paths onto mounted folders or other storages and
 * forwards the work to them. Tests mount one or two temporary folders, often under the same
 * virtual path, and then call the vfs handler or the URL functions. Among mounts with the same
 * path the newest is tried first, and a mount id in the URL's query narrows the choice to one. The
 * mount table is shared by the whole process, so the fixture records the ids it gets and removes
 * them at the end.
 */
#include "base/storage/VFS.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/storage/MountTable.h"
#include "base/storage/Storage.h"
#include "support/MessageOf.h"
#include "support/LoopTest.h"
#include "support/MemoryStorage.h"
#include "support/TempDir.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runInLoop;
using test::TempDir;
using test::listFiles;
using test::readNative;

using test::messageOf;

// Mounts are process-wide: each test removes its own.
class VFSTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the mounts are gone before their
    // temporary folders are.
    ~VFSTest() override
    {
        for (int id : m_mounts)
            removeMountPoint(id);
    }
    int mount(const std::string& path, const std::filesystem::path& folder)
    {
        return mount(path, URL::fromNativePath(folder));
    }
    int mount(const std::string& path, const URL& target)
    {
        // Mounting must go through these helpers: an id that is not recorded here would stay
        // mounted for the tests that follow.
        int id = addMountPoint(VirtualPath(path), target);
        m_mounts.push_back(id);
        return id;
    }
    // An id of -1 leaves the query out, so that all mounts are considered; 0 is a real id and
    // appears as "?0".
    static URL vfs(const std::string& path, int id = -1) { return buildVFSURL(VirtualPath(path), id); }

    TempDir older;
    TempDir newer;

private:
    std::vector<int> m_mounts;
};

TEST_F(VFSTest, BuildVFSURL)
{
    EXPECT_EQ(vfs("/a/b c", 3).toString(), "vfs:/a/b%20c?3");
    EXPECT_EQ(vfs("/a/b", -1).toString(), "vfs:/a/b");
    EXPECT_EQ(vfs("/a", 0).query(), "0");
    // A path that is itself an absolute URL comes back as that URL and gets no vfs scheme.
    EXPECT_EQ(vfs("file:///tmp/x%20y"), URL::parse("file:///tmp/x%20y"));
}

TEST_F(VFSTest, RelativeVirtualPathIsAURL)
{
    runInLoop([&] {
        auto file = older.write("settings.json", "{}");
        // A VirtualPath can carry a whole file URL, and the URL functions then reach the file
        // without any mount.
        VirtualPath path(URL::fromNativePath(file).toString());
        EXPECT_EQ(readFileUTF8(path), "{}");
        VirtualPath missing(URL::fromNativePath(older.path() / "missing").toString());
        EXPECT_EQ(messageOf([&] { readFileUTF8(missing); }), "Failed to locate file " + missing.toString());
        FileStream stream = openFile(path, FileMode::read);
        EXPECT_EQ(stream.readAll(), "{}");
    });
}

TEST_F(VFSTest, NewestMountWins)
{
    runInLoop([&] {
        older.write("both", "older");
        older.write("only-older", "older");
        newer.write("both", "newer");
        // The order of the two mounts is the point: "newer" is mounted last, hides "both" of the
        // first and still lets "only-older" through.
        mount("/data", older.path());
        mount("/data", newer.path());

        StorageNode both = lookupStorageNode(vfs("/data/both"));
        ASSERT_TRUE(both);
        // The node belongs to the storage that holds the file, not to vfs, so its URL has the file
        // scheme.
        EXPECT_EQ(both.url().scheme(), "file");
        EXPECT_EQ(both.readBinary(), "newer");
        EXPECT_EQ(readFile(vfs("/data/only-older")), "older");
        EXPECT_FALSE(lookupStorageNode(vfs("/other/both")));
        EXPECT_FALSE(lookupStorageNode(vfs("/data/missing")));
    });
}

TEST_F(VFSTest, MountIdRestrictsTheResolution)
{
    runInLoop([&] {
        older.write("both", "older");
        newer.write("both", "newer");
        int olderId = mount("/data", older.path());
        mount("/data", newer.path());
        // The id reaches the older file although a newer mount hides it.
        EXPECT_EQ(readFile(vfs("/data/both", olderId)), "older");
        // A query that is not a number matches no mount; it is not treated as if it were absent.
        EXPECT_FALSE(lookupStorageNode(URL::parse("vfs:/data/both?x")));
    });
}

TEST_F(VFSTest, PrefixesMatchWholeSegments)
{
    runInLoop([&] {
        older.write("sub/f", "1");
        // "/da" is a prefix of "/data" by characters but not by segments, so it must not serve
        // "/data/sub/f".
        mount("/da", older.path());
        mount("/data/deep", older.path());
        EXPECT_FALSE(lookupStorageNode(vfs("/data/sub/f")));
        EXPECT_TRUE(lookupStorageNode(vfs("/data/deep/sub/f")));
        EXPECT_EQ(getMountPoints(VirtualPath("/data/deep/x")).size(), 1u);
    });
}

TEST_F(VFSTest, WritingGoesToTheNewestWritableFolder)
{
    runInLoop([&] {
        // With "docs" in the older folder alone, the newest mount cannot take the new file, and
        // creation has to move on to the older one.
        std::filesystem::create_directory(older.path() / "docs");
        mount("/m", older.path());
        mount("/m", newer.path());
        URL target = vfs("/m/docs/new.txt");
        StorageNode node = createFile(target); // only the older mount has "docs"
        EXPECT_EQ(node.url(), URL::fromNativePath(older.path() / "docs" / "new.txt"));
        // The write must land in the file that now exists in the older mount, not make a second
        // one in the newer.
        storageHandlerFor("vfs")->writeBinary(target, "text", {});
        EXPECT_EQ(readFile(target), "text");
        // The parent "/m" exists in both mounts, so here the newest one gets the folder.
        EXPECT_TRUE(createDirectory(vfs("/m/made"), false));
        EXPECT_TRUE(std::filesystem::is_directory(newer.path() / "made"));
        EXPECT_TRUE(storageHandlerFor("vfs")->remove(target));
        EXPECT_FALSE(std::filesystem::exists(older.path() / "docs" / "new.txt"));
    });
}

TEST_F(VFSTest, RenameStaysWithinOneMountedStorage)
{
    runInLoop([&] {
        test::MemoryStorage& memory = test::MemoryStorage::fresh();
        memory.put("/box/f", "in memory");
        mount("/m", older.path());
        mount("/mem", URL::parse("mem:/box"));
        // This is the pattern of a safe replacement: the temporary is renamed over an existing
        // target, whose old content must be gone afterwards.
        older.write(".f.tmp", "new");
        older.write("f", "old");
        const StorageHandler& handler = *storageHandlerFor("vfs");

        handler.rename(vfs("/m/.f.tmp"), vfs("/m/f"));
        EXPECT_EQ(readNative(older.path() / "f"), "new");
        EXPECT_EQ(listFiles(older.path()), std::vector<std::string>{"f"});

        struct Case {
            std::string from;
            std::string to;
            std::string message;
        };
        // The three refusals are a target on another storage, a source that does not exist and a
        // target path that no mount covers.
        const Case refused[] = {
            {"/mem/f", "/m/f",
             "The vfs storage cannot rename vfs:/mem/f to vfs:/m/f: they lie on different storages"},
            {"/m/missing", "/m/f", "File not found: vfs:/m/missing"},
            {"/m/f", "/nowhere/f", "No writable directory found for vfs:/nowhere/f"},
        };
        for (const Case& c : refused)
            EXPECT_EQ(messageOf([&] { handler.rename(vfs(c.from), vfs(c.to)); }), c.message) << c.from;
        // The refused renames must leave both storages as they were.
        EXPECT_EQ(readNative(older.path() / "f"), "new");
        EXPECT_EQ(memory.get("/box/f")->content, "in memory");
    });
}

TEST_F(VFSTest, ListingVisitsEveryMount)
{
    runInLoop([&] {
        older.write("a", "");
        older.write("both", "");
        newer.write("both", "");
        mount("/m", older.path());
        mount("/m", newer.path());
        std::vector<std::string> names;
        storageHandlerFor("vfs")->enumerateChildren(vfs("/m"), [&](const StorageNode& child) {
            names.push_back(child.info().name);
            return true;
        });
        std::sort(names.begin(), names.end());
        // Names are not merged across mounts: "both" exists in each folder and is listed twice.
        // The result is sorted first, so the order of the mounts does not matter here.
        EXPECT_EQ(names, (std::vector<std::string>{"a", "both", "both"}));
    });
}

TEST_F(VFSTest, UnmountedPaths)
{
    runInLoop([&] {
        // Without a mount, lookups, opens, removal and listing give empty results, and so does
        // createDirectory, while createFile, writeBinary and readBinary throw.
        const StorageHandler& handler = *storageHandlerFor("vfs");
        URL url = vfs("/nowhere/f");
        EXPECT_FALSE(handler.lookupNode(url));
        EXPECT_FALSE(handler.createDirectory(url));
        EXPECT_EQ(messageOf([&] { handler.createFile(url); }),
                  "No writable directory found for creating file vfs:/nowhere/f");
        EXPECT_EQ(messageOf([&] { handler.writeBinary(url, "x", {}); }),
                  "No writable directory found for creating file vfs:/nowhere/f");
        EXPECT_FALSE(handler.openFile(url, FileMode::read, {}).isOpen());
        EXPECT_FALSE(handler.readFileStream(url, 0, toEndOfFile, {}).isOpen());
        EXPECT_EQ(messageOf([&] { handler.readBinary(url, {}); }), "File not found: vfs:/nowhere/f");
        EXPECT_FALSE(handler.remove(url));
        int calls = 0;
        handler.enumerateChildren(url, [&](const StorageNode&) { return ++calls, true; });
        EXPECT_EQ(calls, 0);
    });
}

TEST_F(VFSTest, CombinedWatcherCollectsTheChangesOfEveryMount)
{
    runInLoop([&] {
        mount("/w", older.path());
        mount("/w", newer.path());
        DirectoryWatcherRef watcher = storageHandlerFor("vfs")->watchDirectory(vfs("/w"), false);
        ASSERT_TRUE(watcher);
        // The combined watcher says it is recursive although false was asked for, and its path is
        // empty because it stands for more than one folder.
        EXPECT_TRUE(watcher->recursive());
        EXPECT_TRUE(watcher->path().empty());
        // This entry matches no real change. It shows that neither a timeout nor a later read
        // clears what the caller's vector already holds.
        std::vector<DirectoryChange> changes{{DirectoryChangeType::modified, "kept"}};
        EXPECT_FALSE(watcher->readChanges(changes, 10ms));

        auto inOlder = older.write("x", "1");
        auto inNewer = newer.write("y", "1");
        auto seen = [&](const std::filesystem::path& path) {
            return std::any_of(changes.begin(), changes.end(), [&](const DirectoryChange& c) {
                return c.type == DirectoryChangeType::added && c.path == path;
            });
        };
        // The two changes may come from separate reads. Since reads append, one seen earlier still
        // counts; a quiet period of 10 s ends the loop and lets the checks below fail.
        while (!(seen(inOlder) && seen(inNewer))) {
            if (!watcher->readChanges(changes, 10s))
                break;
        }
        EXPECT_TRUE(seen(inOlder));
        EXPECT_TRUE(seen(inNewer));
        EXPECT_EQ(changes.front().path, "kept"); // appended, not replaced
    });
}

} // namespace
} // namespace quillo
