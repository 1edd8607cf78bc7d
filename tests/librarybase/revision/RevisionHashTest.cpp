/*
 * Pins the bytes that RevisionStreamWriter produces and the rule that a revision's id is the
 * SHA-512 of them. Expected streams are spelled out by hand, and digests are taken with OpenSSL
 * directly, so the writer and computeRevisionID are each checked against something independent.
 * The stream runs from the info (parents, then headers) over the node count to the nodes. Since
 * ids depend on this layout, a changed byte order, count or length here means different ids for
 * the same content.
 */
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "librarybase/revision/RevisionStream.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"

namespace quillo {
namespace {

using test::makeNode;
using test::makeRevision;
using test::rid;

// Joins whatever pieces the writer hands over, so the tests do not depend on how it splits its
// output.
class StringSink final : public ByteSink {
public:
    void write(const std::uint8_t* data, std::size_t size) override { bytes.append(reinterpret_cast<const char*>(data), size); }
    std::string bytes;
};

// The flush has to come before the bytes are read, or anything the writer still holds would be
// missing.
std::string streamOf(const SerializedNode& node)
{
    StringSink sink;
    RevisionStreamWriter writer(sink);
    writer.add(node);
    writer.flush();
    return sink.bytes;
}

std::string streamOf(const SerializedValue& value)
{
    StringSink sink;
    RevisionStreamWriter writer(sink);
    writer.add(value);
    writer.flush();
    return sink.bytes;
}

// Takes ints because values such as 0xAB do not fit a signed char in a braced list. Zero bytes are
// kept, whereas a string made from a plain literal would end at the first one.
std::string hexBytes(std::initializer_list<int> bytes)
{
    std::string out;
    for (int byte : bytes)
        out += static_cast<char>(byte);
    return out;
}

// The 16 raw bytes without a length before them, as ids have a fixed size.
std::string idBytes(const NodeID& id) { return std::string(reinterpret_cast<const char*>(id.id.data.data()), 16); }

TEST(RevisionHashTest, WorkedExampleNodeStreamMatchesByteForByte)
{
    const NodeID id = rid(7);
    const SerializedNode node = makeNode("group", id, {{Text("caption"), SerializedValue("abc")}});
    std::string expected;
    // Texts are an 8-byte big-endian length followed by their bytes: 5, then "group". The version,
    // the id and the field count come next, and each field is its name, the name of its value's
    // kind and the payload. This node takes 13 + 8 + 16 + 8 + 15 + 12 + 11 = 83 bytes.
    expected += hexBytes({0, 0, 0, 0, 0, 0, 0, 5, 0x67, 0x72, 0x6F, 0x75, 0x70});
    expected += hexBytes({0, 0, 0, 0, 0, 0, 0, 1});
    expected += idBytes(id);
    expected += hexBytes({0, 0, 0, 0, 0, 0, 0, 1});
    expected += hexBytes({0, 0, 0, 0, 0, 0, 0, 7, 0x63, 0x61, 0x70, 0x74, 0x69, 0x6F, 0x6E});
    expected += hexBytes({0, 0, 0, 0, 0, 0, 0, 4, 0x74, 0x65, 0x78, 0x74});
    expected += hexBytes({0, 0, 0, 0, 0, 0, 0, 3, 0x61, 0x62, 0x63});
    EXPECT_EQ(streamOf(node), expected);

    // The id of a revision of only this node: zero parents, zero headers,
    // one node, then the node stream; SHA-512 of exactly those bytes.
    std::string whole = std::string(8, '\0') + std::string(8, '\0') + hexBytes({0, 0, 0, 0, 0, 0, 0, 1}) + expected;
    RevisionID digest;
    SHA512(reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), digest.bytes.data());
    LibraryRevision revision = makeRevision({node});
    revision.finalize(id);
    EXPECT_EQ(revision.info.hash, digest);
}

TEST(RevisionHashTest, InfoStreamCountsParentsAndHeaders)
{
    RevisionID parent;
    parent.bytes.fill(0xAB);
    RevisionInfo info;
    info.parents = SharedArray<RevisionID>({parent});
    info.headers = SharedArray<RevisionHeader>({RevisionHeader{Text("A"), Text("bc")}});
    StringSink sink;
    RevisionStreamWriter writer(sink);
    writer.add(info);
    writer.flush();
    // A parent is its bare 64 bytes, while a header's name and value each carry a length. Together
    // this is 8 + 64 + 8 + 9 + 10 = 99 bytes.
    const std::string expected = hexBytes({0, 0, 0, 0, 0, 0, 0, 1}) + std::string(64, '\xAB') + hexBytes({0, 0, 0, 0, 0, 0, 0, 1})
        + hexBytes({0, 0, 0, 0, 0, 0, 0, 1, 'A'}) + hexBytes({0, 0, 0, 0, 0, 0, 0, 2, 'b', 'c'});
    EXPECT_EQ(sink.bytes, expected);
}

TEST(RevisionHashTest, ValuePayloadsHaveTheirExactLayout)
{
    const std::string u64One = hexBytes({0, 0, 0, 0, 0, 0, 0, 1});
    // The kind's name written like any text: seven zero bytes and one size byte make the 8-byte
    // length, which holds for names shorter than 256 bytes.
    const auto name = [](std::string kind) { return std::string(7, '\0') + static_cast<char>(kind.size()) + kind; };
    struct Case {
        SerializedValue value;
        std::string payload;
    };
    const NodeID a = rid(1);
    const NodeID b = rid(2);
    // Null has no payload at all, and negative numbers are two's complement, so -2 ends in FE
    // after seven FF. One second into year 1 counts as 10,000,000, which is 0x989680. Lists start
    // with their number of elements, and a pair counts as one element: one pair is a count of 1
    // and 32 bytes of ids.
    const Case cases[] = {
        {SerializedValue::null_(), ""},
        {SerializedValue(true), hexBytes({1})},
        {SerializedValue(false), hexBytes({0})},
        {SerializedValue(std::int64_t{-2}), std::string(7, '\xFF') + '\xFE'},
        {SerializedValue(1.0), hexBytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
        {SerializedValue(std::vector<std::uint8_t>{9}), u64One + hexBytes({9})},
        {SerializedValue(LocalDateTime(1, -1)), u64One + std::string(8, '\xFF')},
        {SerializedValue(DateTime{1, 1, 1, 0, 0, 1}), hexBytes({0, 0, 0, 0, 0, 0x98, 0x96, 0x80})},
        {SerializedValue(a), idBytes(a)},
        {SerializedValue(std::vector<NodeID>{a}), u64One + idBytes(a)},
        {SerializedValue(std::vector<NodeIDPair>{{a, b}}), u64One + idBytes(a) + idBytes(b)},
        {SerializedValue(test::texts({"x"})), u64One + u64One + "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(streamOf(c.value), name(std::string(kindName(c.value.kind()))) + c.payload) << c.value.toString();
}

TEST(RevisionHashTest, NegativeVersionIsSignExtended)
{
    const std::string stream = streamOf(makeNode("g", rid(1), {}, -1));
    // The version starts at byte 9, after the 8-byte length and the single letter of the type "g".
    EXPECT_EQ(stream.substr(9, 8), std::string(8, '\xFF'));
}

// Fields are hashed in the order the node holds them and are not sorted first. Code that wants the
// same id for the same content therefore has to keep the field order.
TEST(RevisionHashTest, FieldOrderChangesTheId)
{
    const SerializedNodeField x{Text("x"), SerializedValue(std::int64_t{1})};
    const SerializedNodeField y{Text("y"), SerializedValue(std::int64_t{2})};
    const auto first = makeRevision({makeNode("g", rid(1), {x, y})});
    const auto second = makeRevision({makeNode("g", rid(1), {y, x})});
    EXPECT_NE(computeRevisionID(first.info, first.nodes.span()), computeRevisionID(second.info, second.nodes.span()));
}

TEST(RevisionHashTest, LargeRevisionsHashExactlyTheirStream)
{
    // Large revisions hash while the stream is still being written.
    std::vector<SerializedNode> nodes;
    // Captions of 0 to 299 letters shift the node boundaries all the time, and they alone add up
    // to 2,980,000 bytes, so the stream is far larger than in the tests above.
    for (int i = 0; i < 20'000; ++i)
        nodes.push_back(makeNode("file", rid(i), {{Text("caption"), SerializedValue(std::string(i % 300, 'x'))}}));
    const auto revision = makeRevision(nodes, {{Text("Host"), Text("h")}});
    StringSink sink;
    RevisionStreamWriter writer(sink);
    writer.add(revision.info);
    // The count goes between the info and the nodes, and the cast makes it the 8-byte number the
    // stream has there.
    writer.add(static_cast<std::uint64_t>(nodes.size()));
    for (const SerializedNode& node : nodes)
        writer.add(node);
    writer.flush();
    RevisionID digest;
    SHA512(reinterpret_cast<const unsigned char*>(sink.bytes.data()), sink.bytes.size(), digest.bytes.data());
    EXPECT_EQ(computeRevisionID(revision.info, revision.nodes.span()), digest);
}

TEST(RevisionHashTest, HashingGivesTheSameIdOnWorkerThreads)
{
    std::vector<SerializedNode> nodes;
    for (int i = 0; i < 5000; ++i)
        nodes.push_back(makeNode("file", rid(i), {{Text("caption"), SerializedValue(std::string(40, 'a' + i % 26))}}));
    const auto revision = makeRevision(nodes);
    const RevisionID expected = computeRevisionID(revision.info, revision.nodes.span());
    // Sized before the threads start, so the references they capture stay valid. Each thread
    // writes its own element and they share the revision for reading only, so no lock is needed.
    std::vector<RevisionID> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] { result = computeRevisionID(revision.info, revision.nodes.span()); });
    // The joins must come before the comparison: until then a result may still be being written.
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace quillo
