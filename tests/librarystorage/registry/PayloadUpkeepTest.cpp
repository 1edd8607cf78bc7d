/*
 * Exercises the upkeep passes that bring a library's nodes in line with the image cache and the
 * library's own place on disk. The tests build a small library in memory, run one pass over it and
 * then read the result back from the nodes or from the returned list. Where a cache takes part,
 * its entries are keyed by the id the library gives for a file node, so a node has to be created
 * before its metadata can be stored. Those tests also shut the cache down as the last step inside
 * the loop, while the library and the temporary folder still exist.
 */
#include "librarystorage/registry/PayloadUpkeep.h"

#include <gtest/gtest.h>

#include "cache/imagecache/ImageCache.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

// Files of two events named so that neither creation order nor name order alone gives the read order.
TEST(PayloadUpkeepTest, MissingMetadataIsReadContainerByContainerAndByName)
{
    test::TempDir temp;
    test::runInLoop([&] {
        Library library;
        library.initializeRootNode(RootNodeData{});
        auto file = [&](const char* name) {
            FileNodeData data;
            data.path = NodePath(Text(name));
            return library.create(std::move(data));
        };
        // Creation order is a, b, c, B, but the expected read order is B, c, a, b. The second
        // event has the lower id (it ends in 1 against 9), so its files come first, and names
        // decide within an event.
        auto later = file("a.jpg");
        auto laterB = file("b.jpg");
        auto earlier = file("c.jpg");
        auto earlierA = file("B.jpg");
        EventNodeData first;
        first.files.add(later);
        first.files.add(laterB);
        EventNodeData second;
        second.files.add(earlier);
        second.files.add(earlierA);
        auto firstEvent = library.create(std::move(first), NodeID(ULID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6X9")));
        auto secondEvent = library.create(std::move(second), NodeID(ULID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6X1")));
        library.rootNode().events().add(firstEvent);
        library.rootNode().events().add(secondEvent);
        auto cached = file("A.jpg");
        // This file joins the second event after the event was created. Its name would put it at
        // the front of the read order, so its absence from the expected list shows that known
        // metadata removes it.
        library.getNode<EventNodeData>(NodeID(ULID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6X1"))).files().add(cached);
        // It has no metadata either, but no event holds it, so the expected list leaves it out.
        auto loose = file("0.jpg");

        ImageCache cache(temp.path() / "cache", {}, 1);
        Metadata known = Metadata::createEmpty();
        known.fileSize = 1;
        cache.setMetadata(library.getNodeID(cached.runtimeID()).id, known, {});
        std::vector<Node<FileNodeData>> expected{earlierA, earlier, later, laterB};
        EXPECT_EQ(filesWithoutMetadata(library, cache), expected);

        auto id = [&](Node<FileNodeData> f) { return library.getNodeID(f.runtimeID()).id; };
        EXPECT_TRUE(cacheOrderSimplePred(library, id(earlier), id(later)));
        EXPECT_FALSE(cacheOrderSimplePred(library, id(later), id(earlier)));
        EXPECT_TRUE(cacheOrderSimplePred(library, id(earlierA), id(earlier)));
        // No node has this id. A known file sorts before it, and the reverse comparison must be
        // false, or the predicate would be no valid strict order for sorting.
        const ULID nothing = ULID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6XZ");
        EXPECT_TRUE(cacheOrderSimplePred(library, id(later), nothing));
        EXPECT_FALSE(cacheOrderSimplePred(library, nothing, id(later)));
        // Which of the two comes first is left open. What counts is that a file outside the events
        // is not treated as equal to one inside.
        EXPECT_TRUE(cacheOrderSimplePred(library, id(later), id(loose)) ||
                    cacheOrderSimplePred(library, id(loose), id(later)));
        cache.shutdown();
    });
}

TEST(PayloadUpkeepTest, WeakChecksumsAndImageIDsComeFromTheCache)
{
    test::TempDir temp;
    test::runInLoop([&] {
        Library library;
        RootNodeData root;
        root.loadURL = urlNode(temp.path() / "lib");
        library.initializeRootNode(std::move(root));
        EventNodeData trip;
        trip.localPath = NodePath(Text("Trip"));
        std::vector<Node<FileNodeData>> files;
        for (const char* name : {"a.jpg", "b.jpg"}) {
            FileNodeData data;
            data.path = NodePath(Text(name));
            files.push_back(library.create(std::move(data)));
            trip.files.add(files.back());
        }
        library.rootNode().events().add(library.create(std::move(trip)));

        ImageCache cache(temp.path() / "cache", {}, 1);
        for (std::size_t i = 0; i < files.size(); ++i) {
            ExtendedMetadataFields fields;
            // The values differ by file, so a mix-up would show: the first file gets sixteen bytes
            // of 0x10 and the image id 0xabc0, the second sixteen bytes of 0x11 and 0xabc1.
            fields.weakChecksum.fill(static_cast<std::uint8_t>(0x10 + i));
            fields.weakImageID = 0xabc0u + static_cast<std::uint32_t>(i);
            fields.make = "Maker";
            Metadata metadata = Metadata::createEmpty();
            metadata.fileSize = 100 + i;
            cache.setMetadata(library.getNodeID(files[i].runtimeID()).id, metadata, fields);
        }
        loadWeakChecksums(library, cache);
        for (std::size_t i = 0; i < files.size(); ++i) {
            MetadataBytes16 expected;
            expected.fill(static_cast<std::uint8_t>(0x10 + i));
            EXPECT_EQ(files[i].weakChecksum(), expected);
            EXPECT_EQ(files[i].weakImageID(), 0xabc0u + i);
        }
        cache.shutdown();
    });
}

TEST(PayloadUpkeepTest, AbsoluteShoeBoxPathsBelowTheLibraryBecomeRelative)
{
    Library library;
    RootNodeData root;
    root.loadURL = urlNode(std::filesystem::path("/photos/lib"));
    library.initializeRootNode(std::move(root));
    auto folderAt = [&](const char* path) {
        ShoeBoxFolderNodeData data;
        data.localPath = NodePath(Text(path));
        return library.create(std::move(data));
    };
    // The stored path is percent-encoded and must stay so once the library's folder is cut off,
    // which leaves "2020/Individual%20Photos". The URL checked below is built from a path with a
    // plain space, so both spellings must name the same folder.
    auto inside = folderAt("/photos/lib/2020/Individual%20Photos");
    auto outside = folderAt("/elsewhere/2021");
    // Taken before the pass runs, so that the later comparison shows the folder outside the
    // library kept its place.
    const URLNode outsideURL = outside.tryGetURL();
    auto relative = folderAt("2022/Individual%20Photos");
    ShoeBoxNodeData box;
    for (auto folder : {inside, outside, relative})
        box.folders.add(folder);
    library.rootNode().shoeBox(library.create(std::move(box)));

    fixAbsoluteShoeBoxPaths(library);
    EXPECT_EQ(inside.localPath(), "2020/Individual%20Photos");
    EXPECT_EQ(inside.tryGetURL(), urlNode(std::filesystem::path("/photos/lib/2020/Individual Photos")));
    EXPECT_TRUE(outside.localPath().absolute());
    EXPECT_EQ(outside.tryGetURL(), outsideURL);
    EXPECT_EQ(relative.localPath(), "2022/Individual%20Photos");
}

} // namespace
} // namespace quillo::registry
