/*
 * Checks the storage handler for native files on real files in temporary folders, from lookup,
 * reading and writing to renaming, listing and watching. Tests call the handler inside a loop and
 * compare its answers with what the file system itself shows. Unicode names are a recurring
 * subject: listed children get composed URLs while the disk may hold decomposed names, and the
 * handler has to match the two. Two tests do without the fixture, one for the cached lookup and
 * one for the order in which waiting reads get a shared slot.
 */
#include "base/storage/FilesystemStorageHandler.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "core/runtime/Task.h"
#include "support/MessageOf.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runInLoop;
using test::TempDir;
using test::readNative;
using test::listFiles;

// Both strings show the same letter but differ in bytes, two against three, so a plain comparison
// takes them for different names.
const std::string composedE = "\xC3\xA9";    // é, U+00E9
const std::string decomposedE = "e\xCC\x81"; // e + U+0301

using test::messageOf;

class FileHandlerTest : public ::testing::Test {
protected:
    // relative must not begin with a slash: the path operator would then drop the temporary folder
    // and use relative alone.
    URL url(const std::string& relative) const { return URL::fromNativePath(dir.path() / relative); }
    URL folder() const { return URL::fromNativePath(dir.path()); }

    FilesystemStorageHandler handler;
    TempDir dir;
};

TEST_F(FileHandlerTest, FileInformation)
{
    runInLoop([&] {
        dir.write("sub/.hidden", "12345");
        StorageNode file = handler.lookupNode(url("sub/.hidden"));
        ASSERT_TRUE(file);
        EXPECT_EQ(file.url(), url("sub/.hidden"));
        EXPECT_EQ(file.info().name, ".hidden");
        EXPECT_EQ(file.info().directory, dir.path() / "sub");
        EXPECT_EQ(file.size(), 5u);
        EXPECT_TRUE(file.info().isFile);
        EXPECT_FALSE(file.isDirectory());
        EXPECT_TRUE(file.hidden());
        // The creation time is expected to repeat the modification time.
        EXPECT_EQ(file.info().timeCreated, file.info().timeModified);
        auto written = std::filesystem::last_write_time(dir.path() / "sub/.hidden");
        // Both sides are cut to whole seconds, since the two clocks may differ in resolution.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(file.info().timeModified.time_since_epoch());
        auto expected = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(written).time_since_epoch());
        EXPECT_EQ(seconds, expected);

        StorageNode folder = handler.lookupNode(url("sub"));
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder.isDirectory());
        EXPECT_FALSE(folder.hidden());

        // A link answers with the kind and size of its target, so isSymlink and isFile are both
        // true and the size is 5.
        std::filesystem::create_symlink(dir.path() / "sub/.hidden", dir.path() / "link");
        StorageNode link = handler.lookupNode(url("link"));
        EXPECT_TRUE(link.info().isSymlink);
        EXPECT_TRUE(link.info().isFile);
        EXPECT_EQ(link.size(), 5u);

        EXPECT_FALSE(handler.lookupNode(url("missing")));
        // A path that continues below a plain file counts as missing, like a name that does not
        // exist.
        EXPECT_FALSE(handler.lookupNode(url("sub/.hidden/below")));
    });
}

// Every lookup reads the entry as it is now, also when its name was looked
// up just before and is held in the kernel's caches.
TEST_F(FileHandlerTest, RepeatedLookupsSeeEveryChangeOnDisk)
{
    runInLoop([&] {
        // The same path becomes a file, a folder and a link in turn, so an answer remembered from
        // an earlier step would be wrong in the next.
        const std::filesystem::path path = dir.path() / "photo.jpg";
        dir.write("photo.jpg", "12345");
        StorageNode first = handler.lookupNode(url("photo.jpg"));
        ASSERT_TRUE(first);
        EXPECT_EQ(first.size(), 5u);

        dir.write("photo.jpg", "1234567");
        // Access time first, then modification time. The fraction of a second is there to show
        // that it is not lost.
        const struct timespec stamps[2] = {{1'600'000'000, 0}, {1'600'000'000, 123'456'700}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), stamps, 0), 0);
        StorageNode changed = handler.lookupNode(url("photo.jpg"));
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed.size(), 7u);
        // The count is in steps of 100 ns: 1,600,000,000 s make 16,000,000,000,000,000 steps, and
        // 123,456,700 ns add 1,234,567.
        EXPECT_EQ(changed.info().timeModified.time_since_epoch().count(), 16'000'000'001'234'567);
        EXPECT_EQ(changed.info(), *nativeFileInfo(path));

        std::filesystem::remove(path);
        EXPECT_FALSE(handler.lookupNode(url("photo.jpg")));

        std::filesystem::create_directory(path);
        StorageNode folder = handler.lookupNode(url("photo.jpg"));
        ASSERT_TRUE(folder);
        EXPECT_TRUE(folder.isDirectory());
        // Folders report size 0, whatever size the file system gives for the folder entry itself.
        EXPECT_EQ(folder.size(), 0u);

        std::filesystem::remove(path);
        dir.write("target", "123");
        std::filesystem::create_symlink(dir.path() / "target", path);
        StorageNode link = handler.lookupNode(url("photo.jpg"));
        ASSERT_TRUE(link);
        EXPECT_TRUE(link.info().isSymlink);
        // The 3 bytes are those of the target, not the length of the path stored in the link.
        EXPECT_EQ(link.size(), 3u);
    });
}

// The cached-only lookup answers as the full one for plain files and
// folders, and leaves links and missing names to it.
TEST(CachedNativeFileInfo, AgreesWithTheFullLookupOrGivesNothing)
{
    TempDir dir;
    dir.write("sub/.hidden", "abc");
    std::filesystem::create_symlink(dir.path() / "sub/.hidden", dir.path() / "link");
    for (const char* name : {"sub/.hidden", "sub"}) {
        const std::filesystem::path path = dir.path() / name;
        // The full lookup goes first and brings the name into the kernel's caches; without it the
        // cached lookup might have nothing to answer with.
        ASSERT_TRUE(nativeFileInfo(path)) << name;
        std::optional<FileInfo> cached = cachedNativeFileInfo(path);
        ASSERT_TRUE(cached) << name;
        EXPECT_EQ(*cached, *nativeFileInfo(path)) << name;
    }
    // An empty answer does not mean that the entry is missing: this link exists, and the caller
    // has to go on to the full lookup.
    EXPECT_FALSE(cachedNativeFileInfo(dir.path() / "link"));
    EXPECT_FALSE(cachedNativeFileInfo(dir.path() / "missing"));
    EXPECT_FALSE(cachedNativeFileInfo("sub/.hidden")); // relative
}

TEST_F(FileHandlerTest, HiddenNames)
{
    struct Case {
        const char* name;
        bool hidden;
    };
    // A leading dot alone decides: ..a is hidden, a. is not.
    const Case cases[] = {{".a", true}, {"..a", true}, {"a.", false}, {"a", false}};
    runInLoop([&] {
        for (const auto& c : cases) {
            dir.write(c.name, "");
            EXPECT_EQ(handler.lookupNode(url(c.name)).hidden(), c.hidden) << c.name;
        }
    });
}

TEST_F(FileHandlerTest, LookupFailureIsLoggedAndGivesNoNode)
{
    runInLoop([&] {
        test::LogCapture log;
        // %zz is not a valid percent escape, so the URL gives no usable path. The lookup has to
        // turn that into a log line and an empty node, not an exception.
        URL bad = URL::parse("file:///a%zz");
        EXPECT_FALSE(handler.lookupNode(bad));
        EXPECT_TRUE(log.contains("Failed too look up node file:///a%zz: "));
    });
}

TEST_F(FileHandlerTest, CreateDirectory)
{
    runInLoop([&] {
        StorageNode made = handler.createDirectory(url("new"));
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new"));
        EXPECT_EQ(made.info().name, "new");
        EXPECT_TRUE(made.isDirectory());

        // Creating a folder that exists is no error and describes it just as a lookup does.
        StorageNode existing = handler.createDirectory(url("new"));
        EXPECT_EQ(existing.info(), handler.lookupNode(url("new")).info());

        dir.write("file", "x");
        // A file of that name is an error, as the caller could not use the result as a folder.
        EXPECT_EQ(messageOf([&] { handler.createDirectory(url("file")); }),
                  "A non-directory of the same name already exists.");
        // Parents are not created along the way; the file system's own exception comes through.
        EXPECT_THROW(handler.createDirectory(url("missing/child")), std::filesystem::filesystem_error);
    });
}

TEST_F(FileHandlerTest, CreateFileTouchesNothing)
{
    runInLoop([&] {
        // The node is a mere description: its name is already composed, but neither the file nor
        // its missing parent is made on disk.
        StorageNode node = handler.createFile(url("missing/" + decomposedE));
        EXPECT_EQ(node.info().name, composedE);
        EXPECT_FALSE(node.info().isFile);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
        // createTrunc makes a missing file but not a missing folder, and the failure shows as a
        // stream that is not open.
        EXPECT_FALSE(node.open(FileMode::createTrunc).isOpen());
    });
}

TEST_F(FileHandlerTest, OpenModes)
{
    struct Case {
        FileMode mode;
        bool opensMissing;
        std::string afterWritingXY; // content of a file holding "abc"
    };
    // Writing XY over abc shows where a mode starts and whether it cuts the file: XYc from the
    // front without cutting, XY after cutting, abcXY at the end.
    const Case cases[] = {
        {FileMode::read, false, ""},
        {FileMode::readWrite, false, "XYc"},
        {FileMode::create, true, "XYc"},
        {FileMode::createTrunc, true, "XY"},
        {FileMode::append, true, "abcXY"},
    };
    runInLoop([&] {
        for (const auto& c : cases) {
            std::string name = "m" + std::to_string(static_cast<int>(c.mode));
            // A name of its own keeps the modes that create a file from touching the one prepared
            // below.
            EXPECT_EQ(handler.openFile(url(name + "-missing"), c.mode, {}).isOpen(), c.opensMissing) << name;
            dir.write(name, "abc");
            FileStream stream = handler.openFile(url(name), c.mode, {});
            ASSERT_TRUE(stream.isOpen()) << name;
            // Reading leaves nothing to compare on disk, so this mode is finished inside the
            // branch.
            if (c.mode == FileMode::read) {
                EXPECT_FALSE(stream.writable());
                EXPECT_EQ(stream.readAll(), "abc");
                continue;
            }
            stream.write("XY");
            // Closed before the file is read back, so the result cannot depend on text still held
            // by the stream.
            stream.close();
            EXPECT_FALSE(stream.isOpen());
            EXPECT_EQ(readNative(dir.path() / name), c.afterWritingXY) << name;
        }
        // POSIX lets a folder be opened for reading, so a successful open alone does not prove
        // that there is a file to read.
        EXPECT_FALSE(handler.openFile(folder(), FileMode::read, {}).isOpen()); // a folder
    });
}

TEST_F(FileHandlerTest, ReadStreamStartsAtTheOffsetAndRunsToTheEnd)
{
    runInLoop([&] {
        std::string content;
        for (int i = 0; i < 100; ++i)
            content += static_cast<char>('0' + i % 10);
        dir.write("f", content);
        // The 5 does not cut the stream short: all 90 bytes from offset 10 on are expected.
        FileStream stream = handler.readFileStream(url("f"), 10, 5, {});
        EXPECT_EQ(stream.readAll(), content.substr(10));
        // Here a missing file is an exception, while openFile() answers with a closed stream.
        EXPECT_EQ(messageOf([&] { handler.readFileStream(url("missing"), 0, toEndOfFile, {}); }),
                  "Failed to open file for reading");
    });
}

TEST_F(FileHandlerTest, ReadAndWriteBinary)
{
    runInLoop([&] {
        EXPECT_EQ(messageOf([&] { handler.readBinary(url("missing"), {}); }), "Failed to open file for reading");
        EXPECT_EQ(messageOf([&] { handler.writeBinary(url("missing/f"), "x", {}); }),
                  "Failed to create file for writing");

        // 3 MiB and 17 bytes, 3,145,745 in all, so the content does not end on a round size.
        std::string big(3 * 1024 * 1024 + 17, 'q');
        handler.writeBinary(url("f"), big, {});
        EXPECT_EQ(handler.readBinary(url("f"), {}), big);
        // Much shorter than before, so any rest of the old content would show.
        handler.writeBinary(url("f"), "short", {});
        EXPECT_EQ(handler.readBinary(url("f"), {}), "short");
        // The listing would reveal a temporary file left behind by either write.
        EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"f"});
    });
}

TEST_F(FileHandlerTest, WriteBinaryReplacesWholeAndKeepsPermissions)
{
    runInLoop([&] {
        auto path = dir.write("f", "old content");
        // Set explicitly, so that the new file must take its mode from the old one and not from
        // the defaults for new files.
        std::filesystem::permissions(path, std::filesystem::perms(0640));
        struct stat before {};
        ::stat(path.c_str(), &before);

        // A reader holding the old file keeps seeing the old content.
        FileStream reader = handler.openFile(url("f"), FileMode::read, {});
        // The content goes into a new file that then takes over the name. The open reader stays on
        // the old one, so it sees neither a mix nor a shortened file.
        handler.writeBinary(url("f"), "new", {});
        EXPECT_EQ(reader.readAll(), "old content");
        EXPECT_EQ(readNative(path), "new");

        struct stat after {};
        ::stat(path.c_str(), &after);
        // The reader still holds the old file, so its inode number cannot be given out again; a
        // different number proves a replacement, not an overwrite in place.
        EXPECT_NE(before.st_ino, after.st_ino);
        // The mask keeps the permission bits and drops the file type stored in the same field.
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"f"});
    });
}

TEST_F(FileHandlerTest, WriteBinaryTakesTheFirstFreeTemporaryName)
{
    runInLoop([&] {
        // This occupies the temporary name that would be used first. The write has to move on to
        // another name and must neither overwrite nor remove this file.
        dir.write(".f.tmp", "someone else's");
        dir.write("f", "old");
        handler.writeBinary(url("f"), "new", {});
        EXPECT_EQ(readNative(dir.path() / "f"), "new");
        EXPECT_EQ(readNative(dir.path() / ".f.tmp"), "someone else's");
        EXPECT_EQ(listFiles(dir.path()), (std::vector<std::string>{".f.tmp", "f"}));
    });
}

TEST_F(FileHandlerTest, RenamePutsTheFileInPlaceOfTheTarget)
{
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string from;
        std::string to;
        std::string failure; // after the two paths; empty: renamed
        std::vector<std::string> after;
    };
    // When a rename fails, source and target stay as they were. In the last case f is a folder
    // that holds x, so it appears in the listing under its own name.
    const Case cases[] = {
        {"replaces a file", {{".f.tmp", "new"}, {"f", "old"}}, ".f.tmp", "f", "", {"f"}},
        {"creates a file", {{".f.tmp", "new"}}, ".f.tmp", "f", "", {"f"}},
        {"missing source", {{"f", "old"}}, ".f.tmp", "f", ": No such file or directory", {"f"}},
        {"folder in the way", {{".f.tmp", "new"}, {"f/x", "old"}}, ".f.tmp", "f", ": Is a directory",
         {".f.tmp", "f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, since files left by one would change the listing of the next.
        TempDir place;
        for (const auto& [name, text] : c.files)
            place.write(name, text);
        auto at = [&](const std::string& name) { return URL::fromNativePath(place.path() / name); };
        // The inode is read before the rename, while the source still has its old name. For a
        // missing source it stays zero, and that case does not look at it.
        struct stat source {};
        ::stat((place.path() / c.from).c_str(), &source);
        runInLoop([&] {
            std::string message = messageOf([&] { handler.rename(at(c.from), at(c.to)); });
            if (c.failure.empty()) {
                // messageOf() gives this text when the call returns without an exception.
                EXPECT_EQ(message, "(no failure)");
                EXPECT_EQ(readNative(place.path() / c.to), "new");
                struct stat target {};
                ::stat((place.path() / c.to).c_str(), &target);
                EXPECT_EQ(target.st_ino, source.st_ino); // moved, not copied
            } else {
                EXPECT_EQ(message, "Failed to rename " + (place.path() / c.from).string() + " to " +
                                       (place.path() / c.to).string() + c.failure);
            }
            EXPECT_EQ(listFiles(place.path()), c.after);
        });
    }
}

TEST_F(FileHandlerTest, Remove)
{
    runInLoop([&] {
        dir.write("f", "x");
        dir.write("full/x", "x");
        std::filesystem::create_directory(dir.path() / "empty");
        EXPECT_TRUE(handler.remove(url("f")));
        // Removing something already gone is answered with false, not with an exception.
        EXPECT_FALSE(handler.remove(url("f")));
        EXPECT_TRUE(handler.remove(url("empty")));
        // Removal is not recursive: a folder with content is refused and stays whole, as the
        // listing below confirms.
        EXPECT_FALSE(handler.remove(url("full")));
        EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"full"});
    });
}

TEST_F(FileHandlerTest, ListsEveryEntryWithChildURLs)
{
    runInLoop([&] {
        dir.write("a b", "1");
        dir.write(".hidden", "22");
        dir.write("sub/x", "");
        // Keyed by name because a folder listing comes in no fixed order.
        std::map<std::string, StorageNode> children;
        handler.enumerateChildren(folder(), [&](const StorageNode& child) {
            children[child.info().name] = child;
            return true;
        });
        ASSERT_EQ(children.size(), 3u);
        EXPECT_EQ(children["a b"].url(), url("a b"));
        EXPECT_EQ(children["a b"].size(), 1u);
        EXPECT_TRUE(children[".hidden"].hidden());
        EXPECT_TRUE(children["sub"].isDirectory());
        EXPECT_EQ(children["sub"].handler(), &handler);

        int calls = 0;
        // False ends the listing: the first call counts to 1 and goes on, the second counts to 2
        // and stops, so the third entry is not visited.
        handler.enumerateChildren(folder(), [&](const StorageNode&) { return ++calls < 2; });
        EXPECT_EQ(calls, 2);
    });
}

TEST_F(FileHandlerTest, ListingAMissingFolderLogsAndCallsNothing)
{
    runInLoop([&] {
        test::LogCapture log;
        int calls = 0;
        // The comma counts the call and then returns true, so the callback would never end the
        // listing by itself.
        handler.enumerateChildren(url("missing"), [&](const StorageNode&) { return ++calls, true; });
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(log.contains("Failed to read directory entries: "));
    });
}

TEST_F(FileHandlerTest, DecomposedNamesOnDiskStayReachable)
{
    runInLoop([&] {
        std::string stored = "Caf" + decomposedE + ".jpg";
        std::string composed = "Caf" + composedE + ".jpg";
        // Folder and file are both stored decomposed, so every part of the path below the
        // temporary folder has to be matched, not just the last.
        dir.write("f" + decomposedE + "/" + stored, "photo");

        std::vector<StorageNode> children;
        // The folder is stored decomposed too; it is listed through its composed key.
        handler.enumerateChildren(url("f" + composedE), [&](const StorageNode& child) {
            children.push_back(child);
            return true;
        });
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0].info().name, stored);              // as on disk
        EXPECT_EQ(children[0].url(), url("f" + composedE + "/" + composed)); // the composed key

        // From here on the file is addressed by a key whose bytes match no name on disk; every
        // operation has to find the stored name first.
        URL key = children[0].url();
        StorageNode found = handler.lookupNode(key);
        ASSERT_TRUE(found);
        EXPECT_EQ(found.info().name, stored);
        EXPECT_EQ(handler.readBinary(key, {}), "photo");

        // The replacement must land on the stored name. Written under the composed one, it would
        // leave two files that look alike, and the listing below would show both.
        handler.writeBinary(key, "edited", {});
        EXPECT_EQ(readNative(dir.path() / ("f" + decomposedE) / stored), "edited");
        EXPECT_EQ(listFiles(dir.path() / ("f" + decomposedE)), std::vector<std::string>{stored});

        // Append would create a missing file, so without matching the name this would quietly
        // start a second one.
        FileStream appended = handler.openFile(key, FileMode::append, {});
        appended.write("!");
        appended.close();
        EXPECT_EQ(readNative(dir.path() / ("f" + decomposedE) / stored), "edited!");

        // A new file gets the composed name.
        handler.writeBinary(url("f" + composedE + "/new" + decomposedE), "n", {});
        // The existing folder keeps its decomposed name; just the new last part is composed.
        EXPECT_TRUE(std::filesystem::exists(dir.path() / ("f" + decomposedE) / ("new" + composedE)));

        EXPECT_TRUE(handler.remove(key));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / ("f" + decomposedE) / stored));
    });
}

TEST_F(FileHandlerTest, ExactNameWinsOverAnEquivalentOne)
{
    runInLoop([&] {
        // The test needs a file system that keeps names byte for byte, so that both files can
        // exist side by side.
        dir.write(decomposedE, "decomposed");
        dir.write(composedE, "composed");
        // An exact match has to be tried before an equivalent one; otherwise one of the two files
        // could not be reached.
        EXPECT_EQ(handler.readBinary(url(decomposedE), {}), "decomposed");
        EXPECT_EQ(handler.readBinary(url(composedE), {}), "composed");
    });
}

TEST(FileIOSlots, TwoOperationsAtOnceAndWaitersByPriority)
{
    runInLoop([] {
        TempDir dir;
        FilesystemStorageHandler handler;
        auto url = URL::fromNativePath(dir.write("f", "data"));
        // Both streams are opened before the slots are taken, so the tasks below have just their
        // reads left to do.
        FileStream low = handler.openFile(url, FileMode::read, IOPriority{0});
        FileStream high = handler.openFile(url, FileMode::read, IOPriority{5});

        TaskSemaphore& slots = fileIOSlots();
        ASSERT_EQ(slots.available(), 2);
        // The test takes both slots itself, which holds back any read until it gives one up.
        slots.lock(); // two operations in progress
        slots.lock();

        std::vector<std::string> order;
        // The low request is started first, so a queue ordered by arrival would let it win and
        // fail the test.
        Task lowTask = runTask([&] {
            std::byte buffer[4];
            low.read(buffer);
            order.push_back("low");
        });
        Task highTask = runTask([&] {
            std::byte buffer[4];
            high.read(buffer);
            order.push_back("high");
        });
        // Lets both tasks run up to their reads and queue there. Without these turns neither might
        // be waiting at the unlock, and the order would prove nothing about priority.
        for (int i = 0; i < 10; ++i)
            yield();
        EXPECT_TRUE(order.empty()); // a third read waits

        slots.unlock(); // the later, higher request goes first
        highTask.join();
        EXPECT_EQ(order, std::vector<std::string>{"high"});
        slots.unlock();
        lowTask.join();
        EXPECT_EQ(order, (std::vector<std::string>{"high", "low"}));
        // The two locks of the test and those of the reads are all given back; a lost slot would
        // slow down every later user of the shared semaphore.
        EXPECT_EQ(slots.available(), 2);
    });
}

TEST_F(FileHandlerTest, WatchReportsAddedModifiedAndRemovedEntries)
{
    runInLoop([&] {
        DirectoryWatcherRef watcher = handler.watchDirectory(folder(), false);
        ASSERT_TRUE(watcher);
        EXPECT_EQ(watcher->path(), dir.path());
        EXPECT_FALSE(watcher->recursive());

        std::vector<DirectoryChange> changes;
        // A wait that runs out without a change gives false and leaves the list empty.
        EXPECT_FALSE(watcher->readChanges(changes, 10ms));
        EXPECT_TRUE(changes.empty());

        // Changes may arrive in several batches, with others in between, so this reads on until
        // the wanted one turns up and fails only when a wait of 10 s brings nothing. seen starts
        // empty on each call, so a change found earlier does not count again.
        auto collect = [&](DirectoryChange wanted) {
            std::vector<DirectoryChange> seen;
            while (std::find(seen.begin(), seen.end(), wanted) == seen.end()) {
                if (!watcher->readChanges(changes, 10s))
                    return false;
                seen.insert(seen.end(), changes.begin(), changes.end());
            }
            return true;
        };
        auto file = dir.write("new", "1");
        EXPECT_TRUE(collect({DirectoryChangeType::added, file}));
        // The temporary stream is destroyed at the end of the statement, which writes the text out
        // and closes the file before the wait begins.
        std::ofstream(file, std::ios::app) << "2";
        EXPECT_TRUE(collect({DirectoryChangeType::modified, file}));
        std::filesystem::remove(file);
        EXPECT_TRUE(collect({DirectoryChangeType::removed, file}));
    });
}

TEST_F(FileHandlerTest, RecursiveWatchFollowsNewFolders)
{
    runInLoop([&] {
        // Made before the watch starts, so it must be covered from the beginning, while fresh
        // below has to be picked up along the way.
        std::filesystem::create_directory(dir.path() / "old");
        DirectoryWatcherRef watcher = handler.watchDirectory(folder(), true);
        ASSERT_TRUE(watcher);
        std::vector<DirectoryChange> changes;
        // Kept across all waits: a change for a later step may arrive together with an earlier one
        // and must not be lost.
        std::vector<DirectoryChange> seen;
        auto waitFor = [&](const DirectoryChange& wanted) {
            while (std::find(seen.begin(), seen.end(), wanted) == seen.end()) {
                if (!watcher->readChanges(changes, 10s))
                    return false;
                seen.insert(seen.end(), changes.begin(), changes.end());
            }
            return true;
        };
        auto inOld = dir.write("old/a", "1");
        EXPECT_TRUE(waitFor({DirectoryChangeType::added, inOld}));
        std::filesystem::create_directory(dir.path() / "fresh");
        // Waits until the new folder is reported before a file is put into it, so that the last
        // step tests changes inside a folder the watcher already knows.
        EXPECT_TRUE(waitFor({DirectoryChangeType::added, dir.path() / "fresh"}));
        auto inFresh = dir.write("fresh/b", "2");
        EXPECT_TRUE(waitFor({DirectoryChangeType::added, inFresh}));
    });
}

TEST_F(FileHandlerTest, WatchingAMissingFolderGivesNoWatcher)
{
    // The failure shows as an empty reference, so callers have to test the watcher before using
    // it.
    runInLoop([&] { EXPECT_FALSE(handler.watchDirectory(url("missing"), false)); });
}

} // namespace
} // namespace quillo
