// A catalog and a HEAD that each added a shoe-box folder for one disk folder
// since the catalog's base: loading the catalog brings it to the same records
// whichever of the two folders HEAD holds.
#include <map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "librarystorage/registry/CatalogHeadAgreement.h"
#include "librarystorage/revisions/LibrarySnapshot.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"

namespace quillo::sync::catalog_into_head {
namespace {

using ::testing::ElementsAre;

// What differs between the two sides: the IDs of the folder and its file, and the first byte of
// the file's checksum.
struct ShoeBoxPhoto {
    NodeID folder;
    NodeID file;
    std::uint8_t checksum;
};

// Both sides get the same folder path and the same file name, which makes the folders twins. The
// nodes are built from the inside out, because the folder's list needs the created file and the
// shoe-box needs the created folder.
void addShoeBoxPhoto(Library& library, const ShoeBoxPhoto& photo)
{
    FileNodeData file;
    file.path = NodePath(Text("N1.jpg"));
    file.checksum[0] = photo.checksum;
    ShoeBoxFolderNodeData folder;
    folder.localPath = NodePath(Text("2025/Individual%20Photos"));
    folder.path = NodePath(Text("2025/Individual%20Photos"));
    folder.files.add(library.create(std::move(file), photo.file));
    library.rootNode().shoeBox().folders().add(library.create(std::move(folder), photo.folder));
}

// An instance of the library whose records these are, read from them.
std::unique_ptr<Library> libraryOf(const std::vector<SerializedNode>& records, const NodeID& libraryID,
                                   const NodeID& instance)
{
    auto library = world::emptyInstanceOf(libraryID, instance);
    deserializeNodeGraph(records, *library);
    return library;
}

// Keyed by node ID, so comparing two results does not depend on the order in which a snapshot
// lists its nodes.
std::map<NodeID, SerializedNode> recordsOf(Library& library)
{
    std::map<NodeID, SerializedNode> records;
    for (SerializedNode& node : snapshotRecords(library.rootNode()))
        records[node.id] = std::move(node);
    return records;
}

TEST(CatalogIntoHeadTest, ACatalogAndAHeadThatEachAddedATwinShoeBoxFolderLoadAsOneStateEitherWay)
{
    // The IDs are crossed: the folder with the smaller ID (20) holds the file with the larger one
    // (14), and folder 21 holds file 13. The folder that takes the files and the file that keeps
    // its name therefore come from different sides.
    const ShoeBoxPhoto smaller{NodeID::fromString("10000000000000000000000020"),
                               NodeID::fromString("10000000000000000000000014"), 0x14};
    const ShoeBoxPhoto larger{NodeID::fromString("10000000000000000000000021"),
                              NodeID::fromString("10000000000000000000000013"), 0x13};
    test::runInLoopWithDrives([&] {
        test::TempDir temp;
        const auto sample = world::sourceLibrary(temp.path() / "sample", NodeID::generate(), NodeID::generate());
        const NodeID libraryID = sample->getNodeID(sample->rootNode().runtimeID());
        const NodeID instance = sample->getNodeID(sample->rootNode().instance().runtimeID());
        // Taken once, before either addition, so that all four libraries built in the loop start
        // from the same records, library ID and instance ID.
        const std::vector<SerializedNode> baseRecords = snapshotRecords(sample->rootNode());
        std::vector<std::map<NodeID, SerializedNode>> results;
        for (const auto& [inHead, inCatalog] : {std::pair(smaller, larger), std::pair(larger, smaller)}) {
            // The number of results so far, 0 and then 1, gives each round a place of its own.
            const std::filesystem::path place = temp.path() / std::to_string(results.size());
            std::filesystem::create_directories(place / "device");
            std::filesystem::create_directories(place / "catalog");
            world::LibraryInstance device(place / "device", libraryOf(baseRecords, libraryID, instance));
            // This commit must come before the photo is added: it is the common base that the
            // catalog is said to have left. The commit after the addition moves HEAD past it.
            const RevisionID base = device.commit();
            addShoeBoxPhoto(device.library(), inHead);
            device.commit();
            world::LibraryInstance catalog(place / "catalog", libraryOf(baseRecords, libraryID, instance));
            addShoeBoxPhoto(catalog.library(), inCatalog);
            // The catalog's own addition was never committed; it exists just in the loaded
            // library, which is changed in place and read back below.
            registry::bringCatalogToHead(catalog.library(), *device.revisions,
                                         {registry::CatalogHeadState::divergedFromHead, base});
            results.push_back(recordsOf(catalog.library()));
        }
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0], results[1]) << "the two loads differ";
        // A folder without a record makes at() throw, so the emptied twin has to remain as a node.
        const auto files = [&](const NodeID& folder) {
            return results[0].at(folder).getField<SerializedValue::NodeList>("files").toVector();
        };
        // Folder 20 takes both files, listed by ascending ID: 13, its twin's file, comes before
        // its own 14.
        EXPECT_THAT(files(smaller.folder), ElementsAre(larger.file, smaller.file));
        EXPECT_THAT(files(larger.folder), ElementsAre());
        EXPECT_EQ(results[0].at(larger.file).getField<Text>("path").view(), "N1.jpg");
        // File 13 has the smaller ID and keeps the name; 14 gets the number, with its space
        // percent-encoded.
        EXPECT_EQ(results[0].at(smaller.file).getField<Text>("path").view(), "N1%20(1).jpg");
    });
}

} // namespace
} // namespace quillo::sync::catalog_into_head
