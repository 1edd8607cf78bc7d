// Reading whole node graphs back: round trips in both scopes, reloads that
// change nothing, and the change records of a reload that changes a little.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "tests/librarybase/deserialize/GraphReadSupport.h"
#include "tests/librarybase/support/ChangeLog.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::idN;
using test::storeFingerprint;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests serialize the sample library into records, sometimes edit one, and read them into an
// empty library or back over the library they came from. recordsOf gives the records for a scope
// chosen at run time. A reload over the same library has to find the existing nodes by their
// NodeIDs, so the results are compared with the library's own nodes, its store fingerprint and the
// change lines a log collects.
class NodeGraphReadTest : public test::SampleLibrary {
protected:
    static std::vector<SerializedNode> recordsOf(Library& from, NodeGraphScope scope)
    {
        if (scope == NodeGraphScope::shared) {
            std::vector<SerializedNode> records;
            serializeNodeGraph(records, from.rootNode());
            return records;
        }
        // The local serializer takes its scope as a template argument, so a scope held in a
        // variable needs this branch.
        return test::serialize<NodeGraphScope::local>(from.rootNode());
    }
};

TEST_F(NodeGraphReadTest, AGraphReadIntoAnEmptyLibraryWritesTheSameRecords)
{
    buildSample();
    for (NodeGraphScope scope : {NodeGraphScope::shared, NodeGraphScope::local}) {
        const auto records = recordsOf(library, scope);
        Library copy;
        const auto root = readNodeGraph<RootNodeData>(records, copy, scope);
        ASSERT_TRUE(root);
        // The read returns the root without installing it. recordsOf and the invariant check below
        // look at the library through its root, so this has to come first.
        copy.initializeRootNode(root);
        EXPECT_EQ(recordsOf(copy, scope), records) << static_cast<int>(scope);
        EXPECT_THAT(checkStoreInvariants(copy), IsEmpty());
    }
}

TEST_F(NodeGraphReadTest, ReloadingAnUnchangedGraphChangesNothing)
{
    buildSample();
    for (NodeGraphScope scope : {NodeGraphScope::shared, NodeGraphScope::local}) {
        const auto records = recordsOf(library, scope);
        const std::size_t before = storeFingerprint(library);
        // The log lives inside the loop, so each scope starts with no lines. It catches what the
        // fingerprint can't: a value changed and then put back during the read.
        test::ChangeLog log(library);
        log.all<ShoeBoxNodeData, ShoeBoxFolderNodeData, FileNodeData, EventNodeData, InstanceNodeData,
                DeviceNodeData, TrashCanNodeData, AutoImportNodeData, ImportNodeData, KeywordNodeData,
                GroupNodeData, CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData,
                ExportedFileNodeData, SearchResultNodeData>();
        EXPECT_EQ(readNodeGraph<RootNodeData>(records, library, scope), library.rootNode());
        EXPECT_THAT(log.lines, IsEmpty());
        EXPECT_EQ(storeFingerprint(library), before);
    }
    expectConsistent();
}

TEST_F(NodeGraphReadTest, OneEditedCaptionGivesOneChangeWithItsFieldIndex)
{
    buildSample();
    auto records = recordsOf(library, NodeGraphScope::local);
    test::findRecord(records, idN(12))->setField("caption", SerializedValue("edited"));
    test::ChangeLog log(library);
    log.all<FileNodeData, EventNodeData>();
    std::optional<Text> previous;
    ConnectionContainer connections;
    // The callback writes to previous by reference, so previous is declared before connections and
    // outlives it. If the signal never fires, previous stays empty and the last check fails.
    connections += library.changeSignal<FileNodeData>().connect([&](const NodeChange<Node<FileNodeData>>& change) {
        previous = change.previousValue<FileNodeData::Field::caption>();
    });
    readNodeGraph<RootNodeData>(records, library, NodeGraphScope::local);
    const auto file = library.getNode<FileNodeData>(idN(12));
    // Field index 4 is the caption. One edit gives two lines in this order, the typed change and
    // then the generic one; events are logged too, so a stray change to one would add a line.
    EXPECT_THAT(log.lines, ElementsAre(test::changeLine(file, 4), test::genericLine(file.runtimeID(), 4)));
    EXPECT_EQ(file.caption(), "edited");
    EXPECT_EQ(previous, Text("File 12"));
}

TEST_F(NodeGraphReadTest, OneRecordIsAGraphOfOneOfItsOwnType)
{
    buildSample();
    auto records = recordsOf(library, NodeGraphScope::shared);
    // This points into records, which must not grow or shrink while trip is in use.
    SerializedNode* trip = test::findRecord(records, idN(30));
    trip->setField("caption", SerializedValue("Road trip"));
    const auto event = deserializeNode<EventNodeData>(*trip, library, NodeGraphScope::shared);
    EXPECT_EQ(event, library.getNode<EventNodeData>(idN(30)));
    EXPECT_EQ(event.caption(), "Road trip");
    // The event record is now asked for as a file: the message names the wanted type first and the
    // type in the record second.
    EXPECT_EQ(test::messageOf([&] { deserializeNode<FileNodeData>(*trip, library, NodeGraphScope::shared); }),
              "Expected a file record: event");
}

} // namespace
} // namespace quillo
