/*
 * Hands a BSON revision to RevisionBsonArrival in growing prefixes and compares the outcome with
 * revisionFromBson, which reads the finished document in one go. The documents come from our own
 * writer, from hand-written layouts with other orders and extra elements, and from damaged copies.
 * Each one runs through combinations of cut size, batch size and worker use, none of which may
 * change the outcome. The arrival may give up on a document, but a revision it does return must
 * equal the whole reader's.
 */
#include "librarybase/revision/RevisionBsonArrival.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bson/BsonDocument.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarybase/serialize/SerializedNodeWire.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Names of 0 to 6 letters make the nodes differ in size, so cuts and batch ends fall at different
// places inside them. The two bytes of "ü" let a cut split a character.
LibraryRevision arrivingRevision(int count)
{
    std::vector<SerializedNode> nodes;
    for (int i = 0; i < count; ++i)
        nodes.push_back(test::makeNode("file", test::rid(100 + i),
                                       {{Text("name"), SerializedValue(std::string(i % 7, 'n'))},
                                        {Text("size"), SerializedValue(std::int64_t{i})},
                                        {Text("tags"), SerializedValue(test::texts({"a", "ü"}))}}));
    LibraryRevision revision = test::makeRevision(std::move(nodes), {{Text("Date"), Text("today")}});
    // Not the hash of this content: reading carries it along as data, and the documents are
    // accepted with it.
    revision.info.hash.bytes.fill(9);
    return revision;
}

// A document written element by element, for layouts our writer never makes.
// _bson_t, not bson_t: a template argument drops the typedef's alignment, with a warning.
Bytes documentOf(const std::function<void(_bson_t*)>& write)
{
    // The pointer given to the callback is good only during the call, since the document ends with
    // this function and just its bytes are returned.
    BsonDocument document;
    write(document.get());
    return document.bytes();
}

// The child is a read-only view of the bytes, which therefore have to live until the append has
// copied them. ASSERT_TRUE returns from the function it stands in, which is why this one returns
// void.
void appendInfo(bson_t* document, const RevisionInfo& info)
{
    const Bytes bytes = revisionInfoToBson(info);
    bson_t child;
    ASSERT_TRUE(bson_init_static(&child, bytes.data(), bytes.size()));
    bson_append_document(document, "info", -1, &child);
}

void appendNodes(bson_t* document, const LibraryRevision& revision, const char* key = "nodes")
{
    bson_t array;
    // Between begin and end the array is written inside the parent's buffer, so nothing else may
    // be appended to the parent until the array is closed.
    bson_append_array_begin(document, key, -1, &array);
    BsonArrayKeys keys;
    for (const SerializedNode& node : revision.nodes)
        appendSerializedNode(&array, keys.next().data(), node);
    bson_append_array_end(document, &array);
}

// What the arrival gives for the bytes arriving "cut" at a time.
std::optional<LibraryRevision> arrive(const Bytes& bytes, std::size_t cut, std::size_t batchBytes, bool onWorkers)
{
    RevisionBsonArrival arrival(batchBytes, onWorkers);
    // Each prefix starts at byte 0 of the same buffer. With 30 bytes and a cut of 13 the arrival
    // sees 13, then 26, then all 30 in finish; when the cut is at least the size of the document,
    // finish is the only call.
    for (std::size_t end = cut; end < bytes.size(); end += cut)
        arrival.arrived(std::span(bytes).first(end));
    return arrival.finish(bytes);
}

// Whatever the cut and batch, a result of the arrival is the whole reader's,
// and a document the whole reader refuses gives none.
TEST(RevisionBsonArrivalTest, GivesTheWholeReadersResultOrNone)
{
    const LibraryRevision revision = arrivingRevision(300);
    const LibraryRevision empty = arrivingRevision(0);
    struct Case {
        const char* name;
        Bytes document;
        bool quick; // the arrival follows it to the end
    };
    const auto deep = [](bson_t* document) {
        // A node whose value nests documents past the limit.
        bson_t array, node, levels[70];
        bson_append_array_begin(document, "nodes", -1, &array);
        bson_append_document_begin(&array, "0", -1, &node);
        bson_t* parent = &node;
        // Each level is opened inside the one before it, which makes 70 documents within the node.
        for (bson_t& level : levels) {
            bson_append_document_begin(parent, "x", -1, &level);
            parent = &level;
        }
        // The innermost closes first: levels[69] into levels[68], and so on down to levels[0] into
        // the node. A parent cannot be closed properly while its child is open.
        for (int i = 69; i >= 0; --i)
            bson_append_document_end(i ? &levels[i - 1] : &node, &levels[i]);
        bson_append_document_end(&array, &node);
        bson_append_array_end(document, &array);
    };
    // A BSON document starts with its total length. Here that length claims 100 bytes more than
    // there are; in the next copy it claims one byte less.
    Bytes cut = revisionToBson(revision);
    cut.resize(cut.size() - 100);
    Bytes longer = revisionToBson(revision);
    longer.push_back(0);
    Bytes badText = revisionToBson(revision);
    // A BSON text has a little-endian length that counts the closing zero, so two bytes of text
    // give 3. Searching from the middle leaves well-formed nodes ahead of the damaged one.
    const Bytes tag = {3, 0, 0, 0, 0xc3, 0xbc, 0}; // "ü", the node tags' second text
    const auto found = std::search(badText.begin() + badText.size() / 2, badText.end(), tag.begin(), tag.end());
    ASSERT_NE(found, badText.end());
    // 0xff occurs nowhere in UTF-8. Lengths and terminators stay intact, so only a check of the
    // text itself can notice it.
    found[4] = 0xff;

    const Case cases[] = {
        {"our own writer", revisionToBson(revision), true},
        {"no nodes", revisionToBson(empty), true},
        {"nodes before info", documentOf([&](bson_t* d) { appendNodes(d, revision); appendInfo(d, revision.info); }), true},
        {"other elements around",
         documentOf([&](bson_t* d) {
             // Elements of several types, which must be stepped over by the size their type gives
             // to find the next one.
             bson_append_utf8(d, "note", -1, "x", 1);
             bson_append_int32(d, "n", -1, 5);
             bson_append_double(d, "d", -1, 0.5);
             const std::uint8_t blob[3] = {1, 2, 3};
             bson_append_binary(d, "b", -1, BSON_SUBTYPE_BINARY, blob, 3);
             appendInfo(d, revision.info);
             // The name begins with "nodes" but is longer, so keys have to be compared whole and
             // not by their start.
             bson_append_null(d, "nodes_", -1);
             appendNodes(d, revision);
             bson_append_bool(d, "t", -1, true);
         }),
         true},
        {"nodes twice", documentOf([&](bson_t* d) { appendInfo(d, revision.info); appendNodes(d, empty); appendNodes(d, revision); }), false},
        {"nodes that are no array", documentOf([&](bson_t* d) { appendInfo(d, revision.info); bson_append_int32(d, "nodes", -1, 1); }), false},
        {"a node that is no document",
         documentOf([&](bson_t* d) {
             appendInfo(d, revision.info);
             bson_t array;
             bson_append_array_begin(d, "nodes", -1, &array);
             bson_append_int32(&array, "0", -1, 1);
             bson_append_array_end(d, &array);
         }),
         false},
        {"a node nested too deeply", documentOf([&](bson_t* d) { appendInfo(d, revision.info); deep(d); }), false},
        {"a text that is no UTF-8", badText, false},
        {"no info", documentOf([&](bson_t* d) { appendNodes(d, revision); }), false},
        {"cut short", cut, false},
        {"a byte past the end", longer, false},
        {"empty", {}, false},
    };
    test::runInLoop([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::optional<LibraryRevision> whole;
            // The whole reader reports a refusal by throwing, and messageOf gives "(no failure)"
            // when nothing was thrown. So there must be either a revision or a message, not both.
            const std::string refusal = test::messageOf([&] { whole = revisionFromBson(c.document); });
            EXPECT_EQ(whole.has_value(), refusal == "(no failure)");
            // A cut of 1 ends a prefix at each byte, also inside lengths and keys; 1 << 20 is
            // larger than these documents, so all bytes come at once.
            for (const std::size_t cutSize : {std::size_t{1}, std::size_t{13}, std::size_t{1} << 20}) {
                for (const std::size_t batch : {std::size_t{1}, std::size_t{1000}, std::size_t{1} << 20}) {
                    for (const bool onWorkers : {false, true}) {
                        if (cutSize == 1 && onWorkers)
                            continue; // slow, and the same path as the cuts below
                        SCOPED_TRACE(testing::Message() << "cut " << cutSize << ", batch " << batch << ", workers " << onWorkers);
                        // A new arrival for each combination, so no progress carries over from one
                        // to the next.
                        const std::optional<LibraryRevision> quick = arrive(c.document, cutSize, batch, onWorkers);
                        EXPECT_EQ(quick.has_value(), c.quick);
                        if (quick) {
                            // Where the arrival gives none, either outcome of the whole reader is
                            // allowed. Where it gives a revision, the reader must have accepted
                            // the document too.
                            ASSERT_TRUE(whole);
                            EXPECT_EQ(*quick, *whole);
                        }
                    }
                }
            }
        }
    });
}

} // namespace
} // namespace quillo
