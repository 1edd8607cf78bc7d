/*
 * Checks the format of revision files, a four-byte magic followed by one BSON document, from both
 * sides. Round trips write a revision or a diff and read it back, and some tests walk the written
 * document with libbson to pin down its layout. Input the writer would not produce is built by
 * hand: Doc holds the document, and the fileWith and diffWith helpers wrap what a callback writes
 * in an otherwise valid file. The last tests feed deeply nested lists to the reader on a thread
 * with a small stack.
 */
#include "librarystorage/revisions/RevisionFile.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::itemID;

// Fills a document or array under construction (bson_t carries an alignment
// attribute that std::function's argument drops; harmless here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
// _bson_t, not bson_t: a template argument drops the typedef's alignment, with a warning.
using Fill = std::function<void(_bson_t*)>;
#pragma GCC diagnostic pop

// The span borrows the text, so the string must outlive it. A temporary made in a call's argument
// list lives until that whole expression ends, which covers the calls below.
std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// All bytes are equal, which lets appendHash rebuild the value from its first byte.
RevisionID idOf(std::uint8_t fill)
{
    RevisionID id;
    id.bytes.fill(fill);
    return id;
}

// A document built by hand with libbson, behind a magic.
class Doc {
public:
    Doc() { bson_init(&m_doc); }
    // Freeing in the destructor matters because many reads below are meant to throw while a Doc is
    // still in scope.
    ~Doc() { bson_destroy(&m_doc); }
    bson_t* get() { return &m_doc; }
    // Any child document or array must be ended before this is called, because m_doc.len is the
    // length of the finished document only then.
    std::string file(std::string_view magic = "BS02") const
    {
        std::string out(magic);
        out.append(reinterpret_cast<const char*>(bson_get_data(&m_doc)), m_doc.len);
        return out;
    }

private:
    bson_t m_doc;
};

// Repeats the first byte of the id, so it is right just for ids made by idOf. The defaults are the
// size and subtype the reader accepts for a hash; the malformed cases change one at a time.
void appendHash(bson_t* doc, const char* key, const RevisionID& id, std::size_t size = 64, int subtype = 0x81)
{
    std::vector<std::uint8_t> bytes(size, id.bytes[0]);
    bson_append_binary(doc, key, -1, static_cast<bson_subtype_t>(subtype), bytes.data(),
                       static_cast<std::uint32_t>(size));
}

// A size below 16 cuts the id short and a larger one pads it with 0xEE, so a reader that took
// padding for part of the id would give a different id. A key length of -1 lets libbson measure
// the key.
void appendNodeID(bson_t* doc, const char* key, const NodeID& id, std::size_t size = 16, int subtype = 0x80)
{
    std::vector<std::uint8_t> bytes(id.id.data.begin(), id.id.data.end());
    bytes.resize(size, 0xEE);
    bson_append_binary(doc, key, -1, static_cast<bson_subtype_t>(subtype), bytes.data(),
                       static_cast<std::uint32_t>(size));
}

// A full revision file with one node whose "fields" document the callback fills.
std::string fileWithNode(const Fill& fillNode)
{
    Doc doc;
    appendHash(doc.get(), "hash", idOf(1));
    // libbson builds children inside the parent's buffer: a parent must not be appended to while a
    // child is open, and children are ended in reverse order of their beginning.
    bson_t nodes, node;
    bson_append_array_begin(doc.get(), "nodes", -1, &nodes);
    bson_append_document_begin(&nodes, "0", -1, &node);
    // The callback writes the whole node here, type, version and id included, so a test can leave
    // one out or give it the wrong type. fileWithField supplies those three for tests that care
    // about a field alone.
    fillNode(&node);
    bson_append_document_end(&nodes, &node);
    bson_append_array_end(doc.get(), &nodes);
    return doc.file();
}

// A node with the usual type, version and id and one field made by the callback.
std::string fileWithField(const Fill& fillFields)
{
    return fileWithNode([&](bson_t* node) {
        bson_append_utf8(node, "type", -1, "item", -1);
        bson_append_int32(node, "version", -1, 1);
        appendNodeID(node, "id", itemID(1));
        bson_t fields;
        bson_append_document_begin(node, "fields", -1, &fields);
        fillFields(&fields);
        bson_append_document_end(node, &fields);
    });
}

// A diff file with one changed node made by the callback.
std::string diffWithChange(const Fill& fillChange)
{
    Doc doc;
    appendHash(doc.get(), "hash", idOf(1));
    appendHash(doc.get(), "baseRevision", idOf(2));
    // Parents and headers are left out, as the reader does not ask for them.
    bson_t nodes, change;
    bson_append_array_begin(doc.get(), "nodes", -1, &nodes);
    bson_append_document_begin(&nodes, "0", -1, &change);
    fillChange(&change);
    bson_append_document_end(&nodes, &change);
    bson_append_array_end(doc.get(), &nodes);
    return doc.file("BD02");
}

// The type of the target picks the overload, and that overload refuses a file with the other
// magic. readDiff does the same for diffs, while readRevisionFile chooses by the magic itself.
LibraryRevision readFull(const std::string& file, bool infoOnly = false)
{
    LibraryRevision revision;
    deserializeRevisionFile(bytesOf(file), revision, infoOnly);
    return revision;
}

RevisionDiff readDiff(const std::string& file, bool infoOnly = false)
{
    RevisionDiff diff;
    deserializeRevisionFile(bytesOf(file), diff, infoOnly);
    return diff;
}

LibraryRevision withAllValueKinds()
{
    // One field for each kind of value the tests cover. The empty list at the end has to keep its
    // kind, and the byte string holds a zero byte and 255, which text handling could spoil.
    const std::vector<SerializedNodeField> fields{
        {Text("a_null"), SerializedValue::null_()},
        {Text("b_bool"), SerializedValue(true)},
        {Text("c_int"), SerializedValue(std::int64_t{-42})},
        {Text("d_float"), SerializedValue(2.5)},
        {Text("e_text"), SerializedValue("caption")},
        {Text("f_bytes"), SerializedValue(std::vector<std::uint8_t>{0, 1, 255})},
        {Text("g_time"), SerializedValue(LocalDateTime(637'000'000'000'000'000, 36'000'000'000))},
        {Text("h_dateTime"), SerializedValue(DateTime{1969, 12, 31, 23, 59, 59})},
        {Text("i_node"), SerializedValue(itemID(7))},
        {Text("j_nodes"), SerializedValue(std::vector<NodeID>{itemID(1), itemID(2)})},
        {Text("k_pairs"), SerializedValue(std::vector<NodeIDPair>{{itemID(1), itemID(2)}})},
        {Text("l_strings"), SerializedValue(std::vector<Text>{Text("x"), Text("")})},
        {Text("m_empty"), SerializedValue(std::vector<NodeID>{})},
    };
    SerializedNode node = test::itemNode(1, "x");
    node.fields = SharedArray<SerializedNodeField>(fields);
    LibraryRevision revision;
    revision.info.hash = idOf(9);
    revision.info.parents = SharedArray<RevisionID>{idOf(3), idOf(4)};
    revision.info.headers = SharedArray<RevisionHeader>{{Text("Date"), Text("Tue, 15 Dec 2026 15:18:59 +0100")},
                                                         {Text("Host"), Text("box")}};
    revision.nodes = SharedArray<SerializedNode>{node};
    return revision;
}

TEST(RevisionFileTest, FullRevisionsRoundTripBehindTheirMagic)
{
    const LibraryRevision revision = withAllValueKinds();
    const std::string file = serializeRevisionFile(revision);
    // Guards the iterator arithmetic below: begin() + 4 is valid only if four bytes exist.
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 4),
              (std::vector<std::uint8_t>{0x42, 0x53, 0x30, 0x32}));
    EXPECT_EQ(readFull(file), revision);
    const auto dispatched = readRevisionFile(bytesOf(file), false);
    ASSERT_TRUE(std::holds_alternative<LibraryRevision>(dispatched));
    EXPECT_EQ(std::get<LibraryRevision>(dispatched), revision);
}

TEST(RevisionFileTest, AnEmptyRevisionHasItsFourElementsInOrder)
{
    LibraryRevision revision;
    revision.info.hash = idOf(5);
    const std::string file = serializeRevisionFile(revision);
    bson_t doc;
    // Adding 4 skips the magic. bson_init_static reads the bytes in place without copying them, so
    // file must outlive doc, and doc needs no bson_destroy.
    ASSERT_TRUE(bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(file.data()) + 4, file.size() - 4));
    bson_iter_t it;
    bson_iter_init(&it, &doc);
    std::vector<std::string> keys;
    while (bson_iter_next(&it))
        keys.push_back(bson_iter_key(&it));
    // The three empty lists are written as empty elements and not left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"hash", "parents", "headers", "nodes"}));
    EXPECT_EQ(readFull(file), revision);
}

TEST(RevisionFileTest, DateTimesLieHalfASecondAfterTheirSecond)
{
    const std::string file = serializeRevisionFile(withAllValueKinds());
    bson_t doc;
    ASSERT_TRUE(bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(file.data()) + 4, file.size() - 4));
    bson_iter_t it, found;
    ASSERT_TRUE(bson_iter_init(&it, &doc) && bson_iter_find_descendant(&it, "nodes.0.fields.h_dateTime", &found));
    // The round trip of this field depends on rounding down: -500 ms has to read as 23:59:59 on
    // the last day of 1969, while a division cutting toward zero would give second 0 of 1970.
    EXPECT_EQ(bson_iter_date_time(&found), -500); // one second before 1970, plus 500 ms
}

TEST(RevisionFileTest, DiffsRoundTripWithEveryChangeForm)
{
    // The four fields cover a replaced value and list changes on nodes, pairs and strings. Matches
    // and removals appear both as a bare count, such as match(3), and with their items, since the
    // two forms must be told apart after reading.
    NodeDiff modified;
    modified.type = Text("item");
    modified.version_ = 2;
    modified.id = itemID(2);
    modified.fields = {
        {Text("caption"), ValueDiff(SerializedValue("new"))},
        {Text("items"), ValueDiff(ChangeList<NodeID>{Change<NodeID>::match(3), Change<NodeID>::remove({itemID(4)}),
                                                     Change<NodeID>::insert({itemID(5), itemID(6)})})},
        {Text("pairs"), ValueDiff(ChangeList<NodeIDPair>{Change<NodeIDPair>::match({{itemID(1), itemID(2)}}),
                                                         Change<NodeIDPair>::insert({{itemID(3), itemID(4)}})})},
        {Text("tags"), ValueDiff(ChangeList<Text>{Change<Text>::remove(2), Change<Text>::insert({Text("t")})})},
    };
    modified.removedFields = {Text("gone")};
    RevisionDiff diff;
    diff.info.hash = idOf(7);
    diff.info.parents = SharedArray<RevisionID>{idOf(6)};
    diff.baseRevision = idOf(6);
    // The three forms of a changed node: an id alone for a removed node, a NodeDiff for a modified
    // one and a whole node for an added one.
    diff.nodes = {ChangedNode(itemID(1)), ChangedNode(modified), ChangedNode(test::itemNode(3, "added"))};

    const std::string file = serializeRevisionFile(diff);
    EXPECT_EQ(file.substr(0, 4), "BD02");
    EXPECT_EQ(readDiff(file), diff);
    const auto dispatched = readRevisionFile(bytesOf(file), false);
    ASSERT_TRUE(std::holds_alternative<RevisionDiff>(dispatched));
    EXPECT_EQ(std::get<RevisionDiff>(dispatched), diff);

    // Reading the info alone still yields baseRevision, so the link from a diff to its base can be
    // followed without decoding any node.
    const RevisionDiff infoOnly = readDiff(file, true);
    EXPECT_EQ(infoOnly.info, diff.info);
    EXPECT_EQ(infoOnly.baseRevision, diff.baseRevision);
    EXPECT_TRUE(infoOnly.nodes.empty());
}

TEST(RevisionFileTest, RemovedNodesAreKeyedUnchangedAndEmptyNodeDiffsHaveNoLists)
{
    NodeDiff versionOnly;
    versionOnly.type = Text("item");
    versionOnly.version_ = 3;
    versionOnly.id = itemID(2);
    // A default ValueDiff carries no change and is dropped on writing, so this diff does not come
    // back equal to itself. That is why the test checks its parts one by one.
    versionOnly.fields = {{Text("same"), ValueDiff()}};
    RevisionDiff diff;
    diff.info.hash = idOf(7);
    diff.nodes = {ChangedNode(itemID(1)), ChangedNode(versionOnly)};
    const std::string file = serializeRevisionFile(diff);
    bson_t doc;
    ASSERT_TRUE(bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(file.data()) + 4, file.size() - 4));
    bson_iter_t it, found;
    // A search moves the iterator, so it has to start again from the document before the next path
    // is looked up.
    bson_iter_init(&it, &doc);
    // The id alone stands for a removed node, but its key in the file is "unchanged". Writer and
    // reader have to agree on that name; the malformed cases below show that "removed" is refused.
    EXPECT_TRUE(bson_iter_find_descendant(&it, "nodes.0.unchanged", &found));
    EXPECT_EQ(bson_iter_type(&found), BSON_TYPE_BINARY);
    bson_iter_init(&it, &doc);
    EXPECT_FALSE(bson_iter_find_descendant(&it, "nodes.1.modified.fields", &found));
    bson_iter_init(&it, &doc);
    EXPECT_FALSE(bson_iter_find_descendant(&it, "nodes.1.modified.removedFields", &found));

    const RevisionDiff read = readDiff(file);
    ASSERT_EQ(read.nodes.size(), 2u);
    EXPECT_EQ(read.nodes[0], ChangedNode(itemID(1)));
    EXPECT_TRUE(read.nodes[1].modified().fields.empty());
    EXPECT_TRUE(read.nodes[1].modified().removedFields.empty());
    EXPECT_EQ(read.nodes[1].modified().version_, 3);
}

TEST(RevisionFileTest, DuplicateHeadersKeepTheLaterValueInItsPlace)
{
    LibraryRevision revision;
    revision.info.hash = idOf(5);
    // A=1, B=2, A=3 reads back as B=2, A=3: the first A is dropped and the later one stays where
    // it stood, behind B.
    revision.info.headers = SharedArray<RevisionHeader>{
        {Text("A"), Text("1")}, {Text("B"), Text("2")}, {Text("A"), Text("3")}};
    const LibraryRevision read = readFull(serializeRevisionFile(revision));
    EXPECT_EQ(read.info.headers,
              (SharedArray<RevisionHeader>{{Text("B"), Text("2")}, {Text("A"), Text("3")}}));
}

TEST(RevisionFileTest, InfoOnlySkipsNodesAndExtraBytesAndKeysChangeNothing)
{
    const LibraryRevision revision = withAllValueKinds();
    std::string file = serializeRevisionFile(revision);
    const LibraryRevision infoOnly = readFull(file, true);
    EXPECT_EQ(infoOnly.info, revision.info);
    EXPECT_TRUE(infoOnly.nodes.empty());
    // A BSON document begins with its own length, so the reader knows where it ends and ignores
    // what follows.
    file += "trailing bytes";
    EXPECT_EQ(readFull(file), revision);

    Doc doc;
    // Unknown keys before and after the hash are passed over, and the missing parents, headers and
    // nodes are no error either.
    bson_append_utf8(doc.get(), "other", -1, "x", -1);
    appendHash(doc.get(), "hash", idOf(5));
    bson_append_int32(doc.get(), "more", -1, 3);
    EXPECT_EQ(readFull(doc.file()).info.hash, idOf(5));
}

TEST(RevisionFileTest, LegacyFilesAreRecognisedAndRefused)
{
    struct Case {
        std::string data;
        bool legacy;
    };
    // Four bytes are enough to tell a legacy file, as "BD01" shows. Shorter data counts as not
    // legacy and does not throw.
    const std::vector<Case> cases{{"BS01xxxx", true}, {"BD01", true},  {"BS02xxxx", false},
                                  {"BD02", false},    {"BS0", false},  {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(isLegacyRevisionData(bytesOf(c.data)), c.legacy) << c.data;
    // readRevisionFile quotes the leading bytes it found in hex, four of them or fewer when the
    // data is shorter. The typed readers below give a fixed text without bytes.
    EXPECT_EQ(test::messageOf([] { readRevisionFile(bytesOf("BS01\x05\0\0\0\0"), false); }),
              "Invalid revision magic value: 42 53 30 31");
    EXPECT_EQ(test::messageOf([] { readRevisionFile(bytesOf("BS"), false); }), "Invalid revision magic value: 42 53");
    EXPECT_EQ(test::messageOf([] { readFull(serializeRevisionFile(RevisionDiff{})); }),
              "Invalid revision magic value");
    EXPECT_EQ(test::messageOf([] { readDiff(serializeRevisionFile(LibraryRevision{})); }), "Invalid diff magic value");
}

TEST(RevisionFileTest, NodeIdsOfAnySubtypeAndLengthFromSixteen)
{
    // Size and subtype are captured by value, so the inner callback has its own copies.
    const auto node = [](std::size_t size, int subtype) {
        return fileWithNode([=](bson_t* n) {
            bson_append_utf8(n, "type", -1, "item", -1);
            bson_append_int32(n, "version", -1, 1);
            appendNodeID(n, "id", itemID(1), size, subtype);
            bson_t fields;
            bson_append_document_begin(n, "fields", -1, &fields);
            bson_append_document_end(n, &fields);
        });
    };
    // Of 20 bytes the first 16 are the id and the 0xEE padding is ignored; 15 bytes are too few.
    // The subtype is not checked for a node's own id, unlike an id inside a diff.
    EXPECT_EQ(readFull(node(16, 0x00)).nodes[0].id, itemID(1));
    EXPECT_EQ(readFull(node(20, 0x80)).nodes[0].id, itemID(1));
    EXPECT_THROW(readFull(node(15, 0x80)), std::runtime_error);
}

// Malformed inputs and the message each gives.
TEST(RevisionFileTest, MalformedInputsFailWithTheirMessages)
{
    struct Case {
        const char* name;
        // Deferred, so that building the table raises nothing and each failure is caught under the
        // name of its case.
        std::function<void()> read;
        const char* message; // nullptr: any failure
    };
    // The fill is captured by value because the returned callable runs in the loop at the end,
    // long after this parameter is gone.
    const auto field = [](Fill fill) { return [fill] { readFull(fileWithField(fill)); }; };
    const auto change = [](Fill fill) { return [fill] { readDiff(diffWithChange(fill)); }; };
    const auto hash = [](std::size_t size, int subtype) {
        return [=] {
            Doc doc;
            appendHash(doc.get(), "hash", idOf(1), size, subtype);
            readFull(doc.file());
        };
    };
    // Places the value at nodes.0.modified.fields.caption. The node diff has no type, version or
    // id here, and still the message expected for a bad field or list change is the one about that
    // change.
    const auto fieldDiff = [](Fill fill) {
        return [fill] {
            readDiff(diffWithChange([&](bson_t* c) {
                bson_t modified, fields, value;
                bson_append_document_begin(c, "modified", -1, &modified);
                bson_append_document_begin(&modified, "fields", -1, &fields);
                bson_append_document_begin(&fields, "caption", -1, &value);
                fill(&value);
                bson_append_document_end(&fields, &value);
                bson_append_document_end(&modified, &fields);
                bson_append_document_end(c, &modified);
            }));
        };
    };
    const std::vector<Case> cases{
        {"hash of 63 bytes", hash(63, 0x81), "Expected SHA512 hash value."},
        {"hash of 65 bytes", hash(65, 0x81), "Expected SHA512 hash value."},
        {"hash of subtype 0", hash(64, 0x00), "Expected SHA512 hash value."},
        {"integer as int32", field([](bson_t* f) { bson_append_int32(f, "x", -1, 1); }), "Invalid BSON type"},
        {"binary of subtype 0x81", field([](bson_t* f) { appendHash(f, "x", idOf(1)); }),
         "Unexpected binary data type"},
        {"empty list", field([](bson_t* f) {
             // A list without elements has no tag either. The writer therefore has to put a tag
             // even into an empty list, or m_empty above could not be read back.
             bson_t a;
             bson_append_array_begin(f, "x", -1, &a);
             bson_append_array_end(f, &a);
         }),
         "Invalid BSON array"},
        {"list without tag", field([](bson_t* f) {
             // The first element must be a string naming the kind of the items; here it is already
             // an integer.
             bson_t a;
             bson_append_array_begin(f, "x", -1, &a);
             bson_append_int64(&a, "0", -1, 1);
             bson_append_array_end(f, &a);
         }),
         "Invalid BSON array"},
        {"unknown list tag", field([](bson_t* f) {
             // The tag is a string this time but names no known kind. "node", "nodePair" and
             // "string" are tags used in this file.
             bson_t a;
             bson_append_array_begin(f, "x", -1, &a);
             bson_append_utf8(&a, "0", -1, "int", -1);
             bson_append_array_end(f, &a);
         }),
         "Invalid BSON array type"},
        {"time without stdTime", field([](bson_t* f) {
             bson_t t;
             bson_append_document_begin(f, "x", -1, &t);
             bson_append_int64(&t, "utcOffset", -1, 0);
             bson_append_document_end(f, &t);
         }),
         "Invalid BSON object"},
        {"time without offset", field([](bson_t* f) {
             // Neither utcOffset nor the older gmtOffset is present; the reader does not assume an
             // offset of zero.
             bson_t t;
             bson_append_document_begin(f, "x", -1, &t);
             bson_append_int64(&t, "stdTime", -1, 0);
             bson_append_document_end(f, &t);
         }),
         nullptr},
        {"version as int64", [] {
             // Integer widths are strict in both directions: the version must be an int32, while
             // the integer of a field must be an int64.
             readFull(fileWithNode([](bson_t* n) {
                 bson_append_utf8(n, "type", -1, "item", -1);
                 bson_append_int64(n, "version", -1, 1);
                 appendNodeID(n, "id", itemID(1));
                 bson_t f;
                 bson_append_document_begin(n, "fields", -1, &f);
                 bson_append_document_end(n, &f);
             }));
         },
         nullptr},
        {"node without fields", [] {
             // An empty fields document is accepted, as the test on node ids shows, but a missing
             // one is not.
             readFull(fileWithNode([](bson_t* n) {
                 bson_append_utf8(n, "type", -1, "item", -1);
                 bson_append_int32(n, "version", -1, 1);
                 appendNodeID(n, "id", itemID(1));
             }));
         },
         nullptr},
        {"changed node keyed removed", change([](bson_t* c) { appendNodeID(c, "removed", itemID(1)); }),
         "Unknown changed node kind."},
        {"empty changed node", change([](bson_t*) {}), "Unknown changed node kind."},
        {"unchanged holding bytes", change([](bson_t* c) { appendNodeID(c, "unchanged", itemID(1), 16, 0); }),
         nullptr},
        {"node diff id of subtype 0", change([](bson_t* c) {
             // A full node may carry an id of subtype 0, but in a diff the id is read as a value,
             // and there the subtype has to mark it as a node id.
             bson_t m;
             bson_append_document_begin(c, "modified", -1, &m);
             appendNodeID(&m, "id", itemID(1), 16, 0);
             bson_append_document_end(c, &m);
         }),
         nullptr},
        {"unknown field change", fieldDiff([](bson_t* v) { bson_append_null(v, "value", -1); }),
         "Invalid change kind"},
        {"unknown list change", fieldDiff([](bson_t* v) {
             // An entry of a list change is keyed match, remove or insert; "keep" is none of them.
             bson_t a, e;
             bson_append_array_begin(v, "nodeList", -1, &a);
             bson_append_document_begin(&a, "0", -1, &e);
             bson_append_int64(&e, "keep", -1, 1);
             bson_append_document_end(&a, &e);
             bson_append_array_end(v, &a);
         }),
         "Invalid list change kind"},
        {"string list inserted into a node list", fieldDiff([](bson_t* v) {
             // The inserted list is valid in itself, but its tag says string while the enclosing
             // change is a nodeList, so the kinds must be compared.
             bson_t a, e, l;
             bson_append_array_begin(v, "nodeList", -1, &a);
             bson_append_document_begin(&a, "0", -1, &e);
             bson_append_array_begin(&e, "insert", -1, &l);
             bson_append_utf8(&l, "0", -1, "string", -1);
             bson_append_array_end(&e, &l);
             bson_append_document_end(&a, &e);
             bson_append_array_end(v, &a);
         }),
         nullptr},
        {"pair without value", field([](bson_t* f) {
             // A pair needs both halves; this one has a key and no value.
             bson_t a, p;
             bson_append_array_begin(f, "x", -1, &a);
             bson_append_utf8(&a, "0", -1, "nodePair", -1);
             bson_append_document_begin(&a, "1", -1, &p);
             appendNodeID(&p, "key", itemID(1));
             bson_append_document_end(&a, &p);
             bson_append_array_end(f, &a);
         }),
         nullptr},
        {"document longer than the data", [] {
             // With three bytes cut off, the length at the start of the document exceeds what is
             // left, and the reader must fail instead of reading past the end.
             Doc doc;
             appendHash(doc.get(), "hash", idOf(1));
             std::string file = doc.file();
             file.resize(file.size() - 3);
             readFull(file);
         },
         nullptr},
        {"nothing after the magic", [] { readFull("BS02"); }, nullptr},
    };
    for (const Case& c : cases) {
        // messageOf gives "(no failure)" when nothing was thrown. Testing for that first covers
        // the cases whose message is nullptr.
        const std::string message = test::messageOf(c.read);
        EXPECT_NE(message, "(no failure)") << c.name;
        if (c.message) {
            EXPECT_EQ(message, c.message) << c.name;
        }
    }
}

TEST(RevisionFileTest, TimesReadTheOlderOffsetName)
{
    const LibraryRevision read = readFull(fileWithField([](bson_t* f) {
        bson_t t;
        bson_append_document_begin(f, "x", -1, &t);
        bson_append_int64(&t, "stdTime", -1, 5);
        bson_append_int64(&t, "gmtOffset", -1, 7);
        bson_append_document_end(f, &t);
    }));
    // The value under gmtOffset becomes the offset: stdTime 5 and gmtOffset 7 read as
    // LocalDateTime(5, 7).
    EXPECT_EQ(read.nodes[0].fields[0].value, SerializedValue(LocalDateTime(5, 7)));
}

TEST(RevisionFileTest, ListChangesUseCountsPlainItemsAndTypedInserts)
{
    NodeDiff modified;
    modified.type = Text("item");
    modified.id = itemID(2);
    modified.fields = {{Text("items"), ValueDiff(ChangeList<NodeID>{Change<NodeID>::match(2),
                                                                     Change<NodeID>::remove({itemID(4)}),
                                                                     Change<NodeID>::insert({itemID(5)})})}};
    RevisionDiff diff;
    diff.info.hash = idOf(7);
    diff.nodes = {ChangedNode(modified)};
    const std::string file = serializeRevisionFile(diff);
    bson_t doc;
    ASSERT_TRUE(bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(file.data()) + 4, file.size() - 4));
    // Starts a new iterator for each path. A path that does not exist gives BSON_TYPE_EOD, which
    // differs from the types expected below, so a missing element fails the check.
    const auto typeAt = [&](const char* path) {
        bson_iter_t it, found;
        bson_iter_init(&it, &doc);
        return bson_iter_find_descendant(&it, path, &found) ? bson_iter_type(&found) : BSON_TYPE_EOD;
    };
    // A match given by number is stored as that count, 2 here. An inserted list has its tag at
    // index 0, so the first inserted id is at index 1.
    EXPECT_EQ(typeAt("nodes.0.modified.fields.items.nodeList.0.match"), BSON_TYPE_INT64);
    EXPECT_EQ(typeAt("nodes.0.modified.fields.items.nodeList.1.remove.0"), BSON_TYPE_UTF8);
    EXPECT_EQ(typeAt("nodes.0.modified.fields.items.nodeList.2.insert.0"), BSON_TYPE_UTF8);
    EXPECT_EQ(typeAt("nodes.0.modified.fields.items.nodeList.2.insert.1"), BSON_TYPE_BINARY);
}

// The bytes of a node list whose only item is a node list whose only item
// is ... "levels" lists in all: about 20 bytes a level.
std::vector<std::uint8_t> nestedNodeLists(std::size_t levels)
{
    constexpr std::uint8_t tag[] = {0x02, '0', 0, 5, 0, 0, 0, 'n', 'o', 'd', 'e', 0};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(levels * 20);
    for (std::size_t level = 1; level <= levels; ++level) {
        // The innermost list takes 4 bytes of length, 12 of tag and 1 terminator, 17 in all, and
        // each list around it adds those 17 plus a 3-byte element header. With two levels the
        // sizes are 37 and 17. BSON stores them with the low byte first.
        const auto size = static_cast<std::uint32_t>(17 + 20 * (levels - level));
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(size >> shift));
        bytes.insert(bytes.end(), std::begin(tag), std::end(tag));
        if (level < levels)
            bytes.insert(bytes.end(), {0x04, '1', 0});
    }
    // The lists end together, so their terminators, one zero byte per level, come last in a single
    // run.
    bytes.insert(bytes.end(), levels, 0x00);
    return bytes;
}

void appendNestedNodeLists(bson_t* document, const char* key, std::size_t levels)
{
    // The array borrows these bytes, and bson_append_array copies them into the document before
    // they go out of scope.
    const std::vector<std::uint8_t> bytes = nestedNodeLists(levels);
    bson_t array;
    // ASSERT needs a function returning void. After a failure here the key is not appended, which
    // the size check in the test below would notice as well.
    ASSERT_TRUE(bson_init_static(&array, bytes.data(), bytes.size()));
    bson_append_array(document, key, -1, &array);
}

// The failure message of `body` run on a thread with a 256 KiB stack, as
// small as a task's: a reader that recursed per level would overflow it.
std::string messageOnSmallStack(const std::function<void()>& body)
{
    // The thread gets a pointer to this local, so the function must not return before the join.
    // The message is read after the join, when the thread has finished writing it.
    struct Run {
        const std::function<void()>* body;
        std::string message;
    } run{&body, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A default stack is usually several megabytes and could hide recursion that fails on a
    // smaller one.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto* r = static_cast<Run*>(argument);
            // An exception leaving a thread function would end the whole process, so it has to be
            // turned into a message inside the thread.
            r->message = test::messageOf(*r->body);
            return nullptr;
        },
        &run);
    pthread_attr_destroy(&attributes);
    // Without a thread there is nothing to join. The returned text equals no expected message, so
    // the case fails instead of passing unnoticed.
    if (started != 0)
        return "(no thread)";
    pthread_join(thread, nullptr);
    return run.message;
}

// Lists nested 10,000 deep (a 200 KB file) wherever a node is expected are
// refused at the first inner list, without recursing into them.
TEST(RevisionFileTest, ListsNestedWhereANodeIsExpectedAreRefusedWithoutRecursion)
{
    constexpr std::size_t levels = 10'000;
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    // Builds the path nodes.0.modified.fields.items.nodeList.0.insert, with the nested lists as
    // the inserted run.
    const auto insertedRun = [] {
        return diffWithChange([](bson_t* c) {
            bson_t modified, fields, value, runs, run;
            bson_append_document_begin(c, "modified", -1, &modified);
            bson_append_document_begin(&modified, "fields", -1, &fields);
            bson_append_document_begin(&fields, "items", -1, &value);
            bson_append_array_begin(&value, "nodeList", -1, &runs);
            bson_append_document_begin(&runs, "0", -1, &run);
            appendNestedNodeLists(&run, "insert", levels);
            bson_append_document_end(&runs, &run);
            bson_append_array_end(&value, &runs);
            bson_append_document_end(&fields, &value);
            bson_append_document_end(&modified, &fields);
            bson_append_document_end(c, &modified);
        });
    };
    const std::vector<Case> cases{
        {"a node list field", fileWithField([](bson_t* f) { appendNestedNodeLists(f, "x", levels); }),
         "Revision file: expected a node value."},
        {"the key of a node pair", fileWithField([](bson_t* f) {
             // The value of the pair is a valid id, so the key alone can cause the failure.
             bson_t a, p;
             bson_append_array_begin(f, "x", -1, &a);
             bson_append_utf8(&a, "0", -1, "nodePair", -1);
             bson_append_document_begin(&a, "1", -1, &p);
             appendNestedNodeLists(&p, "key", levels);
             appendNodeID(&p, "value", itemID(1));
             bson_append_document_end(&a, &p);
             bson_append_array_end(f, &a);
         }),
         "Revision file: expected a node value."},
        {"an inserted run", insertedRun(), "Revision file: expected a node value."},
        {"an unchanged entry", diffWithChange([](bson_t* c) { appendNestedNodeLists(c, "unchanged", levels); }),
         "Revision file: expected a node value."},
        {"the id of a node change", diffWithChange([](bson_t* c) {
             bson_t m;
             bson_append_document_begin(c, "modified", -1, &m);
             appendNestedNodeLists(&m, "id", levels);
             bson_append_document_end(c, &m);
         }),
         "Revision file: expected a node value."},
    };
    for (const Case& c : cases) {
        // The nested lists take 20 * 10,000 - 3 = 199,997 bytes, and the document around them
        // lifts the file above 200,000. A file in which they are missing would fail here.
        EXPECT_GT(c.file.size(), levels * 20) << c.name;
        // The files were built beforehand on the normal stack, so the small one carries the
        // reading alone.
        EXPECT_EQ(messageOnSmallStack([&] { readRevisionFile(bytesOf(c.file), false); }), c.message) << c.name;
    }
    // A run that inserts anything but a list is refused before it is read.
    EXPECT_EQ(test::messageOf([] {
                  readDiff(diffWithChange([](bson_t* c) {
                      bson_t modified, fields, value, runs, run, time;
                      bson_append_document_begin(c, "modified", -1, &modified);
                      bson_append_document_begin(&modified, "fields", -1, &fields);
                      bson_append_document_begin(&fields, "items", -1, &value);
                      bson_append_array_begin(&value, "nodeList", -1, &runs);
                      bson_append_document_begin(&runs, "0", -1, &run);
                      // The run holds an empty document where an array belongs, and the message
                      // names the wrong kind of list, not a malformed time or object.
                      bson_append_document_begin(&run, "insert", -1, &time);
                      bson_append_document_end(&run, &time);
                      bson_append_document_end(&runs, &run);
                      bson_append_array_end(&value, &runs);
                      bson_append_document_end(&fields, &value);
                      bson_append_document_end(&modified, &fields);
                      bson_append_document_end(c, &modified);
                  }));
              }),
              "Revision file: an inserted run holds a list of another kind.");
}

} // namespace
} // namespace quillo
