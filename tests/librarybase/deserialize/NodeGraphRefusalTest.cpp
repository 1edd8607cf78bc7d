// Bad records refuse the whole graph with a plain message and leave the
// store exactly as it was.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/deserialize/NodeGraphDeserializer.h"
#include "tests/librarybase/deserialize/GraphReadSupport.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::idN;
using test::nodes;
using test::messageOf;
using test::storeFingerprint;
using ::testing::IsEmpty;
using Records = std::vector<SerializedNode>;

// A table pairs one edit of the sample's records with the exact message the read must fail with,
// and a single loop runs the rows against one library whose store must stay the same throughout.
// The helpers below build the edits as closures that are applied later, to a copy of the records;
// id gives the NodeID text that messages quote. The remaining tests cover a graph without a root
// record, an upgrade callback that throws, and URLs in a graph that is refused for another reason.
std::string id(int n) { return idN(n).toString(); }

// Changes the record of node n.
std::function<void(Records&)> edit(int n, std::function<void(SerializedNode&)> change)
{
    // Both captures are by value because the closure runs long after edit has returned. The record
    // is looked up only then, in the copy passed in, so n must name a record of the case's scope.
    return [n, change](Records& records) { change(*test::findRecord(records, idN(n))); };
}
std::function<void(Records&)> setField(int n, std::string name, SerializedValue value)
{
    return edit(n, [name, value](SerializedNode& record) { record.setField(name, value); });
}

// Rows fill these fields by position, so their order matters. The scope selects the records to
// edit as well as how they are read, and the message is compared whole, not searched for a part.
struct Case {
    const char* what;
    NodeGraphScope scope;
    std::function<void(Records&)> change;
    std::string message;
};

class NodeGraphRefusalTest : public test::SampleLibrary {};

TEST_F(NodeGraphRefusalTest, ABadRecordRefusesTheGraphAndLeavesTheStoreAsItWas)
{
    constexpr auto shared = NodeGraphScope::shared;
    constexpr auto local = NodeGraphScope::local;
    // Each row should break one rule only, or another refusal may come first and change the
    // message. Enum words are matched by case and to their end: PreferRAW is no member, while
    // preferRAWs fails on its last letter. Messages quote a path segment as the record spells it,
    // so %2E%2e is reported in that form and not as two dots.
    const std::vector<Case> cases = {
        {"type word", shared, edit(1, [](SerializedNode& r) { r.type = Text("Root"); }), "Unknown node type: Root"},
        {"version 0", shared, edit(12, [](SerializedNode& r) { r.version_ = 0; }), "Zero is not a valid version."},
        {"newer version", shared, edit(1, [](SerializedNode& r) { r.version_ = 7; }), "Unsupported input version."},
        {"negative version", local, edit(30, [](SerializedNode& r) { r.version_ = -1; }),
         "Unsupported input version."},
        {"missing required", shared, edit(1, [](SerializedNode& r) { test::removeField(r, "name"); }),
         "Missing field root.name"},
        {"missing local field", local, edit(1, [](SerializedNode& r) { test::removeField(r, "instance"); }),
         "Missing field root.instance"},
        {"undefined reference", shared, setField(30, "files", nodes({10, 99})),
         "Referencing undefined node " + id(99)},
        {"reference of another type", shared, setField(1, "groupItems", nodes({60, 30})),
         "Unsupported type in collection"},
        {"byte count", shared, setField(12, "checksum", SerializedValue(std::vector<std::uint8_t>(20))),
         "Array length is 20, expected 28."},
        {"enum member", shared, setField(1, "journalPrefillMode", SerializedValue("PreferRAW")),
         "WorkspacePrefillMode does not have a member named 'PreferRAW'"},
        {"text after enum member", shared, setField(1, "journalPrefillMode", SerializedValue("preferRAWs")),
         "Unexpected 's' when converting from type string to type WorkspacePrefillMode"},
        {"flag name", shared, setField(50, "flags", SerializedValue(std::vector<Text>{Text("bold")})),
         "KeywordFlag does not have a member named 'bold'"},
        {"kind of value", shared, setField(30, "files", SerializedValue("10")),
         "Expected a SerializedValue of kind nodeList, found text."},
        {"float text", shared, setField(30, "headerImageScale", SerializedValue("half")),
         "Cannot read 'half' as a number when converting from type string to type double"},
        {"empty JSON", shared, setField(61, "userProperties", SerializedValue("")), "JSON string is empty."},
        {"blank JSON", shared, setField(61, "userProperties", SerializedValue(" \n")),
         "JSON string contains only whitespaces."},
        {"drive letter URL", shared, setField(42, "url", SerializedValue("c:/card")),
         "Passing Windows path as URL? c"},
        {"absolute path from a revision", shared, setField(12, "path", SerializedValue("/etc/passwd")),
         "Absolute node path from another device: /etc/passwd"},
        {"path leaving its folder", shared, setField(12, "path", SerializedValue("a/../../b")),
         "Invalid path segment '..' in node path a/../../b"},
        {"encoded dot segment", local, setField(3, "path", SerializedValue("a/%2E%2e/b")),
         "Invalid path segment '%2E%2e' in node path a/%2E%2e/b"},
        {"encoded separator", shared, setField(66, "targetPath", SerializedValue("out%2F..%2Fx")),
         "Invalid path segment 'out%2F..%2Fx' in node path from another device: out%2F..%2Fx"},
        {"encoded NUL", shared, setField(3, "path", SerializedValue("a%00b")),
         "Invalid path segment 'a%00b' in node path from another device: a%00b"},
        {"empty segment", shared, setField(12, "path", SerializedValue("a//b")),
         "Invalid path segment '' in node path from another device: a//b"},
        {"URL as path", shared, setField(12, "path", SerializedValue("smb:x/y")),
         "URL in node path from another device: smb:x/y"},
        {"path character", local, setField(30, "localPath", SerializedValue("2020/a b")),
         "Invalid character in internet path."},
        {"short escape", shared, setField(12, "path", SerializedValue("a%4")),
         "Unterminated percent encoding sequence in internet path."},
        {"bad escape", shared, setField(12, "path", SerializedValue("a%zz")),
         "Invalid percent encoding sequence in internet path."},
        {"NodeID of another kind", shared, edit(12, [](SerializedNode& r) { r.id = idN(30); }),
         "The NodeID " + id(30) + " names a node of type event, not file."},
        {"another instance's trash can", shared,
         [](Records& records) {
             // A copy, not a reference, because the insert below can move the records. It still
             // names trash can 41, which gives that node a second instance as owner.
             SerializedNode other = *test::findRecord(records, idN(40));
             other.id = idN(45);
             // Without this the copy would also claim the auto imports of instance 40, and the
             // refusal could name one of those instead of the trash can.
             other.setField("autoImports", nodes({}));
             // The root's record is the last one, so inserting before end() - 1 keeps it last.
             records.insert(records.end() - 1, other);
         },
         "The trashCan node " + id(41) + " belongs to the instance node " + id(40) + "."},
        {"liked items given to a group", shared, setField(60, "items", nodes({61, 63, 67})),
         "The collection node " + id(67) + " belongs to the root node " + id(1) + "."},
        {"one child in two owning fields", shared, setField(1, "groupItems", nodes({60, 64, 65, 68})),
         "The collection node " + id(68) + " is held by two owning fields of one record."},
        {"keyword cycle", shared,
         [](Records& records) {
             // Keyword 52 lies below 50, so making 50 its child closes a ring.
             test::findRecord(records, idN(52))->setField("children", nodes({50}));
             // The root lets go of its keywords so that 50 isn't held by both the root and 52; the
             // ring is then the only thing to refuse.
             test::findRecord(records, idN(1))->setField("keywords", nodes({}));
         },
         "The keyword node " + id(50) + " would own itself through its owners."},
        {"reference to a later record", shared,
         [](Records& records) {
             // Files 19 and 31 serve as templates: file 98 and event 97 are new NodeIDs, so the
             // library can't supply either of them when a reference is resolved.
             SerializedNode file = *test::findRecord(records, idN(19));
             file.id = idN(98);
             SerializedNode event = *test::findRecord(records, idN(31));
             event.id = idN(97);
             event.setField("files", nodes({98}));
             // Event 97 goes to the front and file 98 near the end, so 98 is still unknown when 97
             // refers to it. Records have to follow the new nodes they refer to.
             records.insert(records.begin(), event);
             records.insert(records.end() - 1, file);
         },
         "Referencing undefined node " + id(98)},
    };
    buildSample();
    // The local variable hides the member function of the same name even in its own initializer,
    // hence this->.
    const Records sharedRecords = this->sharedRecords();
    const Records localRecords = this->localRecords();
    // Taken once for all rows, so a trace left by one refusal fails that row and those after it.
    const std::size_t before = storeFingerprint(library);
    for (const Case& c : cases) {
        // A fresh copy for each row keeps edits from adding up.
        Records records = c.scope == shared ? sharedRecords : localRecords;
        c.change(records);
        EXPECT_EQ(messageOf([&] { readNodeGraph<RootNodeData>(records, library, c.scope); }), c.message) << c.what;
        EXPECT_EQ(storeFingerprint(library), before) << c.what;
        // The read locks URL updates while it works, and a refusal has to release that lock as
        // well.
        EXPECT_FALSE(library.urlUpdatesLocked());
    }
    expectConsistent();
}

TEST_F(NodeGraphRefusalTest, ARevisionNeedsARootRecord)
{
    buildSample();
    EXPECT_EQ(messageOf([&] { deserializeNodeGraph({}, library); }), "Root node not found.");
    Records records = sharedRecords();
    // Removes the root's record, which is the last; all the other records are still there, yet the
    // graph is refused like an empty one.
    records.pop_back();
    EXPECT_EQ(messageOf([&] { deserializeNodeGraph(records, library); }), "Root node not found.");
    // The whole set reads again and yields the root the library already has, not a second one.
    EXPECT_EQ(deserializeNodeGraph(sharedRecords(), library), library.rootNode());
}

TEST_F(NodeGraphRefusalTest, ARefusedUpgradeNoticeChangesNothing)
{
    buildSample();
    Records records = sharedRecords();
    test::findRecord(records, idN(30))->version_ = 1;
    test::findRecord(records, idN(12))->version_ = 2;
    test::findRecord(records, idN(61))->version_ = 1;
    int notices = 0;
    NodeGraphReadOptions options;
    options.onUpgrade = [&] { ++notices; };
    deserializeNodeGraph(records, library, options);
    // One notice for each record of an older version, here 30, 12 and 61, not one for the whole
    // read.
    EXPECT_EQ(notices, 3);

    // The records still carry their old versions, so the callback runs again. The new caption
    // gives the read something to change; without it, an equal fingerprint would prove nothing.
    test::findRecord(records, idN(30))->setField("caption", SerializedValue("changed"));
    const std::size_t before = storeFingerprint(library);
    // An exception from the callback refuses the graph, and its text reaches the caller unchanged.
    options.onUpgrade = [] { throw std::runtime_error("The catalog may not be upgraded."); };
    EXPECT_EQ(messageOf([&] { deserializeNodeGraph(records, library, options); }),
              "The catalog may not be upgraded.");
    EXPECT_EQ(storeFingerprint(library), before);
}

TEST_F(NodeGraphRefusalTest, URLsOfARefusedGraphAreNeverInterned)
{
    buildSample();
    Records records = sharedRecords();
    // The URL must occur nowhere else in the tests of this process, or its nodes could exist
    // already and the count would not show whether the read added them.
    test::findRecord(records, idN(42))->setField("url", SerializedValue("smb://nas/never/seen/before"));
    // The URL is valid; the one-byte checksum in a different record is what refuses the graph.
    test::findRecord(records, idN(12))->setField("checksum", SerializedValue(std::vector<std::uint8_t>(1)));
    const std::size_t before = urlNodeCount();
    EXPECT_EQ(messageOf([&] { deserializeNodeGraph(records, library); }), "Array length is 1, expected 28.");
    EXPECT_EQ(urlNodeCount(), before);

    // With 28 bytes the same records are accepted and the count rises, which shows that the equal
    // count above was not just a URL that adds nothing.
    test::findRecord(records, idN(12))->setField("checksum", SerializedValue(std::vector<std::uint8_t>(28)));
    deserializeNodeGraph(records, library);
    EXPECT_GT(urlNodeCount(), before);
    EXPECT_EQ(library.getNode<AutoImportNodeData>(idN(42)).url(), parseURLNode("smb://nas/never/seen/before"));
}

} // namespace
} // namespace quillo
