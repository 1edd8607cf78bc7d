/*
 * Runs the global cache against real files in a temporary directory: ids given to files, metadata
 * read from them, and the map on disk that links the two across restarts. Most tests run in a loop
 * on virtual time, so the save delays of seconds pass without real waiting. A restart is played by
 * disposing of one cache and building another on the same folder. The `IdMap` tests cover the file
 * format alone.
 */
#include "cache/globalcache/GlobalCache.h"

#include <gtest/gtest.h>

#include "base/metadata/XMPWriter.h"
#include "base/xml/XMLDocument.h"
#include "cache/globalcache/IdMap.h"
#include "core/runtime/Task.h"
#include "core/runtime/Time.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedJson.h"
#include "support/TempDir.h"

namespace quillo::test {
namespace {

std::string xmpWith(const XMPFields& fields)
{
    XMLDocument document;
    writeXMP(document, fields);
    return document.toString();
}

TEST(IdMap, RoundTripsAndRejectsIncompleteDocuments)
{
    TempDir dir;
    // The second item has an empty caption. That is valid and must survive the round trip, unlike
    // a missing caption, which is refused below.
    std::vector<IdMapItem> items = {{"file:///a/b.jpg", ULID::generate(), "Cap"}, {"file:///c/", ULID::generate(), ""}};
    writeIdMap(dir.path() / "idmap.json", items);
    EXPECT_EQ(readIdMap(dir.path() / "idmap.json"), items);
    EXPECT_EQ(formatIdMap({items[0]}), R"({"items":[{"url":"file:///a/b.jpg","nodeID":")" + items[0].nodeID.toString() +
                                           R"(","caption":"Cap"}]})");
    // No temporary sibling is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    const std::string id = items[0].nodeID.toString();
    // In order: an item without a caption, an id of the wrong length, no "items" list, and text
    // that breaks off. One bad item makes the whole map unreadable; it is not skipped.
    const std::string bad[] = {
        R"({"items":[{"url":"file:///a","nodeID":")" + id + R"("}]})",
        R"({"items":[{"url":"file:///a","nodeID":"short","caption":""}]})",
        R"({"list":[]})",
        R"({"items":[)",
    };
    for (const auto& text : bad) {
        dir.write("bad.json", text);
        EXPECT_THROW(readIdMap(dir.path() / "bad.json"), std::exception) << text;
    }
    // Unknown keys are ignored at both levels, and the order of the known ones does not matter.
    dir.write("extra.json", R"({"more":1,"items":[{"lastAccess":5,"caption":"x","nodeID":")" + id +
                                R"(","url":"file:///z"}]})");
    EXPECT_EQ(readIdMap(dir.path() / "extra.json").size(), 1u);
}

TEST(IdMap, AMapNestingTooDeeplyIsRefusedInsideATask)
{
    TempDir dir;
    dir.write("deep.json", R"({"more":)" + nestedJsonArrays() + R"(,"items":[]})");
    // The read runs inside a task, where nesting past the limit must end in an ordinary exception
    // with this exact message.
    runInLoop([&] {
        EXPECT_EQ(messageOf([&] { readIdMap(dir.path() / "deep.json"); }),
                  "The JSON value nests arrays and objects more than 64 levels deep.");
    });
}

TEST(GlobalCache, IdsAndMetadataSurviveARestart)
{
    TempDir dir;
    auto file = dir.write("photos/a.xmp", xmpWith({{"xmp:Rating", XMPValue::real(4)}}));
    auto folder = dir.path() / "global";
    ULID id;
    runOnVirtualTime([&] {
        // Declared before the cache, so that it also catches what the constructor logs while
        // loading the map.
        LogCapture log;
        GlobalCache cache(folder, 1);
        EXPECT_EQ(cache.itemCount(), 0u);
        // A first start has no map yet: that is no error.
        EXPECT_FALSE(log.contains("Failed to load global cache map"));
        EXPECT_TRUE(log.contains("No global cache map yet"));
        // With false, `getNode` only looks and gives an empty id for an unknown file; with true it
        // creates the node.
        EXPECT_TRUE(cache.getNode(urlNode(file), false).isEmpty());
        id = cache.getNode(urlNode(file), true);
        EXPECT_FALSE(id.isEmpty());
        // Loading the metadata here is what puts it into the cache, where the second cache must
        // find it.
        EXPECT_EQ(cache.loadExtendedMetadata(urlNode(file)).rating, 4.0f);
        // No time passes for a delayed save in this run, yet the map has to be on disk afterwards.
        cache.dispose();
    });
    EXPECT_TRUE(std::filesystem::exists(folder / "idmap.json"));
    runOnVirtualTime([&] {
        GlobalCache cache(folder, 1);
        // The lookup does not create anything, so the id can only come from the saved map.
        EXPECT_EQ(cache.getNode(urlNode(file), false), id);
        EXPECT_FALSE(cache.imageCache().getMetadata(id).empty());
        cache.dispose();
    });
    // A map that cannot be read drops all cached data.
    dir.write("global/idmap.json", R"({"items":[{"url":"file:///x","nodeID":")" + id.toString() + R"("}]})");
    runOnVirtualTime([&] {
        LogCapture log;
        GlobalCache cache(folder, 1);
        // The item written above has no caption, so the map is refused. The metadata stored under
        // the old id must go as well, since nothing links that id to a file any more.
        EXPECT_EQ(cache.itemCount(), 0u);
        EXPECT_TRUE(log.contains("Failed to load global cache map"));
        EXPECT_FALSE(cache.imageCache().hasMetadata(id));
        cache.dispose();
    });
}

TEST(GlobalCache, SavesAreDebouncedAndTrimTheLeastRecentlyUsed)
{
    TempDir dir;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(dir.write("f" + std::to_string(i) + ".bin", "data"));
    auto folder = dir.path() / "global";
    auto map = folder / "idmap.json";
    runOnVirtualTime([&] {
        GlobalCache cache(folder, 1);
        // Four files against a limit of three, so one entry has to go.
        cache.setMaxItemCount(3);
        std::vector<ULID> ids;
        for (const auto& file : files)
            ids.push_back(cache.getNode(urlNode(file), true));
        // Nothing is written 4 seconds after the last change, but the map is there after 6, so the
        // delay lies between the two.
        sleep(std::chrono::seconds(4));
        EXPECT_FALSE(std::filesystem::exists(map));
        sleep(std::chrono::seconds(2));
        ASSERT_TRUE(std::filesystem::exists(map));
        auto items = readIdMap(map);
        // Trimming drops the entry used longest ago, here the first file. The saved list runs from
        // the oldest use to the newest, hence `ids[1]` in front and `ids[3]` at the back.
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items.front().nodeID, ids[1]);
        EXPECT_EQ(items.back().nodeID, ids[3]);
        EXPECT_TRUE(cache.getNode(urlNode(files[0]), false).isEmpty());

        // Constant changes still save within 60 seconds of the first.
        std::filesystem::remove(map);
        // Each pass uses a node again after 4 seconds, before the save delay has run out. If a use
        // merely restarted that delay, the map would never be written. The 90-second limit ends
        // the loop in that case.
        auto start = currentTime();
        while (!std::filesystem::exists(map) && currentTime() - start < std::chrono::seconds(90)) {
            cache.getNode(urlNode(files[1]), false);
            sleep(std::chrono::seconds(4));
        }
        // The file is looked for only every 4 seconds, so a save at 60 seconds may be noticed as
        // late as 64.
        EXPECT_LE(currentTime() - start, std::chrono::seconds(64));
        cache.dispose();
    });
}

TEST(GlobalCache, SidecarsAreFoundButNeverWritten)
{
    TempDir dir;
    auto withSidecar = dir.write("IMG_1.JPG.bin", "x");
    auto without = dir.write("other.bin", "y");
    runOnVirtualTime([&] {
        GlobalCache cache(dir.path() / "global", 1);
        // The node is created before its sidecar exists. The lookup with false therefore still
        // finds none after the file is written; the one with true searches the disk, and its
        // result is remembered for later lookups.
        cache.getNode(urlNode(withSidecar), true);
        dir.write("IMG_1.JPG.xmp", xmpWith({{"xmp:Rating", XMPValue::real(2)}}));
        EXPECT_FALSE(cache.getXMPSidecar(urlNode(withSidecar), false));
        URLNode sidecar = cache.getXMPSidecar(urlNode(withSidecar), true);
        ASSERT_TRUE(sidecar);
        // Only the last extension is replaced: "IMG_1.JPG.bin" leads to "IMG_1.JPG.xmp".
        EXPECT_EQ(sidecar.toNativePath().filename(), "IMG_1.JPG.xmp");
        EXPECT_EQ(cache.getXMPSidecar(urlNode(withSidecar), false), sidecar);
        EXPECT_FALSE(cache.getXMPSidecar(urlNode(without), true));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.xmp"));
        cache.dispose();
    });
    EXPECT_EQ(GlobalCache::sidecarPathOf("/a/IMG_1.JPG"), "/a/IMG_1.xmp");
    // A leading dot does not start an extension, so for ".notes" the suffix is added instead of
    // replacing the name.
    EXPECT_EQ(GlobalCache::sidecarPathOf("/a/.notes"), "/a/.notes.xmp");
}

TEST(GlobalCache, MissingFilesAndChangedFiles)
{
    TempDir dir;
    auto file = dir.write("c.xmp", xmpWith({{"xmp:Rating", XMPValue::real(1)}}));
    runOnVirtualTime([&] {
        GlobalCache cache(dir.path() / "global", 1);
        try {
            // A folder exists on disk but counts as not found here. The explicit failure after the
            // call catches the case where nothing is thrown.
            cache.getNode(urlNode(dir.path()), true);
            ADD_FAILURE() << "a folder got a node";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "File not found: " + urlNode(dir.path()).toString());
        }
        // Starts only now, so that the empty log speaks for the check of the missing file alone.
        // That check must not create a node either.
        LogCapture log;
        cache.checkForModifications(urlNode(dir.path() / "none.jpg"), false);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(cache.itemCount(), 0u);

        ULID id = cache.getNode(urlNode(file), true);
        EXPECT_EQ(cache.loadExtendedMetadata(urlNode(file)).rating, 1.0f);
        // The added label also changes the size of the file, so the two versions differ in more
        // than a rating digit and a time stamp that may be very close.
        dir.write("c.xmp", xmpWith({{"xmp:Rating", XMPValue::real(5)}, {"xmp:Label", XMPValue::text("longer")}}));
        cache.checkForModifications(urlNode(file), false);
        EXPECT_EQ(cache.loadExtendedMetadata(urlNode(file)).rating, 5.0f);
        std::filesystem::remove(file);
        // When the file is gone, the check removes both the node and the metadata stored under its
        // id. The id was kept above because the file can no longer be used to ask for it.
        cache.checkForModifications(urlNode(file), false);
        EXPECT_TRUE(cache.getNode(urlNode(file), false).isEmpty());
        EXPECT_FALSE(cache.imageCache().hasMetadata(id));
        cache.dispose();
    });
}

} // namespace
} // namespace quillo::test
