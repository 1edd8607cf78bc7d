/*
 * Checks the records a library revision is made of, from the smallest up: the hex form of revision
 * ids, runs of list edits, diff records, headers and their dates, and finally finalize and
 * verifyHash. Finalising orders the nodes from a given root and stores the id in info.hash, which
 * verifyHash later checks against the content. The tests therefore call finalize before
 * verifyHash, and change nodes or headers afterwards to see the mismatch reported.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "librarybase/revision/RevisionHeaders.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

using test::idsOf;
using test::makeNode;
using test::makeRevision;
using test::rid;

// A field holding a list of node references, which finalize follows to find the nodes reachable
// from the root.
SerializedNodeField ref(const char* name, std::vector<NodeID> ids) { return {Text(name), SerializedValue(ids)}; }

// Only the headers are filled in; the id and the parents keep their defaults, which is enough for
// the header readers.
RevisionInfo infoWith(std::vector<RevisionHeader> headers)
{
    RevisionInfo info;
    info.headers = SharedArray<RevisionHeader>(std::move(headers));
    return info;
}

// ---- ids ----------------------------------------------------------------------

TEST(RevisionIDTest, HexTextRoundTripsInUpperCaseAndReadsLowerCase)
{
    RevisionID id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i)
        id.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The bytes start with 3 and 10, hence "030A": two digits per byte with a leading zero where
    // needed. Later values pass 255 and wrap in the cast, so high bytes are covered too.
    const std::string text = id.toHexString();
    EXPECT_EQ(text.size(), 128u);
    EXPECT_EQ(text.substr(0, 4), "030A");
    EXPECT_EQ(RevisionID::fromHexString(text), id);
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(RevisionID::fromHexString(lower), id);
    EXPECT_TRUE(RevisionID{}.isZero());
    EXPECT_FALSE(id.isZero());
}

TEST(RevisionIDTest, FromHexStringRefusesNonHexDigitsAndWrongLengths)
{
    const std::string good(128, 'a');
    // Besides lengths of 127 and 129 and a bad digit at either end, the last two strings have the
    // right length but end in a blank or a minus sign before a digit. A general number parser
    // could accept such a pair, so each character has to be checked as a hex digit.
    for (const std::string& bad : {good.substr(1), good + "a", std::string(127, 'a') + "g", "x" + std::string(127, '0'),
                                  std::string(126, '0') + " 0", std::string(126, '0') + "-1"})
        EXPECT_THROW(RevisionID::fromHexString(bad), std::runtime_error) << bad;
}

// ---- edit runs ---------------------------------------------------------------------

TEST(ChangeTest, RunsByItemsAndByCount)
{
    using C = Change<NodeID>;
    const C byCount = C::match(5);
    const C byItems = C::match(std::vector<NodeID>{rid(1), rid(2), rid(3), rid(4), rid(5)});
    // A run can hold its items or just their number. Both have the length 5, but they are not
    // equal, so comparing scripts needs the same form on both sides.
    EXPECT_NE(byCount, byItems);
    EXPECT_EQ(byCount.effectiveLength(), 5);
    EXPECT_EQ(byItems.effectiveLength(), 5);

    const C empty = C::remove(0);
    EXPECT_FALSE(empty.hasItems());
    EXPECT_EQ(empty.effectiveLength(), 0);
    // An empty run prints as an empty list and not as a count of 0, unlike the run of 12 below.
    EXPECT_EQ(empty.toString(), "remove []");
    EXPECT_EQ(C::match(12).toString(), "match 12");

    // takeFirstN returns a new run and keeps the form of the original, with items or by count.
    // dropFirstN changes the run in place, hence the copies.
    EXPECT_EQ(byItems.takeFirstN(2), C::match(std::vector<NodeID>{rid(1), rid(2)}));
    EXPECT_EQ(byCount.takeFirstN(2), C::match(2));
    C dropped = byItems;
    dropped.dropFirstN(3);
    EXPECT_EQ(dropped, C::match(std::vector<NodeID>{rid(4), rid(5)}));
    EXPECT_EQ(byItems.effectiveLength(), 5); // the copy was not touched
    // Only two items are left, so this uses up the run. It keeps its kind and has length 0, which
    // lets a caller test the length after consuming a run to the end.
    dropped.dropFirstN(2);
    EXPECT_EQ(dropped.kind(), ChangeKind::match);
    EXPECT_EQ(dropped.effectiveLength(), 0);
    C counted = byCount;
    counted.dropFirstN(5);
    EXPECT_EQ(counted.effectiveLength(), 0);
}

TEST(ChangeTest, TextFormsQuoteStrings)
{
    std::vector<Text> items;
    items.emplace_back("a\"b");
    items.emplace_back("c\\");
    const auto change = Change<Text>::insert(std::move(items));
    // Quotes and backslashes inside a string are escaped and the items are separated by a blank,
    // so the borders between texts stay visible. Node ids below are printed without quotes.
    EXPECT_EQ(change.toString(), R"(insert ["a\"b" "c\\"])");
    const auto ids = Change<NodeID>::remove(std::vector<NodeID>{rid(1)});
    EXPECT_EQ(ids.toString(), "remove [" + rid(1).toString() + "]");
}

TEST(ChangeRecordsTest, EqualityAndIds)
{
    EXPECT_EQ(ValueDiff(), ValueDiff());
    EXPECT_EQ(ValueDiff().kind(), ValueDiff::Kind::unchanged);
    NodeDiff versionOnly;
    versionOnly.version_ = 3;
    // Neither empty() looks beyond the listed changes: a node diff may still carry a new version,
    // and a revision diff new headers. Code that uses empty() to mean "nothing to do" would lose
    // those.
    EXPECT_TRUE(versionOnly.empty());
    RevisionDiff diff;
    diff.info.headers = SharedArray<RevisionHeader>({RevisionHeader{Text("a"), Text("b")}});
    EXPECT_TRUE(diff.empty());

    NodeDiff modified;
    modified.id = rid(4);
    const ChangedNode removed(rid(4));
    const ChangedNode changed(modified);
    EXPECT_EQ(removed.id(), changed.id());
    // A removal and a modification of one node share the id but are different changes, so the id
    // alone does not identify a change.
    EXPECT_NE(removed, changed);
    EXPECT_EQ(std::hash<ChangedNode>{}(ChangedNode(modified)), std::hash<ChangedNode>{}(changed));

    const NodeDiffField field{Text("items"), ValueDiff(ChangeList<NodeID>{Change<NodeID>::match(2)})};
    EXPECT_EQ(field.toString(), "items: (nodeListChanges: [match 2])");
    EXPECT_EQ((NodeDiffField{Text("x"), ValueDiff()}).toString(), "x: unchanged");
}

// ---- headers ---------------------------------------------------------------------

TEST(RevisionHeadersTest, DateTextIsEnglishRfc5322AtTheOffset)
{
    // 2026-12-15 14:18:59 UTC.
    const std::int64_t instant = 1'797'344'339;
    EXPECT_EQ(formatRfc5322Date(instant, 3600), "Tue, 15 Dec 2026 15:18:59 +0100");
    EXPECT_EQ(formatRfc5322Date(instant, 0), "Tue, 15 Dec 2026 14:18:59 GMT");
    // The offset is in seconds, here -19800, and is added to the instant: 14:18:59 less 5:30 is
    // 08:48:59. An offset of 0 is written as GMT, not as +0000.
    EXPECT_EQ(formatRfc5322Date(instant, -(5 * 3600 + 1800)), "Tue, 15 Dec 2026 08:48:59 -0530");
    EXPECT_EQ(formatRfc5322Date(0, 0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(RevisionHeadersTest, DatesParseWithTheirZone)
{
    constexpr std::int64_t tick = LocalDateTime::ticksPerSecond;
    const std::int64_t unix1970 = ULID::unix_base;
    struct Case {
        const char* text;
        // No value means that the text must be refused; the offset is then not looked at.
        std::optional<std::int64_t> unixSeconds;
        std::int64_t offsetMinutes;
    };
    // Weekday and seconds may be left out, but the zone may not. Short years are widened: 99 is
    // 1999, while 00 and 100 both give 2000. Years are accepted from 1900 to 29000, with 1899 and
    // 29001 just outside. Days that the month does not have, such as 0 or 31 February, and text
    // after the zone are refused.
    const Case cases[] = {
        {"Tue, 15 Dec 2026 15:18:59 +0100", 1'797'344'339, 60},
        {"15 Dec 2026 14:18:59 GMT", 1'797'344'339, 0},
        {"Thu, 1 Jan 1970 00:00 -0530", 5 * 3600 + 1800, -330},
        {"Fri, 01 Jan 99 00:00:00 EST", 915'166'800, -300},
        {"01 Jan 00 00:00:00 UT", 946'684'800, 0},
        {"01 Jan 100 00:00:00 +0000", 946'684'800, 0},
        {"01 Jan 1899 00:00:00 +0000", std::nullopt, 0},
        {"01 Jan 10000 00:00:00 +0000", 253'402'300'800, 0},
        {"Wed, 31 Dec 29000 23:59:59 GMT", 853'015'967'999, 0},
        {"01 Jan 29001 00:00:00 +0000", std::nullopt, 0},
        {"01 Jan 99999999 00:00:00 +0000", std::nullopt, 0},
        {"00 Jan 2020 00:00:00 +0000", std::nullopt, 0},
        {"Sun, 00 Mar 2020 00:00:00 +0000", std::nullopt, 0},
        {"not a date", std::nullopt, 0},
        {"31 Feb 2020 00:00:00 +0000", std::nullopt, 0},
        {"01 Jan 2020 00:00:00", std::nullopt, 0},
        {"01 Jan 2020 00:00:00 +0000 trailing", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = parseRfc5322Date(c.text);
        if (!c.unixSeconds) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        // stdTime is in UTC and counts ticks from an earlier origin, so the Unix epoch is added
        // first. Midnight at -0530 is thus 19800 seconds after midnight UTC, and the zone itself
        // is kept apart in utcOffset as -19800 seconds in ticks.
        EXPECT_EQ(parsed->stdTime, unix1970 + *c.unixSeconds * tick) << c.text;
        EXPECT_EQ(parsed->utcOffset, c.offsetMinutes * 60 * tick) << c.text;
    }
}

TEST(RevisionHeadersTest, ReadersTakeTheFirstHeaderOfAnyCase)
{
    const NodeID instance = rid(42);
    // A missing header gives the default value and no exception.
    EXPECT_EQ(RevisionInfo{}.date(), LocalDateTime{});
    EXPECT_EQ(RevisionInfo{}.libraryInstance(), NodeID{});

    const auto lower = infoWith({{Text("date"), Text("01 Jan 2000 00:00:00 GMT")}, {Text("LIBRARY-INSTANCE"), Text(instance.toString())}});
    EXPECT_NE(lower.date(), LocalDateTime{});
    EXPECT_EQ(lower.libraryInstance(), instance);

    const auto badFirst = infoWith({{Text("Date"), Text("soon")}, {Text("Date"), Text("01 Jan 2000 00:00:00 GMT")}});
    // The first Date decides even when it cannot be parsed. The reader does not go on to the valid
    // second one.
    EXPECT_EQ(badFirst.date(), LocalDateTime{});

    const auto shortId = infoWith({{Text("Library-Instance"), Text(instance.toString().substr(1))}});
    // An id one character short counts as no id at all.
    EXPECT_EQ(shortId.libraryInstance(), NodeID{});
}

TEST(RevisionHeadersTest, StandardHeadersAreAppendedInOrder)
{
    auto info = infoWith({{Text("Date"), Text("01 Jan 2000 00:00:00 GMT")}});
    // Taken before the call so that the added date can be bracketed between two clock readings,
    // both in whole seconds like the header text.
    const auto before = std::time(nullptr);
    addStandardHeaders(info, rid(9));
    ASSERT_EQ(info.headers.size(), 5u);
    const char* names[] = {"Date", "Date", "Host", "Library-Instance", "User"};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(info.headers[i].name, names[i]);
    EXPECT_EQ(info.headers[3].value.view(), rid(9).toString());
    // The first Date still wins; the new one reads back as the call's second.
    EXPECT_EQ(info.date(), *parseRfc5322Date("01 Jan 2000 00:00:00 GMT"));
    const auto added = parseRfc5322Date(info.headers[1].value.view());
    ASSERT_TRUE(added);
    // Ticks back to Unix seconds: take off the epoch, then divide by the ticks in a second.
    const std::int64_t seconds = (added->stdTime - ULID::unix_base) / LocalDateTime::ticksPerSecond;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, std::time(nullptr));
    // The call appends without replacing, so an info that already had a Date now has two with the
    // same spelling, which the uniqueness check refuses.
    EXPECT_THROW(requireUniqueHeaderNames(info), std::runtime_error);
}

TEST(RevisionHeadersTest, DuplicateNamesAreRefused)
{
    // Names are compared exactly here, so "Date" and "date" may stand side by side, although the
    // readers above match names in any case.
    EXPECT_NO_THROW(requireUniqueHeaderNames(infoWith({{Text("Date"), Text("a")}, {Text("date"), Text("b")}})));
    try {
        requireUniqueHeaderNames(infoWith({{Text("Host"), Text("a")}, {Text("Host"), Text("b")}}));
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Duplicate revision header name: Host");
    }
}

// ---- finalisation ------------------------------------------------------------------

TEST(FinalizeTest, OrdersPostOrderDropsUnreachableAndSharesOneOccurrence)
{
    // root -> a, b; a -> c; b -> c; d unreachable.
    auto revision = makeRevision({
        makeNode("n", rid(4), {}),                                      // d
        makeNode("n", rid(3), {}),                                      // c
        makeNode("n", rid(0), {ref("items", {rid(1), rid(2)})}),         // root
        makeNode("n", rid(2), {ref("items", {rid(3)})}),                 // b
        makeNode("n", rid(1), {ref("items", {rid(3)})}),                 // a
    });
    revision.finalize(rid(0));
    // References are followed in list order and a node comes after those it refers to: c is placed
    // while visiting a, b finds it already placed, and the root comes last. d is reached from
    // nowhere and is dropped.
    EXPECT_EQ(idsOf(revision), (std::vector<NodeID>{rid(3), rid(1), rid(2), rid(0)}));

    // After finalising, the indexes 2, 0, 3, 1 stand for b, c, root, a. The id must not depend on
    // the order in which the nodes were supplied.
    auto reordered = makeRevision({revision.nodes[2], revision.nodes[0], revision.nodes[3], revision.nodes[1]});
    reordered.finalize(rid(0));
    EXPECT_EQ(reordered.info.hash, revision.info.hash);
    EXPECT_NO_THROW(revision.verifyHash());
    const RevisionID before = revision.info.hash;
    // Finalising again must change nothing, since the nodes are already in their final order.
    revision.finalize(rid(0));
    EXPECT_EQ(revision.info.hash, before);
}

TEST(FinalizeTest, CyclesNullReferencesAndPairs)
{
    auto revision = makeRevision({
        makeNode("n", rid(1), {ref("back", {rid(0), NodeID{}})}),
        makeNode("n", rid(2), {}),
        makeNode("n", rid(0),
                 {{Text("pairs"), SerializedValue(std::vector<NodeIDPair>{{rid(2), rid(1)}})},
                  {Text("single"), SerializedValue(NodeID{})}}),
    });
    revision.finalize(rid(0));
    // The pair is read first member first, so 2 comes before 1 despite the input order. Node 1
    // points back to the root, which is already being visited, so the walk does not go round
    // again. The empty ids are skipped and not reported as missing.
    EXPECT_EQ(idsOf(revision), (std::vector<NodeID>{rid(2), rid(1), rid(0)}));
}

TEST(FinalizeTest, LaterDuplicateWins)
{
    auto revision = makeRevision({
        makeNode("n", rid(1), {{Text("v"), SerializedValue(std::int64_t{1})}}),
        makeNode("n", rid(1), {{Text("v"), SerializedValue(std::int64_t{2})}}),
        makeNode("n", rid(0), {ref("items", {rid(1)})}),
    });
    revision.finalize(rid(0));
    // Both copies have the same id, so one remains besides the root: the later one in the input,
    // with v equal to 2.
    ASSERT_EQ(revision.nodes.size(), 2u);
    EXPECT_EQ(revision.nodes[0].getField<std::int64_t>("v"), 2);
}

TEST(FinalizeTest, MissingNodeLeavesTheRevisionUnchanged)
{
    auto revision = makeRevision({makeNode("n", rid(0), {ref("items", {rid(5)})})});
    const LibraryRevision before = revision;
    try {
        revision.finalize(rid(0));
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Library revision is missing node " + rid(5).toString());
    }
    // A failed finalize leaves nodes, order and info as they were, so the caller can go on using
    // the revision after catching the error.
    EXPECT_EQ(revision, before);
    EXPECT_THROW(revision.finalize(rid(9)), std::runtime_error);
    // An empty id is skipped as a reference but is an error as the root, just like a root id that
    // no node has.
    EXPECT_THROW(revision.finalize(NodeID{}), std::runtime_error);
}

TEST(FinalizeTest, ContentThatDoesNotMatchItsIdIsRefused)
{
    auto revision = test::finalized(makeRevision({makeNode("n", rid(0), {{Text("caption"), SerializedValue("a")}})}));
    EXPECT_NO_THROW(revision.verifyHash());
    auto tampered = revision;
    // The copy keeps the id stored by finalize, so verifyHash compares the new caption with an id
    // made from the old one.
    tampered.nodes = SharedArray<SerializedNode>({makeNode("n", rid(0), {{Text("caption"), SerializedValue("b")}})});
    EXPECT_THROW(tampered.verifyHash(), std::runtime_error);
    auto renamed = revision;
    // The id covers the headers as well as the nodes: a header changed after finalising needs a
    // new finalize.
    renamed.info.headers = SharedArray<RevisionHeader>({RevisionHeader{Text("X"), Text("y")}});
    EXPECT_THROW(renamed.verifyHash(), std::runtime_error);
}

TEST(FinalizeTest, RunsFromATaskOnTheEventLoop)
{
    std::vector<SerializedNode> nodes;
    std::vector<NodeID> children;
    for (int i = 1; i <= 5000; ++i) {
        nodes.push_back(makeNode("file", rid(i), {{Text("caption"), SerializedValue("x")}}));
        children.push_back(rid(i));
    }
    nodes.push_back(makeNode("library", rid(0), {ref("files", children)}));
    // Both revisions are built from the same 5001 nodes, and makeRevision takes its list by value,
    // so finalising one cannot affect the other.
    LibraryRevision outside = makeRevision(nodes);
    outside.finalize(rid(0));
    LibraryRevision inside = makeRevision(nodes);
    test::runInLoop([&] {
        inside.finalize(rid(0));
        inside.verifyHash();
    });
    // Running inside a task must make no difference to node order, content or id.
    EXPECT_EQ(inside, outside);
}

} // namespace
} // namespace quillo
