// Catalog files read into a library: an empty store, a reload, a changed
// file and a bad one.
#include <algorithm>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "core/runtime/AutoYielder.h"
#include "librarybase/deserialize/CatalogReader.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/serialize/sdlang/CatalogWriter.h"
#include "librarybase/serialize/sdlang/SDLangParser.h"
#include "tests/librarybase/deserialize/GraphReadSupport.h"
#include "tests/librarybase/support/CatalogOfFiles.h"
#include "tests/librarybase/support/ChangeLog.h"
#include "tests/support/CollidingIDs.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::idN;
using test::messageOf;
using test::storeFingerprint;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every test here builds the sample library, turns it into catalog text and reads that text back,
// usually into a second, empty Library, so that both can be compared.
class CatalogReaderTest : public test::SampleLibrary {
protected:
    template <class T>
    static std::string catalogText(Node<T> top)
    {
        StringOutputSink output;
        serializeNodeGraphToSDLang(output, top);
        return output.take();
    }

    // Changes only the first match. A failed ASSERT_NE leaves just this helper, with the text
    // unedited, and the calling test runs on.
    static void replace(std::string& text, std::string_view from, std::string_view to)
    {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
};

TEST_F(CatalogReaderTest, ALibraryFileLoadsIntoAnEmptyStoreAndReloadsWithoutChanges)
{
    test::runInLoop([&] {
        buildSample();
        const std::string text = catalogText(library.rootNode());

        Library loaded;
        const auto root = deserializeNodeGraphFromSDLang<RootNodeData>(text, "library.quillo", loaded);
        ASSERT_TRUE(root);
        EXPECT_EQ(id(root), idN(1));
        // The read only returns the root handle. The library gets it as its root here, before the
        // invariants are checked.
        loaded.initializeRootNode(root);
        EXPECT_THAT(checkStoreInvariants(loaded), IsEmpty());
        EXPECT_EQ(loaded.idMap().size(), library.idMap().size());

        // Connected after the first load, so the log holds only what the later reads do. Reading
        // the same text again must hand back the same root and announce no change at all.
        test::ChangeLog log(loaded);
        log.all<EventNodeData, FileNodeData, CollectionNodeData, KeywordNodeData, InstanceNodeData>();
        EXPECT_EQ(deserializeNodeGraphFromSDLang<RootNodeData>(text, "library.quillo", loaded), root);
        EXPECT_THAT(log.lines, IsEmpty());

        std::string edited = text;
        // buildSample captions file 13 "File 13". Only that caption differs from the loaded text,
        // so a single typed change and its generic twin are expected, both for field 4.
        replace(edited, "\"File 13\"", "\"Sunset\"");
        deserializeNodeGraphFromSDLang<RootNodeData>(edited, "library.quillo", loaded);
        const auto file = loaded.getNode<FileNodeData>(idN(13));
        EXPECT_THAT(log.lines, ElementsAre(test::changeLine(file, 4), test::genericLine(file.runtimeID(), 4)));
        EXPECT_EQ(file.caption(), "Sunset");
        shutdownDriveWatcher(); // the catalog summary's volume URLs start it
    });
}

TEST_F(CatalogReaderTest, AnEventFileGivesItsEventAndAFileWithoutOneTheNullHandle)
{
    test::runInLoop([&] {
        buildSample();
        const auto event = library.getNode<EventNodeData>(idN(31));
        const std::string text = catalogText(event);
        Library loaded;
        EXPECT_EQ(id(deserializeNodeGraphFromSDLang<EventNodeData>(text, "event.quillo", loaded)), idN(31));
        // The text starts at event 31 and holds no shoe box folder. Asking for one is not an
        // error: the read returns a null handle.
        EXPECT_FALSE(deserializeNodeGraphFromSDLang<ShoeBoxFolderNodeData>(text, "event.quillo", loaded));
        shutdownDriveWatcher(); // the catalog summary's volume URLs start it
    });
}

TEST_F(CatalogReaderTest, RecordsParsedOnAThreadOutsideTasksReadAsTheWholeFile)
{
    test::runInLoop([&] {
        buildSample();
        const std::string text = catalogText(library.rootNode());
        std::vector<SerializedNode> records;
        // Parsing needs no running task or loop, so a plain thread can do it. The join comes
        // before records is used, and text outlives the thread, which reads it by reference.
        std::thread([&] { records = parseCatalogRecords(text, "library.quillo"); }).join();

        Library loaded;
        const auto root = readNodeGraph<RootNodeData>(records, loaded, NodeGraphScope::local);
        ASSERT_TRUE(root);
        EXPECT_EQ(id(root), idN(1));
        loaded.initializeRootNode(root);
        EXPECT_EQ(loaded.idMap().size(), library.idMap().size());
        // The brace is never closed, so parsing throws on the calling thread.
        EXPECT_THROW(parseCatalogRecords("event {\n", "lib"), SDLangSyntaxError);
        shutdownDriveWatcher(); // the catalog summary's volume URLs start it
    });
}

TEST_F(CatalogReaderTest, ABadRecordLeavesTheStoreAsItWas)
{
    test::runInLoop([&] {
        buildSample();
        const std::string text = catalogText(library.rootNode());
        // Taken once, before all cases, so it stays valid only as long as each case so far has
        // failed without a trace.
        const std::size_t before = storeFingerprint(library);
        struct Case {
            std::string_view from, to, message;
        };
        // An empty message marks a text that must be read without failure. That case changes the
        // path of file 12 in the library, so it has to stay last: a failing case after it would be
        // compared with an outdated fingerprint. The first case shows that type names are
        // case-sensitive.
        const Case cases[] = {
            {"\nevent ", "\nEvent ", "Unknown node type: Event"},
            {"\"img12.jpg\"", "\"a/../../b\"", "Invalid path segment '..' in node path a/../../b"},
            {"\"img12.jpg\"", "\"/etc/passwd\"", ""},
        };
        for (const Case& c : cases) {
            std::string bad = text;
            replace(bad, c.from, c.to);
            const std::string message = messageOf([&] { deserializeNodeGraphFromSDLang<RootNodeData>(bad, "lib", library); });
            if (c.message.empty())
                EXPECT_EQ(message, "(no failure)") << "a catalog may name absolute paths";
            else
                EXPECT_EQ(message, c.message);
            if (!c.message.empty()) {
                EXPECT_EQ(storeFingerprint(library), before) << c.from;
            }
        }
        expectConsistent();
        shutdownDriveWatcher(); // the catalog summary's volume URLs start it
    });
}

// Uses the hasher held by the map itself, so a seed kept in that hasher counts. A result equal to
// the map's size means that no two keys share a full hash value.
template <class Map>
std::size_t distinctHashes(const Map& map)
{
    std::unordered_set<std::size_t> hashes;
    for (const auto& entry : map)
        hashes.insert(map.hash_function()(entry.first));
    return hashes.size();
}

// Looks at buckets and not hashes, so it also sees keys whose hashes differ but land in the same
// bucket. An empty map gives 0.
template <class Map>
std::size_t longestBucket(const Map& map)
{
    std::size_t longest = 0;
    for (std::size_t bucket = 0; bucket < map.bucket_count(); ++bucket)
        longest = std::max(longest, map.bucket_size(bucket));
    return longest;
}

TEST(CatalogCollisionTest, IdsCraftedToCollideUnderAFixedMixSpreadInTheIdMapAndTheRevisionMaps)
{
    constexpr std::size_t count = 20'000;
    const std::vector<ULID> ordinary = [] {
        std::vector<ULID> ids(count);
        std::generate(ids.begin(), ids.end(), [] { return ULID::generate(); });
        return ids;
    }();
    const std::vector<ULID> crafted = test::idsCollidingUnderFixedMix(count);
    // The ordinary ids are the control: crafted ids have to meet the same limits as generated
    // ones.
    for (const std::vector<ULID>* ids : {&ordinary, &crafted}) {
        const std::string text = test::catalogOfFiles(*ids);
        // Read at once, and with turns as a load reads, whose plan's id map becomes the library's.
        for (const bool yielding : {false, true}) {
            test::runInLoop([&] {
                Library loaded;
                // Declared outside the condition because options keeps a pointer to it, which must
                // stay valid during the read.
                AutoYielder yielder = autoYielder();
                NodeGraphReadOptions options;
                if (yielding)
                    options.yielder = &yielder;
                ASSERT_TRUE(deserializeNodeGraphFromSDLang<RootNodeData>(text, "library.quillo", loaded, options));
                // The 20,000 ids make a map of 20,003 entries, so three entries come on top of the
                // listed files.
                EXPECT_EQ(loaded.idMap().size(), count + 3) << yielding;
                EXPECT_EQ(distinctHashes(loaded.idMap()), loaded.idMap().size()) << yielding;
                shutdownDriveWatcher();
            });
        }
        // This map is judged by its buckets. If all 20,000 ids fell together, the longest bucket
        // would hold 20,000 entries; at most 12 are accepted.
        NodeIDMap<std::size_t> revisionMap;
        for (std::size_t i = 0; i < count; ++i)
            revisionMap.emplace(NodeID((*ids)[i]), i);
        EXPECT_LE(longestBucket(revisionMap), 12u);
    }
}

} // namespace
} // namespace quillo
