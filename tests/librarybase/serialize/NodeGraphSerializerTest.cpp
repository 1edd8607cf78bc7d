/*
 * Runs the serializer over small graphs and checks which nodes get a record, in what order, and
 * what the records say about each other. As called here, serializeNodeGraph with a vector writes
 * the whole library in the shared scope, and with a RecordingSink it writes from a given node in
 * the local scope; serializeNodeGraphFrom names the scope itself. The expected orders rest on
 * three rules: a node follows the nodes it refers to, fields are walked in name order, and sets
 * are walked by NodeID. The fixture's helpers therefore let each test choose its IDs. Later tests
 * cover cycles, changes during a run, yielding and depth.
 */
#include "librarybase/serialize/NodeGraphSerializer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "librarybase/serialize/NodeGraphTestSupport.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo::node_graph_serializer_test {
namespace {

using test::fieldNames;
using test::idN;
using test::idOf;
using test::messageOf;
using test::nodeListField;
using test::recordIDs;
using test::serialize;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto shared = NodeGraphScope::shared;
constexpr auto local = NodeGraphScope::local;
// Compared as a whole with the failure's message, so a change to the serializer's wording must be
// made here too.
constexpr const char* cycleMessage = "Cyclic node dependency detected.";

class NodeGraphSerializerTest : public test::LibraryFixture {
protected:
    // The number becomes the file's NodeID, which decides its place among the other members of a
    // set. Numbers must differ within a test, for files and other nodes alike.
    Node<FileNodeData> file(int n) { return makeFile("", idN(n)); }

    // T is deduced when data is passed, or named explicitly to get a node at its defaults, as in
    // node<GroupNodeData>(10).
    template <class T>
    Node<T> node(int n, T data = {})
    {
        return library.create(std::move(data), idN(n));
    }

    // The header image is set as a reference and not added to files, so a test can choose a header
    // inside or outside the event's own files. Without the last argument the event has none.
    Node<EventNodeData> event(int n, std::vector<Node<FileNodeData>> files, Node<FileNodeData> header = {})
    {
        EventNodeData data;
        data.localPath = NodePath(fmt::format("event{}", n));
        for (auto f : files)
            data.files.add(f);
        data.headerImage = header;
        return node(n, std::move(data));
    }

    // Starts at the library's root, so makeRoot must have been called before.
    std::vector<SerializedNode> sharedRun()
    {
        std::vector<SerializedNode> records;
        serializeNodeGraph(records, library.rootNode());
        return records;
    }

    // Shows whether a node that can be reached in several ways was written more than once.
    static int countOf(const std::vector<SerializedNode>& records, const NodeID& id)
    {
        return static_cast<int>(std::count_if(records.begin(), records.end(),
                                              [&](const SerializedNode& r) { return r.id == id; }));
    }
};

TEST_F(NodeGraphSerializerTest, RootAloneGivesOneRecordInBothScopes)
{
    const auto root = makeRoot();
    const auto sharedRecords = sharedRun();
    ASSERT_EQ(sharedRecords.size(), 1u);
    const SerializedNode& record = sharedRecords[0];
    EXPECT_EQ(record.type, "root");
    EXPECT_EQ(record.version_, 6);
    EXPECT_EQ(record.id, idOf(root));
    EXPECT_THAT(fieldNames(record),
                ElementsAre("authorizedDevices", "eventLocationPattern", "events", "favorites", "groupItems",
                            "hiddenItems", "imports", "instances", "journalPrefillMode", "likedItems", "name",
                            "photoStreamAllFilesSortingMode", "pinnedEvents", "shoeBox", "shoeBoxLocationPattern"));
    // Two kinds of emptiness: an unset reference to a single node is null, whereas a set without
    // members, such as events, is an empty list.
    for (const char* name : {"likedItems", "hiddenItems", "shoeBox"})
        EXPECT_TRUE(record.findField(name)->isNull()) << name;
    EXPECT_TRUE(nodeListField(record, "events").empty());

    test::RecordingSink sink;
    serializeNodeGraph(sink, root);
    ASSERT_EQ(sink.records.size(), 1u);
    auto localNames = fieldNames(record);
    // The local scope adds one name. Index 7 is the place of instances, and instance sorts right
    // before it, being its prefix.
    localNames.insert(localNames.begin() + 7, "instance");
    EXPECT_EQ(fieldNames(sink.records[0]), localNames);
    EXPECT_TRUE(sink.records[0].findField("instance")->isNull());
}

TEST_F(NodeGraphSerializerTest, ANodeReachedThroughSeveralFieldsIsWrittenOnceAtItsFirstArrival)
{
    // This name hides the scope constant within the test, which is why the shared scope is reached
    // through sharedRun() here.
    const auto shared = file(5);
    const auto other = file(9);
    const auto ev = event(20, {shared, other});
    TrashCanNodeData trashData;
    trashData.files.add(shared);
    const auto trash = node(30, std::move(trashData));
    InstanceNodeData instanceData;
    instanceData.trashCan = trash;
    const auto instance = node(31, std::move(instanceData));
    CollectionNodeData likedData;
    likedData.items.add(shared);
    // Liked items and keyword have the lowest IDs, 2 and 1, yet are written after the event and
    // the instance: across the root's fields the order comes from the field names, not from the
    // IDs.
    const auto liked = node(2, std::move(likedData));
    KeywordNodeData keywordData;
    keywordData.keyword = Text("sea");
    keywordData.items.add(shared);
    const auto keyword = node(1, std::move(keywordData));

    RootNodeData rootData;
    rootData.events.add(ev);
    rootData.pinnedEvents.add(ev);
    rootData.instances.add(instance);
    rootData.instance = instance;
    rootData.likedItems = liked;
    rootData.keywords.add(keyword);
    const auto root = makeRoot(std::move(rootData));

    const auto records = sharedRun();
    // Traced by field: events brings files 5 and 9 and then event 20; instances brings the trash
    // can, whose file is already written, and then the instance; keywords and likedItems each add
    // one record. pinnedEvents adds none, as its event has been written.
    EXPECT_THAT(recordIDs(records), ElementsAre(idOf(shared), idOf(other), idOf(ev), idOf(trash), idOf(instance),
                                                idOf(keyword), idOf(liked), idOf(root)));
    // A node that is not written again is still named in each list that holds it, so no reference
    // is lost.
    EXPECT_THAT(nodeListField(records[2], "files"), ElementsAre(idOf(shared), idOf(other)));
    EXPECT_THAT(nodeListField(records[3], "files"), ElementsAre(idOf(shared)));
    EXPECT_THAT(nodeListField(records[5], "items"), ElementsAre(idOf(shared)));
    EXPECT_THAT(nodeListField(records.back(), "pinnedEvents"), ElementsAre(idOf(ev)));
    EXPECT_EQ(records.back().getField<NodeID>("likedItems"), idOf(liked));

    // The local run reaches the same nodes; the instance comes through the
    // root's own field this time, still after its trash can.
    const auto localRecords = serialize<local>(root);
    EXPECT_EQ(recordIDs(localRecords), recordIDs(records));
    EXPECT_EQ(localRecords.back().getField<NodeID>("instance"), idOf(instance));
}

TEST_F(NodeGraphSerializerTest, EventCatalogHoldsItsFilesThenAForeignHeaderImageThenTheEvent)
{
    const auto header = file(2);
    const auto a = file(3);
    const auto b = file(1);
    // Another event holds the header file. It must not turn up in the run for event 41, because a
    // run follows references from a node to its members and not back to their holders.
    event(50, {header});
    const auto ownHeader = event(40, {a, b}, a);
    const auto foreignHeader = event(41, {file(7)}, header);

    test::RecordingSink sink;
    serializeNodeGraph(sink, ownHeader);
    // Files come by ID, so b (1) precedes a (3). The header image is a itself and adds no further
    // record.
    EXPECT_THAT(recordIDs(sink.records), ElementsAre(idOf(b), idOf(a), idOf(ownHeader)));
    EXPECT_EQ(sink.records.back().getField<NodeID>("headerImage"), idOf(a));

    test::RecordingSink foreign;
    serializeNodeGraph(foreign, foreignHeader);
    // The header has ID 2 and still follows file 7: the files field is walked before headerImage.
    EXPECT_THAT(recordIDs(foreign.records), ElementsAre(idN(7), idOf(header), idOf(foreignHeader)));
    EXPECT_THAT(nodeListField(foreign.records.back(), "files"), ElementsAre(idN(7)));

    // The same event in the library catalog gives the same record.
    RootNodeData rootData;
    rootData.events.add(foreignHeader);
    makeRoot(std::move(rootData));
    // The run for the single event was in the local scope, so this one must be too. A shared
    // record would lack localFlags and localPath and could not be equal.
    const auto libraryRecords = serialize<local>(library.rootNode());
    const auto found = std::find_if(libraryRecords.begin(), libraryRecords.end(),
                                    [&](const SerializedNode& r) { return r.id == idOf(foreignHeader); });
    ASSERT_NE(found, libraryRecords.end());
    EXPECT_EQ(*found, foreign.records.back());
}

TEST_F(NodeGraphSerializerTest, SetsAreWrittenByNodeIDAndTheImportListInListOrder)
{
    // Created with descending IDs, so their slots ascend the other way.
    const auto e30 = event(30, {});
    const auto e20 = event(20, {});
    const auto e10 = event(10, {});
    // 50, 40, 45 is neither ascending nor descending, so sorting the list either way would show.
    const auto i1 = node<ImportNodeData>(50);
    const auto i2 = node<ImportNodeData>(40);
    const auto i3 = node<ImportNodeData>(45);
    RootNodeData rootData;
    for (auto e : {e30, e20, e10})
        rootData.events.add(e);
    for (auto i : {i1, i2, i3})
        rootData.imports.append(i);
    const auto root = makeRoot(std::move(rootData));

    const auto records = sharedRun();
    // List order governs the records of the imports as well as the list in the root's record.
    EXPECT_THAT(recordIDs(records),
                ElementsAre(idN(10), idN(20), idN(30), idN(50), idN(40), idN(45), idOf(root)));
    EXPECT_THAT(nodeListField(records.back(), "events"), ElementsAre(idN(10), idN(20), idN(30)));
    EXPECT_THAT(nodeListField(records.back(), "imports"), ElementsAre(idN(50), idN(40), idN(45)));
}

TEST_F(NodeGraphSerializerTest, AMultiTypeSetIsOrderedAcrossItsTypes)
{
    // The members are added as 3, 1, 2, and each has a different type. The result 1, 2, 3 can
    // therefore not come from the order of adding.
    const auto search = node<SearchResultNodeData>(3);
    const auto collection = node<CollectionNodeData>(1);
    const auto subgroup = node<GroupNodeData>(2);
    GroupNodeData groupData;
    groupData.items.add(search);
    groupData.items.add(collection);
    groupData.items.add(subgroup);
    const auto group = node(9, std::move(groupData));

    const auto records = serialize<shared>(group);
    EXPECT_THAT(recordIDs(records), ElementsAre(idN(1), idN(2), idN(3), idOf(group)));
    EXPECT_THAT(nodeListField(records.back(), "items"), ElementsAre(idN(1), idN(2), idN(3)));
}

TEST_F(NodeGraphSerializerTest, NestedNodesComeInnermostFirst)
{
    // IDs grow inwards here, so the expected order 3, 2, 1 follows from the nesting and would fail
    // if records were sorted by ID.
    const auto c = node<CollectionNodeData>(3);
    CollectionNodeData bData;
    bData.subCollections.add(c);
    const auto b = node(2, std::move(bData));
    CollectionNodeData aData;
    aData.subCollections.add(b);
    const auto a = node(1, std::move(aData));

    const auto records = serialize<shared>(a);
    EXPECT_THAT(recordIDs(records), ElementsAre(idOf(c), idOf(b), idOf(a)));
    EXPECT_THAT(nodeListField(records[2], "subCollections"), ElementsAre(idOf(b)));
    EXPECT_THAT(nodeListField(records[1], "subCollections"), ElementsAre(idOf(c)));
}

TEST_F(NodeGraphSerializerTest, AnExportedFileIsPrecededByItsTargetFolderAndItsFiles)
{
    const auto inFolder = file(4);
    ShoeBoxFolderNodeData folderData;
    folderData.files.add(inFolder);
    const auto folder = node(3, std::move(folderData));
    ExportedFileNodeData exportedData;
    exportedData.targetContainer = folder;
    const auto exported = node(1, std::move(exportedData));

    // Both scopes must follow targetContainer. The unset source is written as null and brings no
    // node with it.
    for (const auto& records : {serialize<shared>(exported), serialize<local>(exported)}) {
        EXPECT_THAT(recordIDs(records), ElementsAre(idOf(inFolder), idOf(folder), idOf(exported)));
        EXPECT_TRUE(records.back().findField("source")->isNull());
        EXPECT_EQ(records.back().getField<NodeID>("targetContainer"), idOf(folder));
    }
}

// The fields of a node are taken when its writer starts, before the nodes it refers to are
// written, although its record is put after theirs.
TEST_F(NodeGraphSerializerTest, ARecordShowsItsNodeAsItWasWhenItsWriterStarted)
{
    const auto a = file(1);
    const auto b = file(2);
    EventNodeData data;
    data.caption = Text("before");
    data.files.add(a);
    data.files.add(b);
    const auto ev = node(5, std::move(data));
    const auto late = file(3);

    // Changes made while the event's files are being written, as another
    // task could make them during a yield.
    test::RecordingSink sink;
    sink.onPut = [&](const SerializedNode& record) {
        // Reacts to the first file's record only, so the changes are made once, at a point where
        // the event's writer has started and that of b has not.
        if (record.id != idOf(a))
            return;
        ev.caption(Text("after"));
        ev.files().add(late);
        b.caption(Text("changed before its writer started"));
    };
    serializeNodeGraphFrom<shared>(sink, ev.runtimeID());
    // The late file gets no record and is missing from the event's list, so the list and the
    // records written before it still agree. b shows its new caption because its writer started
    // after the change.
    ASSERT_THAT(recordIDs(sink.records), ElementsAre(idOf(a), idOf(b), idOf(ev)));
    EXPECT_EQ(*sink.records[1].findField("caption"), SerializedValue("changed before its writer started"));
    EXPECT_EQ(*sink.records[2].findField("caption"), SerializedValue("before"));
    EXPECT_THAT(nodeListField(sink.records[2], "files"), ElementsAre(idOf(a), idOf(b)));
}

TEST_F(NodeGraphSerializerTest, CyclesEndTheRunAndKeepWhatWasWritten)
{
    const auto before = file(1);
    const auto ev = event(2, {before});
    const auto a = node<GroupNodeData>(10);
    const auto b = node<GroupNodeData>(11);
    RootNodeData rootData;
    // events is walked before favorites and groupItems, so this event and its file are complete
    // before the run meets a group. These are the records that must survive the failure.
    rootData.events.add(ev);
    rootData.groupItems.add(a);
    makeRoot(std::move(rootData));

    struct Case {
        const char* name;
        // Each pair is one edge: the second group becomes an item of the first.
        std::vector<std::pair<Node<GroupNodeData>, Node<GroupNodeData>>> edges;
        bool cyclic;
    };
    const Case cases[] = {
        {"a group in its own items", {{a, a}}, true},
        {"through a nested group", {{a, b}, {b, a}}, true},
        {"a group reached twice without a loop", {{a, b}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two groups serve all cases, so the edges of the case before have to be removed
        // first; otherwise the last case would still contain a loop.
        for (auto g : {a, b})
            library.getData<GroupNodeData>(g.runtimeID()).items.removeAll();
        for (const auto& [from, to] : c.edges)
            library.getData<GroupNodeData>(from.runtimeID()).items.add(to);
        auto& favorites = library.getData<RootNodeData>(library.rootNode().runtimeID()).favorites;
        favorites.removeAll();
        // With both groups in favorites and a also in groupItems, the last case reaches b directly
        // and through a. Reaching a finished node again must not be taken for a cycle.
        favorites.add(a);
        favorites.add(b);

        std::vector<SerializedNode> records;
        // The vector is declared outside the lambda, so it can still be read after the run has
        // failed.
        const std::string message = messageOf([&] { serializeNodeGraph(records, library.rootNode()); });
        if (c.cyclic) {
            EXPECT_EQ(message, cycleMessage);
            // Neither group is written: each waits for a member that can't be finished before it.
            EXPECT_THAT(recordIDs(records), ElementsAre(idOf(before), idOf(ev)));
        } else {
            EXPECT_EQ(message, "(no failure)");
            EXPECT_EQ(countOf(records, idOf(b)), 1);
        }
    }
}

TEST_F(NodeGraphSerializerTest, AKeywordAmongItsOwnDescendantsIsACycle)
{
    const auto item = file(5);
    const auto k1 = node<KeywordNodeData>(1);
    KeywordNodeData k2Data;
    k2Data.children.add(k1);
    k2Data.items.add(item);
    const auto k2 = node(2, std::move(k2Data));
    // The loop has to be closed afterwards by editing k1's stored data, since k2 did not exist
    // when k1 was created.
    library.getData<KeywordNodeData>(k1.runtimeID()).children.add(k2);

    test::RecordingSink sink;
    EXPECT_EQ(messageOf([&] { serializeNodeGraphFrom<shared>(sink, k1.runtimeID()); }), cycleMessage);
    // Not even the file is written. k2 walks children before items and so gets back to k1 before
    // it comes to the file.
    EXPECT_TRUE(sink.records.empty());
}

TEST_F(NodeGraphSerializerTest, FileRelationsFamiliesAndEditedFilesChangeNothing)
{
    const auto a = file(1);
    const auto b = file(2);
    const auto ev = event(3, {a, b});
    RootNodeData rootData;
    rootData.events.add(ev);
    const auto root = makeRoot(std::move(rootData));
    const auto plain = sharedRun();
    const auto plainLocal = serialize<local>(root);
    // The comparisons below mean something only if a run gives the same result twice, so that is
    // checked first.
    EXPECT_EQ(sharedRun(), plain) << "two runs of an unchanged library are equal";

    // Family, relation and edited file are now linked from the root, and the family from both
    // files too. A run must neither follow these links nor show them as fields.
    const auto family = library.create(FileFamilyNodeData{});
    library.getData<FileNodeData>(a.runtimeID()).family = family;
    library.getData<FileNodeData>(b.runtimeID()).family = family;
    FileRelationNodeData relation;
    relation.from = a;
    relation.to = b;
    relation.relation = FileRelation::sidecar;
    const auto relationNode = library.create(std::move(relation));
    EditedFileNodeData edited;
    edited.sidecarFile = b;
    edited.sourceFiles.add(a);
    const auto editedNode = library.create(std::move(edited));
    auto& rootRecord = library.getData<RootNodeData>(root.runtimeID());
    rootRecord.fileFamilies.add(family);
    rootRecord.fileRelations.add(idOf(a), relationNode);
    rootRecord.editedFiles.add(idOf(b), editedNode);

    // Whole records are compared, so an additional field would fail the test just as an additional
    // record would.
    EXPECT_EQ(sharedRun(), plain);
    EXPECT_EQ(serialize<local>(root), plainLocal);
}

TEST_F(NodeGraphSerializerTest, RunsYieldWheneverTheVisitedCountReachesAMultipleOf64)
{
    struct Case {
        int files;
        std::vector<int> yieldsBeforeRecord; // yields seen when each record was put
        int yieldsAfterRun;
    };
    const Case cases[] = {
        {62, std::vector<int>(63, 0), 0},
        // The 63rd file makes 64 visited nodes: a yield after it and after the folder.
        {63, [] {
             // 64 entries stand for 63 files and the folder. Only the folder, put last, sees a
             // yield before it. The folder counts as visited from the start, which is why 62 files
             // make 63 nodes and no yield.
             std::vector<int> seen(64, 0);
             seen.back() = 1;
             return seen;
         }(),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        ShoeBoxFolderNodeData folderData;
        for (int i = 0; i < c.files; ++i)
            folderData.files.add(makeFile());
        const auto folder = library.create(std::move(folderData));
        test::runInLoop([&] {
            int ticks = 0;
            bool done = false;
            // Counts the run's yields: tasks take turns, so the ticker gets one pass of its loop
            // each time the run yields.
            const Task ticker = runTask([&] {
                while (!done) {
                    ++ticks;
                    yield();
                }
            });
            // The ticker may already have had a pass when it was started. Measuring from here
            // keeps that one out of the count.
            const int start = ticks;
            test::RecordingSink sink;
            std::vector<int> seen;
            sink.onPut = [&](const SerializedNode&) { seen.push_back(ticks - start); };
            serializeNodeGraphFrom<shared>(sink, folder.runtimeID());
            // Read before join(), which gives the ticker another turn.
            const int yields = ticks - start;
            // Must precede join(): the ticker's loop ends only when it sees this flag. Joining
            // also keeps the ticker from using ticks and done after they are gone.
            done = true;
            ticker.join();
            EXPECT_EQ(seen, c.yieldsBeforeRecord);
            EXPECT_EQ(yields, c.yieldsAfterRun);
        });
    }
}

TEST_F(NodeGraphSerializerTest, DeepKeywordChainsNeedNoTaskStack)
{
    // Deep enough that a writer using stack frames for each level of nesting would run out of a
    // task's stack.
    constexpr int depth = 100'000;
    const auto innermost = library.create(KeywordNodeData{});
    auto second = innermost;
    auto child = innermost;
    // Starts at 1 because the innermost keyword is the first of the chain. Each pass wraps the
    // chain in a new parent, so in the end child is the outermost keyword and second the one right
    // inside it.
    for (int n = 1; n < depth; ++n) {
        KeywordNodeData data;
        data.children.add(child);
        second = child;
        child = library.create(std::move(data));
    }
    RootNodeData rootData;
    rootData.keywords.add(child);
    makeRoot(std::move(rootData));

    std::vector<SerializedNode> records;
    // Run inside a loop so that the serializer works on a task's stack, which is what the test is
    // about.
    test::runInLoop([&] { serializeNodeGraph(records, library.rootNode()); });
    // One record for each keyword and one for the root. The innermost comes first, the outermost
    // keyword is at depth - 1, and the root takes the last place, at depth.
    ASSERT_EQ(records.size(), std::size_t{depth} + 1);
    EXPECT_EQ(records.front().id, idOf(innermost));
    EXPECT_EQ(records[depth - 1].id, idOf(child));
    EXPECT_THAT(nodeListField(records[depth - 1], "children"), ElementsAre(idOf(second)));
}

} // namespace
} // namespace quillo::node_graph_serializer_test
