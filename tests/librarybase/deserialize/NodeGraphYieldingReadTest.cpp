// A graph read into a library no other task reaches may give other tasks a
// turn during both passes: the store it builds and the refusals of bad
// records are those of a read without turns.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "tests/librarybase/deserialize/GraphReadSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"
#include "tests/support/SteppingYieldClock.h"

namespace quillo {
namespace {

using test::idN;
using test::messageOf;
using test::nodes;
using test::storeText;
using Records = std::vector<SerializedNode>;

// Read options that give other tasks turns through a stepping clock, or none.
struct ReadTurns {
    explicit ReadTurns(bool yielding)
    {
        if (yielding)
            options.yielder = &yielder;
    }
    ReadTurns(const ReadTurns&) = delete;
    ReadTurns& operator=(const ReadTurns&) = delete;

    test::SteppingYieldClock clock;
    AutoYielder yielder{clock};
    NodeGraphReadOptions options;
};

class NodeGraphYieldingReadTest : public test::SampleLibrary {
protected:
    // The read into a new library with a yielder beside a task that looks at
    // that library at each turn; the message of its failure, empty on success.
    std::string readYielding(const Records& records, NodeGraphScope scope, std::string& store, int& yields)
    {
        int lockedTurns = 0;
        return readYielding(records, scope, store, yields, lockedTurns);
    }

    // lockedTurns: the watcher's turns while the URL map was locked (the second pass).
    std::string readYielding(const Records& records, NodeGraphScope scope, std::string& store, int& yields,
                             int& lockedTurns)
    {
        std::string message;
        test::runInLoop([&] {
            Library target;
            test::SteppingYieldClock clock;
            clock.realYields = true;
            AutoYielder yielder(clock);
            NodeGraphReadOptions options;
            options.yielder = &yielder;
            bool reading = true;
            lockedTurns = 0;
            Task watcher = runTask([&] {
                while (reading) {
                    lockedTurns += target.urlUpdatesLocked() ? 1 : 0;
                    yield();
                }
            });
            message = messageOf([&] {
                const auto root = readNodeGraph<RootNodeData>(records, target, scope, options);
                if (root)
                    target.initializeRootNode(root);
            });
            reading = false;
            watcher.join();
            EXPECT_FALSE(target.urlUpdatesLocked());
            EXPECT_EQ(target.privateYielder(), nullptr);
            store = storeText(target);
            yields = clock.yields;
        });
        return message;
    }

    std::string readAtOnce(const Records& records, NodeGraphScope scope, std::string& store)
    {
        std::string message;
        test::runInLoop([&] {
            Library target;
            message = messageOf([&] {
                const auto root = readNodeGraph<RootNodeData>(records, target, scope);
                if (root)
                    target.initializeRootNode(root);
            });
            store = storeText(target);
        });
        return message;
    }
};

TEST_F(NodeGraphYieldingReadTest, BuildsTheSameStoreAsAReadWithoutTurns)
{
    buildSample();
    for (NodeGraphScope scope : {NodeGraphScope::shared, NodeGraphScope::local}) {
        const Records records = scope == NodeGraphScope::shared ? sharedRecords() : localRecords();
        std::string expected;
        std::string built;
        int yields = 0;
        int lockedTurns = 0;
        ASSERT_EQ(readAtOnce(records, scope, expected), "(no failure)");
        ASSERT_EQ(readYielding(records, scope, built, yields, lockedTurns), "(no failure)");
        EXPECT_EQ(built, expected) << static_cast<int>(scope);
        // A turn after every record in each pass.
        EXPECT_GE(yields, 2 * static_cast<int>(records.size()) - 1) << static_cast<int>(scope);
        EXPECT_GE(lockedTurns, static_cast<int>(records.size()) - 1) << static_cast<int>(scope);
    }
}

// The node slots and the id-map entries of a graph read into an
// empty library are taken once, before the second pass: growing step by step
// moves every slot or entry each time, while the read keeps other tasks waiting.
TEST_F(NodeGraphYieldingReadTest, TakesTheSlotsAndMapEntriesOfNewNodesInOneBlock)
{
    buildSample();
    const Records records = sharedRecords();
    test::runInLoop([&] {
        for (const bool yielding : {false, true}) {
            Library target;
            ReadTurns turns(yielding);
            NodeGraphReadOptions& options = turns.options;
            std::vector<std::size_t> idMapSizes;
            std::vector<std::uint64_t> fileCapacities;
            std::vector<std::uint64_t> eventCapacities;
            options.onNode = [&](RuntimeNodeID) {
                idMapSizes.push_back(target.idMap().bucket_count());
                fileCapacities.push_back(target.nodeCapacity<FileNodeData>());
                eventCapacities.push_back(target.nodeCapacity<EventNodeData>());
            };
            target.initializeRootNode(readNodeGraph<RootNodeData>(records, target, NodeGraphScope::shared, options));
            ASSERT_EQ(idMapSizes.size(), records.size());
            EXPECT_EQ(idMapSizes.front(), idMapSizes.back()) << yielding;
            ASSERT_EQ(target.nodeCount<FileNodeData>(), 10u);
            EXPECT_EQ(fileCapacities.front(), fileCapacities.back()) << yielding;
            EXPECT_GE(fileCapacities.front(), 10u) << yielding;
            EXPECT_EQ(eventCapacities.front(), eventCapacities.back()) << yielding;
            EXPECT_GE(eventCapacities.front(), target.nodeCount<EventNodeData>()) << yielding;
        }
    });
}

// A store a load filled leaves room for what a later read adds: bringing
// a catalog up to HEAD adds a few files to a large store, and moving every
// slot for them holds the loop.
TEST_F(NodeGraphYieldingReadTest, AReadAddingAFewNodesToAStoreAReadFilledMovesNoSlot)
{
    buildSample();
    const Records loaded = sharedRecords();
    FileNodeData added;
    added.path = NodePath("img20.jpg");
    library.getNode<EventNodeData>(idN(30)).files().add(make(20, std::move(added)));
    const Records brought = sharedRecords();
    test::runInLoop([&] {
        Library target;
        {
            ReadTurns turns(true);
            target.initializeRootNode(readNodeGraph<RootNodeData>(loaded, target, NodeGraphScope::shared, turns.options));
        }
        const FileNodeData* slot = &target.getData<FileNodeData>(target.getRuntimeNodeID(idN(10)));
        readNodeGraph<RootNodeData>(brought, target, NodeGraphScope::shared);
        EXPECT_EQ(target.nodeCount<FileNodeData>(), 11u);
        EXPECT_EQ(&target.getData<FileNodeData>(target.getRuntimeNodeID(idN(10))), slot);
    });
}

// A load takes its URLs once the root has its load URL: with two files of
// one name in one event, paths of one and of two segments, the trash and
// shoe-box folders, the store a yielding read built gets the URLs, owners
// and id map of a read without turns.
TEST_F(NodeGraphYieldingReadTest, TheURLsTakenAfterwardsAreThoseOfAReadWithoutTurns)
{
    buildSample();
    Records records = localRecords();
    test::findRecord(records, idN(11))->setField("path", SerializedValue(std::string("img10.jpg")));
    test::findRecord(records, idN(12))->setField("path", SerializedValue(std::string("sub/img12.jpg")));
    const URLNode loadURL = urlNode(std::filesystem::path("/photos/loaded"));
    std::vector<std::string> stores;
    for (const bool yielding : {false, true}) {
        test::runInLoop([&] {
            Library target;
            ReadTurns turns(yielding);
            NodeGraphReadOptions& options = turns.options;
            const auto root = readNodeGraph<RootNodeData>(records, target, NodeGraphScope::local, options);
            ASSERT_TRUE(root);
            target.initializeRootNode(root);
            root.loadURL(loadURL);
            const URLNode trip = loadURL / "2020" / "Trip";
            const auto urlOf = [&](int n) { return target.getNodeURL<FileNodeData>(target.getRuntimeNodeID(idN(n))); };
            // One of the two files of one name holds the URL, the other none.
            const RuntimeNodeID holder = target.getNodeByURL(trip / "img10.jpg");
            EXPECT_TRUE(holder == target.getRuntimeNodeID(idN(10)) || holder == target.getRuntimeNodeID(idN(11)));
            EXPECT_NE(urlOf(10), urlOf(11)) << yielding;
            EXPECT_FALSE(urlOf(10) && urlOf(11)) << yielding;
            EXPECT_EQ(urlOf(12), trip / "sub" / "img12.jpg") << yielding;
            EXPECT_EQ(urlOf(13), trip / "img13.jpg") << yielding;
            EXPECT_EQ(urlOf(15), loadURL / "box" / "2020" / "img15.jpg") << yielding;
            EXPECT_EQ(target.idMap().size(), records.size()) << yielding;
            for (const SerializedNode& record : records)
                EXPECT_TRUE(target.getRuntimeNodeID(record.id)) << record.id.toString() << " " << yielding;
            stores.push_back(storeText(target));
        });
    }
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0], stores[1]);
}

TEST_F(NodeGraphYieldingReadTest, ABadRecordRefusesTheGraphWithTheSameMessageAndChangesNothing)
{
    struct Case {
        const char* what;
        std::function<void(Records&)> change;
    };
    const std::vector<Case> cases = {
        {"type word", [](Records& r) { test::findRecord(r, idN(1))->type = Text("Root"); }},
        {"undefined reference", [](Records& r) { test::findRecord(r, idN(30))->setField("files", nodes({10, 99})); }},
        {"one child in two owning fields",
         [](Records& r) { test::findRecord(r, idN(1))->setField("groupItems", nodes({60, 64, 65, 68})); }},
        {"keyword cycle",
         [](Records& r) {
             test::findRecord(r, idN(52))->setField("children", nodes({50}));
             test::findRecord(r, idN(1))->setField("keywords", nodes({}));
         }},
        {"bad record after a cycle",
         [](Records& r) {
             test::findRecord(r, idN(52))->setField("children", nodes({50}));
             test::findRecord(r, idN(1))->setField("keywords", nodes({}));
             test::findRecord(r, idN(1))->type = Text("Root");
         }},
    };
    buildSample();
    const Records original = localRecords();
    std::string empty;
    readAtOnce({}, NodeGraphScope::local, empty);
    for (const Case& c : cases) {
        Records records = original;
        c.change(records);
        std::string expectedStore;
        std::string store;
        int yields = 0;
        const std::string expected = readAtOnce(records, NodeGraphScope::local, expectedStore);
        ASSERT_NE(expected, "(no failure)") << c.what;
        EXPECT_EQ(readYielding(records, NodeGraphScope::local, store, yields), expected) << c.what;
        EXPECT_EQ(store, empty) << c.what;
    }
}

} // namespace
} // namespace quillo
