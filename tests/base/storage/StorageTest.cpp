/*
 * Checks the storage layer's scheme registry, its node objects and the functions that work
 * directly on URLs. A URL's scheme selects a handler, a lookup through it gives a StorageNode, and
 * reads then go through that node or through the free functions. The tests also pin down which
 * failures come back as a null or closed object and which are thrown, with the exact message.
 * Those that touch real files use a temporary folder inside runInLoop.
 */
#include "base/storage/Storage.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/VFS.h"
#include "support/MessageOf.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::runInLoop;
using test::TempDir;

using test::messageOf;

TEST(StorageRegistry, FirstRegistrationOfASchemeStays)
{
    const StorageHandler* file = storageHandlerFor("file");
    ASSERT_NE(file, nullptr);
    // The handlers for "file" and "vfs" are there without any registration by the test.
    EXPECT_NE(storageHandlerFor("vfs"), nullptr);
    EXPECT_FALSE(addStorageHandler(nullptr));
    // A second handler for a taken scheme is refused, and the pointer fetched before stays the
    // registered one, so callers may keep it.
    EXPECT_FALSE(addStorageHandler(std::make_shared<FilesystemStorageHandler>()));
    EXPECT_EQ(storageHandlerFor("file"), file);
}

TEST(StorageRegistry, UnsupportedSchemes)
{
    URL url = URL::parse("nosuch://h/x");
    // Questions about an unknown scheme get a plain no, while calls that would have to create or
    // open something throw.
    EXPECT_FALSE(lookupStorageNode(url));
    EXPECT_FALSE(fileExists(url));
    EXPECT_EQ(messageOf([&] { createDirectory(url, true); }), "Unsupported URL schema: nosuch");
    EXPECT_EQ(messageOf([&] { createFile(url); }), "Unsupported URL schema: nosuch");
    EXPECT_EQ(messageOf([&] { openFile(url, FileMode::createTrunc); }), "Unsupported URL schema: nosuch");
}

TEST(StorageNode, NullNode)
{
    // Queries, open, watch and listing on a null node answer with false, a null or closed object,
    // or no calls. Reads and writes of content throw, since they have no value to signal failure
    // with.
    StorageNode node;
    EXPECT_FALSE(node);
    EXPECT_FALSE(node.writable());
    EXPECT_FALSE(node.remove());
    EXPECT_FALSE(node.open(FileMode::read).isOpen());
    EXPECT_FALSE(node.watch(false));
    EXPECT_FALSE(node.getChild("x"));
    int calls = 0;
    // The comma expression counts the call and then returns true, which would let a listing go on.
    node.enumerateChildren([&](const StorageNode&) { return ++calls, true; });
    EXPECT_EQ(calls, 0);
    for (auto action : std::vector<std::function<void()>>{
             [&] { node.readBinary(); }, [&] { node.readUTF8(); }, [&] { node.readStream(); },
             [&] { node.writeBinary("x"); }, [&] { node.writeUTF8("x"); }})
        EXPECT_EQ(messageOf(action), "Attempt to access null storage node");
}

TEST(StorageNode, EqualityNeedsHandlerInfoAndURL)
{
    runInLoop([] {
        TempDir dir;
        dir.write("a", "1");
        URL url = URL::fromNativePath(dir.path() / "a");
        EXPECT_EQ(lookupStorageNode(url), lookupStorageNode(url));
        StorageNode node = lookupStorageNode(url);
        // Each comparison changes one part, the handler here and the URL in the next line, and
        // that alone must make the nodes unequal.
        EXPECT_NE(node, StorageNode(nullptr, node.info(), node.url()));
        EXPECT_NE(node, StorageNode(node.handler(), node.info(), url.withSegment("b")));
    });
}

TEST(StorageNode, ReadUTF8ReplacesInvalidBytesAndDropsOneByteOrderMark)
{
    struct Case {
        const char* name;
        std::string content;
        std::string text;
    };
    // The literals are split after a hex escape because a following "a" or "b" would be read as
    // another hex digit. The byte FF turns into the three bytes EF BF BD of the replacement
    // character, and of two byte order marks the second stays as text.
    const Case cases[] = {
        {"plain", "abc", "abc"},
        {"mark", "\xEF\xBB\xBF" "abc", "abc"},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},
        {"invalid", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"empty", "", ""},
    };
    runInLoop([&] {
        TempDir dir;
        for (const auto& c : cases) {
            URL url = URL::fromNativePath(dir.write(c.name, c.content));
            // The node's method and the free function must decode alike, so both are checked
            // against the same text.
            EXPECT_EQ(lookupFileNode(url).readUTF8(), c.text) << c.name;
            EXPECT_EQ(readFileUTF8(url), c.text) << c.name;
        }
    });
}

TEST(StorageNode, NameAndChildren)
{
    runInLoop([] {
        TempDir dir;
        dir.write("sub/My Photo.jpg", "x");
        StorageNode sub = lookupDirectoryNode(URL::fromNativePath(dir.path() / "sub"));
        ASSERT_TRUE(sub);
        EXPECT_EQ(sub.name(), "sub");
        StorageNode child = sub.getChild("My Photo.jpg");
        ASSERT_TRUE(child);
        // The child's URL holds the name percent-encoded, while getChild takes it and name()
        // returns it in plain form.
        EXPECT_EQ(child.url().toString(), sub.url().toString() + "/My%20Photo.jpg");
        EXPECT_EQ(child.name(), "My Photo.jpg");
        // A child name must be one real path segment. Empty names, dot segments and names with a
        // slash give a null node, so a caller cannot climb out of the folder or skip a level this
        // way.
        for (const char* bad : {"", ".", "..", "a/b"})
            EXPECT_FALSE(sub.getChild(bad)) << bad;
        EXPECT_THROW(StorageNode().name(), std::runtime_error);
    });
}

TEST(StorageLookups, FileAndDirectoryLookups)
{
    runInLoop([] {
        TempDir dir;
        URL file = URL::fromNativePath(dir.write("f", "x"));
        URL folder = URL::fromNativePath(dir.path());
        URL missing = URL::fromNativePath(dir.path() / "missing");
        EXPECT_TRUE(lookupFileNode(file));
        EXPECT_FALSE(lookupDirectoryNode(file));
        EXPECT_TRUE(lookupDirectoryNode(folder));
        EXPECT_FALSE(lookupFileNode(folder));
        // Despite its name, fileExists is true for folders too; lookupFileNode is the call that
        // tells them apart.
        EXPECT_TRUE(fileExists(folder));
        EXPECT_FALSE(fileExists(missing));
    });
}

TEST(StorageLookups, RecursiveCreateDirectory)
{
    runInLoop([] {
        TempDir dir;
        URL deep = URL::fromNativePath(dir.path() / "a" / "b" / "c");
        StorageNode node = createDirectory(deep, true);
        EXPECT_TRUE(node.isDirectory());
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));

        dir.write("file", "x");
        // "file" is a regular file two levels above the wanted folder, so even recursive creation
        // has to stop there.
        URL below = URL::fromNativePath(dir.path() / "file" / "x" / "y");
        EXPECT_EQ(messageOf([&] { createDirectory(below, true); }), "A non-directory of the same name already exists.");
        // Without the recursive flag a missing parent is an error of the filesystem library, not
        // one of the storage layer's own messages.
        EXPECT_THROW(createDirectory(URL::fromNativePath(dir.path() / "no" / "parent"), false),
                     std::filesystem::filesystem_error);
    });
}

TEST(URLFileFunctions, OpenReadAndExist)
{
    runInLoop([] {
        TempDir dir;
        URL missing = URL::fromNativePath(dir.path() / "missing");
        // The free function throws when the stream does not open, so its callers never get a
        // closed one. These checks must come before createTrunc makes the file.
        EXPECT_EQ(messageOf([&] { openFile(missing, FileMode::read); }), "Could not open URL based file");
        EXPECT_EQ(messageOf([&] { readFile(missing); }), "Failed to locate file " + missing.toString());
        EXPECT_EQ(messageOf([&] { readFileUTF8(missing); }), "Failed to locate file " + missing.toString());
        EXPECT_EQ(messageOf([&] { readFileStream(missing); }), "Failed to locate file " + missing.toString());

        FileStream created = openFile(missing, FileMode::createTrunc);
        EXPECT_TRUE(created.isOpen());
        created.close();
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "missing"), 0u);

        URL file = URL::fromNativePath(dir.write("f", "hello"));
        EXPECT_EQ(readFile(file), "hello");
        EXPECT_EQ(readFileStream(file).readAll(), "hello");
        // A folder counts as not found when it is read as a file.
        EXPECT_EQ(messageOf([&] { readFile(URL::fromNativePath(dir.path())); }),
                  "Failed to locate file " + URL::fromNativePath(dir.path()).toString());
    });
}

} // namespace
} // namespace quillo
