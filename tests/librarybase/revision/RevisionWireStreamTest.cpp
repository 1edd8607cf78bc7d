/*
 * Checks that a revision read piece by piece through a RevisionWireBody comes out as the same
 * bytes as one encoded in a single call, in BSON and in JSON. revisionOf builds the input, readAll
 * drains a body through a buffer of a chosen size, and revisionToBson and revisionToJson give the
 * text to compare with. The last test is about lifetime instead: a body keeps its revision alive,
 * and must give it up after being destroyed half read.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarybase/revision/RevisionWireStream.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

using test::makeNode;
using test::rid;

// Nodes with values of every kind, so slices hold documents, arrays and texts.
LibraryRevision revisionOf(int count)
{
    // The field n holds i itself, so a slice that is swapped, lost or repeated changes the bytes.
    // Versions run 1, 2, 3, 4, 1 and so on.
    std::vector<SerializedNode> nodes;
    for (int i = 0; i < count; ++i) {
        nodes.push_back(makeNode(
            "group", rid(10 + i),
            {{Text("caption"), SerializedValue(i % 2 ? "a </b> ü" : "plain")},
             {Text("n"), SerializedValue(std::int64_t{i})},
             {Text("ratio"), SerializedValue(i / 3.0)},
             {Text("flag"), SerializedValue(i % 3 == 0)},
             {Text("none"), SerializedValue()},
             {Text("bytes"), SerializedValue(std::vector<std::uint8_t>{1, 2, 255})},
             {Text("when"), SerializedValue(LocalDateTime{1'700'000'000'000'000 + i, 3600})},
             {Text("taken"), SerializedValue(DateTime{2026, 12, 18, 4, 10, 5})},
             {Text("parent"), SerializedValue(rid(i))},
             {Text("members"), SerializedValue(std::vector<NodeID>{rid(1), rid(2)})},
             {Text("pairs"), SerializedValue(std::vector<NodeIDPair>{{rid(3), rid(4)}})},
             {Text("tags"), SerializedValue(test::texts({"x", "ÿ"}))}},
            1 + i % 4));
    }
    LibraryRevision revision = test::makeRevision(std::move(nodes), {{Text("Date"), Text("Tue, 15 Dec 2026 15:18:59 +0100")}});
    revision.info.hash.bytes.fill(5);
    return revision;
}

std::string readAll(RevisionWireBody& body, std::size_t pieceSize)
{
    std::string out;
    std::vector<char> piece(pieceSize);
    // A read may fill less than the buffer, so only n characters are appended; 0 ends the loop.
    // pieceSize must be above 0, or nothing could be read.
    while (std::size_t n = body.read(piece.data(), piece.size()))
        out.append(piece.data(), n);
    return out;
}

// Joined, the pieces are the whole record's bytes, whatever the slice and
// read sizes; BSON announces that length.
TEST(RevisionWireStreamTest, StreamedFormsEqualTheWholeRecords)
{
    struct Case {
        const char* name;
        int nodes;
        std::size_t nodesPerSlice;
        std::size_t pieceSize;
    };
    // With 3 nodes per slice, 6 nodes make two full slices and 7 make slices of 3, 3 and 1. The
    // 2500 nodes reach BSON array keys of four digits, which changes the size of each element and
    // so the announced length.
    const Case cases[] = {
        {"empty", 0, 3, 64},
        {"one node", 1, 3, 1},
        {"slices end with the nodes", 6, 3, 7},
        {"a short last slice", 7, 3, 4096},
        {"one node per slice", 5, 1, 100},
        {"keys past a thousand", 2500, 700, 65536},
    };
    test::runInLoop([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto revision = std::make_shared<const LibraryRevision>(revisionOf(c.nodes));
            const std::vector<std::uint8_t> document = revisionToBson(*revision);
            // The prefix byte counts towards the announced length, which is therefore
            // document.size() + 1.
            const std::string bson = "\x03" + std::string(document.begin(), document.end());

            RevisionWireBody streamed = revisionWireBody(revision, RevisionWireForm::bson, "\x03", c.nodesPerSlice);
            ASSERT_TRUE(streamed.length);
            EXPECT_EQ(*streamed.length, bson.size());
            EXPECT_EQ(readAll(streamed, c.pieceSize), bson);
            EXPECT_EQ(streamed.read(nullptr, 0), 0u); // stays at its end

            RevisionWireBody json = revisionWireBody(revision, RevisionWireForm::json, {}, c.nodesPerSlice);
            EXPECT_FALSE(json.length);
            EXPECT_EQ(readAll(json, c.pieceSize), revisionToJson(*revision));
        }
    });
}

// A reader dropped part way lets go of the revision once the slices still
// being encoded are done.
TEST(RevisionWireStreamTest, ADroppedReaderReleasesTheRevision)
{
    test::runInLoop([&] {
        auto revision = std::make_shared<const LibraryRevision>(revisionOf(200));
        std::weak_ptr<const LibraryRevision> watched = revision;
        {
            // The pointer is moved in, so that no owner is left in this test; a copy kept here
            // would stop watched from ever expiring.
            RevisionWireBody body = revisionWireBody(std::move(revision), RevisionWireForm::bson, {}, 10);
            char piece[100];
            EXPECT_EQ(body.read(piece, sizeof piece), sizeof piece);
        }
        EXPECT_TRUE(test::eventually([&] { return watched.expired(); }));
    });
}

} // namespace
} // namespace quillo
