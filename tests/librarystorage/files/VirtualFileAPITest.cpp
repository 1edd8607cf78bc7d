/*
 * Publishes a flat list of files as a virtual folder tree and checks how that tree is listed,
 * looked up, read, compared and waited on. A published entry joins a real name and folder with a
 * percent-encoded virtual folder, and setFiles replaces the whole list at once. Results are turned
 * into short text lines by the describe overloads, so that a failed comparison is readable. Tests
 * that wait run under runOnVirtualTime, where elapsed time can be compared exactly; the others use
 * runInLoop. The SharedTree is created before the API because the entries point into its folders.
 */
#include <gtest/gtest.h>

#include "base/net/Http.h"
#include "librarystorage/files/FileAPIFixture.h"
#include "librarystorage/files/VirtualFileAPI.h"

namespace quillo::files::test {
namespace {

using namespace std::chrono_literals;
using quillo::test::runInLoop;
using quillo::test::runOnVirtualTime;
using VirtualFile = VirtualFileAPI::VirtualFile;

FileTime at(int seconds) { return FileTime(std::chrono::seconds(seconds)); }

// Directory and name are printed in decoded form, so the folder published as "/Trip/Day%201"
// appears as "/Trip | Day 1 (folder)".
std::vector<std::string> describe(const std::vector<FileInfo>& entries)
{
    std::vector<std::string> lines;
    for (const FileInfo& entry : entries)
        lines.push_back(entry.directory.string() + " | " + entry.name + (entry.isDirectory ? " (folder)" : ""));
    return lines;
}

// Paths are printed as they come, still percent-encoded, unlike the directories of a FileInfo. A
// kind that is neither added nor removed prints as modified.
std::vector<std::string> describe(const std::vector<FileChange>& changes)
{
    std::vector<std::string> lines;
    for (const FileChange& change : changes)
        lines.push_back(std::string(change.kind == DirectoryChangeType::added     ? "added "
                                    : change.kind == DirectoryChangeType::removed ? "removed "
                                                                                  : "modified ")
                        + change.path);
    return lines;
}

// Two photos, one in "/Trip/Day 1", one in "/Trip", both really in the shared folder.
std::vector<VirtualFile> trip(const SharedTree& tree)
{
    // The second file really lies in "sub" but is published in "/Trip", which lets the tests tell
    // the virtual path from the real one.
    return {
        {"digits.txt", tree.share(), "/Trip/Day%201", 10, at(100)},
        {"inner.txt", tree.share() / "sub", "/Trip", 5, at(200)},
    };
}

TEST(VirtualFileAPI, PublishedTree)
{
    SharedTree tree;
    runInLoop([&] {
        VirtualFileAPI api(sharedPairingStore());
        // With nothing published yet the root still exists and lists as empty.
        EXPECT_TRUE(api.listDirectory(InternetPath{"/"}).empty());
        api.setFiles(trip(tree));

        // No folder is published as such: "/Trip" and "/Trip/Day 1" arise from the virtual folders
        // of the two files.
        EXPECT_EQ(describe(api.listDirectory(InternetPath{"/"})), std::vector<std::string>{"/ | Trip (folder)"});
        EXPECT_EQ(describe(api.listDirectory(InternetPath{"/Trip/"})),
                  (std::vector<std::string>{"/Trip | Day 1 (folder)", "/Trip | inner.txt"}));
        // Listing an unknown folder gives an empty list, while getFileInfo on an unknown path is
        // refused with 404.
        EXPECT_TRUE(api.listDirectory(InternetPath{"/Elsewhere"}).empty());

        FileInfo photo = api.getFileInfo(InternetPath{"/Trip/Day%201/digits.txt"});
        EXPECT_EQ(photo.directory, "/Trip/Day 1");
        EXPECT_EQ(photo.size, 10u);
        EXPECT_EQ(photo.timeModified, at(100));
        EXPECT_TRUE(photo.isFile);
        EXPECT_EQ(api.getFileInfo(InternetPath{"/Trip/"}), api.getFileInfo(InternetPath{"/Trip"}));

        // The root is its own directory and has an empty name.
        FileInfo root = api.getFileInfo(InternetPath{"/"});
        EXPECT_EQ(root.directory, "/");
        EXPECT_EQ(root.name, "");
        EXPECT_EQ(refusalOf([&] { api.getFileInfo(InternetPath{"/Trip/missing.jpg"}); }).first, 404);
        // A ".." segment is refused with 400 before it can resolve, although here it would lead to
        // "/Trip", which exists.
        EXPECT_EQ(refusalOf([&] { api.getFileInfo(InternetPath{"/Trip/Day%201/.."}); }).first, 400);
    });
}

TEST(VirtualFileAPI, ReadsPublishedFilesOnly)
{
    SharedTree tree;
    runInLoop([&] {
        VirtualFileAPI api(sharedPairingStore());
        api.setFiles(trip(tree));
        EXPECT_EQ(readToEnd(api.readFile(InternetPath{"/Trip/Day%201/digits.txt"}, 0, BramoFileAPI::wholeFile)),
                  "0123456789");
        // The arguments are offset and length: 3 bytes from offset 2 of "0123456789" are "234".
        EXPECT_EQ(readToEnd(api.readFile(InternetPath{"/Trip/Day%201/digits.txt"}, 2, 3)), "234");
        EXPECT_EQ(readToEnd(api.readFile(InternetPath{"/Trip/inner.txt"}, 1, BramoFileAPI::wholeFile)), "nner");
        // Real files that are not published, and published folders, are not read.
        for (const char* path : {"/Trip/Day%201/secret.txt", "/Trip/Day%201", "/Trip/sub/inner.txt"}) {
            SCOPED_TRACE(path);
            // The refusal has to come from readFile itself, as nothing here reads from the
            // returned stream. In the last path, "sub" is the real folder of inner.txt and has no
            // place in the virtual tree.
            EXPECT_EQ(refusalOf([&] { api.readFile(InternetPath{path}, 0, BramoFileAPI::wholeFile); }).first, 404);
        }
    });
}

TEST(VirtualFileAPI, EveryCallButWaitingSignalsCommunicationFirst)
{
    SharedTree tree;
    runOnVirtualTime([&] {
        VirtualFileAPI api(sharedPairingStore());
        api.setFiles(trip(tree));
        int signals = 0;
        // Declared after the counter its callback refers to, so it is destroyed first.
        ConnectionContainer connection;
        connection += api.serverCommunicationSignal().connect([&] { ++signals; });
        const std::function<void()> calls[] = {
            [&] { api.getFileInfo(InternetPath{"/Trip"}); },
            [&] { api.getFileInfo(InternetPath{"/missing"}); },
            [&] { api.listDirectory(InternetPath{"/Trip"}); },
            [&] { api.readFile(InternetPath{"/Trip/inner.txt"}, 0, 1); },
            [&] { api.readFile(InternetPath{"/missing"}, 0, 1); },
        };
        for (const auto& call : calls) {
            const int before = signals;
            // The two calls for "/missing" throw. Swallowing that error lets the count be checked
            // for them as well, which shows that the signal is sent before the refusal. Another
            // type of exception would still fail the test.
            try {
                call();
            } catch (const HttpStatusError&) {
            }
            EXPECT_EQ(signals, before + 1);
        }
        // The five calls above brought the count to 5, and a wait must leave it there.
        api.waitForChanges(0);
        EXPECT_EQ(signals, 5);
    });
}

TEST(VirtualFileAPI, DifferencesOfTheTree)
{
    SharedTree tree;
    std::vector<VirtualFile> before = trip(tree);
    std::vector<VirtualFile> after = before;
    after[0].size = 11;                                                // modified
    // Has to come before the push_back, which would otherwise put new.txt in the place that is
    // dropped.
    after.pop_back();                                                  // inner.txt removed
    after.push_back({"new.txt", tree.share(), "/Other", 1, at(300)}); // a new folder and file
    runInLoop([&] {
        VirtualFileAPI first(sharedPairingStore());
        first.setFiles(before);
        VirtualFileAPI second(sharedPairingStore());
        second.setFiles(after);
        // listDirectory gives one level, so the snapshot is put together from the root's own entry
        // and a listing of each folder named here.
        const std::vector<FileInfo> treeBefore = [&] {
            std::vector<FileInfo> all{first.getFileInfo(InternetPath{"/"})};
            for (const char* folder : {"/", "/Trip", "/Trip/Day%201"})
                for (const FileInfo& entry : first.listDirectory(InternetPath{folder}))
                    all.push_back(entry);
            return all;
        }();
        const std::vector<FileInfo> treeAfter = [&] {
            std::vector<FileInfo> all{second.getFileInfo(InternetPath{"/"})};
            // "/Other" has to be named too, or new.txt would be absent from the snapshot and from
            // the differences.
            for (const char* folder : {"/", "/Trip", "/Trip/Day%201", "/Other"})
                for (const FileInfo& entry : second.listDirectory(InternetPath{folder}))
                    all.push_back(entry);
            return all;
        }();
        // Additions and modifications come in the order of the later snapshot, and the removal
        // follows. "/Trip" and "/Trip/Day 1" are in both snapshots and are not reported, although
        // their contents changed.
        EXPECT_EQ(describe(VirtualFileAPI::createDiff(treeBefore, treeAfter)),
                  (std::vector<std::string>{"added /Other", "modified /Trip/Day%201/digits.txt", "added /Other/new.txt",
                                            "removed /Trip/inner.txt"}));
        EXPECT_TRUE(VirtualFileAPI::createDiff(treeAfter, treeAfter).empty());
    });
}

TEST(VirtualFileAPI, WaitingForChanges)
{
    SharedTree tree;
    runOnVirtualTime([&] {
        VirtualFileAPI api(sharedPairingStore());
        const MonoTime start = currentTime();
        // A timeout of zero returns at once, without any virtual time passing.
        EXPECT_TRUE(api.waitForChanges(0).empty());
        EXPECT_EQ(currentTime(), start);

        // Published while nobody waits: not kept for a later wait.
        api.setFiles(trip(tree));
        EXPECT_TRUE(api.waitForChanges(1000).empty());
        EXPECT_EQ(currentTime() - start, 1000ms);

        // Two waiting calls get the same list; two lists before they resume: the second.
        std::vector<FileChange> first, second;
        // Both calls must be waiting before setFiles runs. A list published earlier is not kept
        // for them, and they would then run into their 60000 ms timeout.
        Task one = runTask([&] { first = api.waitForChanges(60000); });
        Task two = runTask([&] { second = api.waitForChanges(60000); });
        api.setFiles({});
        // The first call removes the trip files and this one adds a file to the empty tree. The
        // waiting calls see just the addition, so the removals in between do not reach them.
        api.setFiles({{"digits.txt", tree.share(), "/", 10, at(1)}});
        one.join();
        two.join();
        EXPECT_EQ(describe(first), std::vector<std::string>{"added /digits.txt"});
        EXPECT_EQ(first, second);
        // The clock has not moved since the timeout above, so the calls were woken by the
        // publication and not by their own timeout.
        EXPECT_EQ(currentTime() - start, 1000ms);
    });
}

} // namespace
} // namespace quillo::files::test
