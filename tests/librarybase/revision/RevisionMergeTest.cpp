/*
 * Edits two copies of a small library graph, diffs both against their common base and checks what
 * mergeRevisions makes of the two diffs. The merge follows references from the root, so a node
 * survives only if the merged lists still lead to it, and nodes come out after those they refer
 * to, with the root last. Where both sides changed the same thing, the higher node version
 * decides, then the preferTarget flag. Later tests use the two callbacks, one called for each
 * merged node and one called after the walk to complete the result, and the last one pins the
 * error messages.
 */
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/revision/RevisionMerge.h"
#include "librarybase/revision/RevisionPatch.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::idsOf;
using test::makeNode;
using test::makeRevision;
using test::messageOf;
using test::rid;

SerializedNodeField field(const char* name, SerializedValue value) { return {Text(name), std::move(value)}; }
SerializedNodeField refs(const char* name, std::vector<NodeID> ids) { return {Text(name), SerializedValue(ids)}; }

// Nodes by id; the root (rid 0) lists the children.
struct Graph {
    // Ordered by id, so the revision lists the nodes by ascending id whatever the order in which a
    // test added them.
    std::map<NodeID, SerializedNode> nodes;

    Graph()
    {
        add(makeNode("library", rid(0), {refs("groups", {rid(1), rid(2), rid(3)})}));
        for (int g = 1; g <= 3; ++g)
            add(makeNode("group", rid(g), {field("caption", SerializedValue(fmt::format("g{}", g)))}));
    }
    // Replaces a node that has the same id.
    void add(SerializedNode node) { nodes[node.id] = std::move(node); }
    // The id must have been added before: for an unknown one the map would create an empty node
    // without type or id, and the field would land there.
    void set(int id, const char* name, SerializedValue value) { nodes[rid(id)].setField(name, std::move(value)); }

    // The root is held back in the loop and appended last, after its groups. A graph without a
    // root fails at nodes.at.
    LibraryRevision revision(std::vector<RevisionHeader> headers = {}) const
    {
        std::vector<SerializedNode> list;
        for (const auto& [id, node] : nodes)
            if (id != rid(0))
                list.push_back(node);
        list.push_back(nodes.at(rid(0)));
        return test::finalized(makeRevision(list, std::move(headers)));
    }
};

// The two sides get different instances, 50 for ours and 60 for theirs, so a test can tell whose
// header the result took.
RevisionHeader instanceHeader(int n) { return {Text("Library-Instance"), Text(rid(n).toString())}; }

// Keeps the inputs beside the result, because tests compare its parents and node order with them.
struct Merged {
    LibraryRevision base;
    RevisionDiff baseDiff;
    RevisionDiff targetDiff;
    LibraryRevision result;
};

// Ours becomes the base diff and theirs the target diff, so preferTarget = true means that theirs
// is preferred. Both diffs have to start from the same base revision that is given to the merge.
Merged mergeOf(const Graph& base, const Graph& ours, const Graph& theirs, bool preferTarget, const MergeSanitizer& sanitize = {})
{
    Merged m;
    m.base = base.revision();
    m.baseDiff = diffRevisions(m.base, ours.revision({instanceHeader(50)}));
    m.targetDiff = diffRevisions(m.base, theirs.revision({instanceHeader(60)}));
    m.result = mergeRevisions(m.base, m.baseDiff, m.targetDiff, preferTarget, sanitize);
    return m;
}

// The reference points into the revision, which must outlive it, so do not pass a temporary. A
// missing node throws, which ends the test with a message instead of an invalid reference.
const SerializedNode& nodeOf(const LibraryRevision& revision, const NodeID& id)
{
    for (const SerializedNode& node : revision.nodes)
        if (node.id == id)
            return node;
    throw std::runtime_error("no such node");
}

TEST(RevisionMergeTest, TwoBranchesGiveTheExpectedNodesAndParents)
{
    const Graph base;
    Graph ours = base;
    ours.set(1, "caption", SerializedValue("ours"));
    ours.add(makeNode("group", rid(4), {field("caption", SerializedValue("g4"))}));
    ours.set(0, "groups", SerializedValue(std::vector<NodeID>{rid(1), rid(2), rid(3), rid(4)}));
    Graph theirs = base;
    theirs.set(2, "caption", SerializedValue("theirs"));
    theirs.add(makeNode("group", rid(5), {field("caption", SerializedValue("g5"))}));
    theirs.set(0, "groups", SerializedValue(std::vector<NodeID>{rid(5), rid(1), rid(2)})); // 3 dropped

    const Merged m = mergeOf(base, ours, theirs, false);
    // The order of the parents is fixed: the base diff's revision first, then the target's. The
    // instance is the target's, 60, although preferTarget is false here.
    EXPECT_EQ(m.result.info.parents.toVector(), (std::vector<RevisionID>{m.baseDiff.info.hash, m.targetDiff.info.hash}));
    EXPECT_EQ(m.result.info.libraryInstance(), rid(60));
    ASSERT_EQ(m.result.info.headers.size(), 4u);
    // The root's list starts as [1, 2, 3]. Theirs puts 5 in front and drops 3, ours appends 4, and
    // both edits apply: [5, 1, 2, 4]. Neither side deleted node 3 itself, but with no reference
    // left to it, it is gone from the result.
    EXPECT_EQ(idsOf(m.result), (std::vector<NodeID>{rid(5), rid(1), rid(2), rid(4), rid(0)}));
    EXPECT_EQ(nodeOf(m.result, rid(0)).getField<SerializedValue::NodeList>("groups").toVector(),
              (std::vector<NodeID>{rid(5), rid(1), rid(2), rid(4)}));
    EXPECT_EQ(nodeOf(m.result, rid(1)).getField<Text>("caption"), "ours");
    EXPECT_EQ(nodeOf(m.result, rid(2)).getField<Text>("caption"), "theirs");
    // The result comes back with its hash already computed, over the merged content.
    EXPECT_NO_THROW(m.result.verifyHash());
}

// Even without a change on either side the merge is a revision of its own, with two parents and a
// new set of headers that begins with the date.
TEST(RevisionMergeTest, NoChangesKeepTheBaseNodes)
{
    const Graph base;
    const Merged m = mergeOf(base, base, base, true);
    EXPECT_EQ(idsOf(m.result), idsOf(m.base));
    EXPECT_EQ(m.result.info.parents.size(), 2u);
    EXPECT_EQ(m.result.info.headers[0].name, "Date");
}

// Theirs edits group 3 and is preferred, yet the edit is lost. Only ours changed the root's list,
// to [1, 2], so the walk from the root never comes to 3, and the preference is not asked.
TEST(RevisionMergeTest, RemovalWinsWhenTheParentLetsGo)
{
    const Graph base;
    Graph ours = base;
    ours.nodes.erase(rid(3));
    ours.set(0, "groups", SerializedValue(std::vector<NodeID>{rid(1), rid(2)}));
    Graph theirs = base;
    theirs.set(3, "caption", SerializedValue("edited"));
    const Merged m = mergeOf(base, ours, theirs, true);
    EXPECT_EQ(idsOf(m.result), (std::vector<NodeID>{rid(1), rid(2), rid(0)}));
}

// Both sides change the same caption, so one has to give way. The preference counts only between
// equal versions: with {false, 1, 2} ours is preferred, but theirs has version 2 and wins.
TEST(RevisionMergeTest, ConflictsFollowPreferenceThenVersion)
{
    struct Case {
        bool preferTarget;
        int oursVersion;
        int theirsVersion;
        const char* expected;
    };
    const Case cases[] = {
        {true, 1, 1, "theirs"},
        {false, 1, 1, "ours"},
        {true, 2, 1, "ours"},   // the base side's higher version wins
        {false, 1, 2, "theirs"},
    };
    for (const Case& c : cases) {
        const Graph base;
        Graph ours = base;
        ours.nodes[rid(1)].version_ = c.oursVersion;
        ours.set(1, "caption", SerializedValue("ours"));
        Graph theirs = base;
        theirs.nodes[rid(1)].version_ = c.theirsVersion;
        theirs.set(1, "caption", SerializedValue("theirs"));
        const Merged m = mergeOf(base, ours, theirs, c.preferTarget);
        const SerializedNode& merged = nodeOf(m.result, rid(1));
        EXPECT_EQ(merged.getField<Text>("caption"), c.expected) << c.preferTarget << c.oursVersion << c.theirsVersion;
        // The merged node takes the higher version whichever caption was chosen, so for 2 and 1 it
        // is 2.
        EXPECT_EQ(merged.version_, std::max(c.oursVersion, c.theirsVersion));
    }
}

// Lists are merged item by item: from [a, b, c] ours inserts x after a and theirs drops c, which
// gives [a, x, b]. These edits do not touch each other, so the preference plays no part in them.
TEST(RevisionMergeTest, FieldsRemovedAddedAndListsMerged)
{
    Graph base;
    base.set(1, "tags", SerializedValue(test::texts({"a", "b", "c"})));
    base.set(1, "note", SerializedValue("n"));
    Graph ours = base;
    ours.set(1, "tags", SerializedValue(test::texts({"a", "x", "b", "c"})));
    // The node is built anew because set can only add or replace a field, and ours has to be
    // without "note".
    ours.nodes[rid(1)] = makeNode("group", rid(1),
                                  {field("caption", SerializedValue("g1")), field("extra", SerializedValue("mine")),
                                   field("tags", SerializedValue(test::texts({"a", "x", "b", "c"})))});
    Graph theirs = base;
    theirs.set(1, "tags", SerializedValue(test::texts({"a", "b"})));
    theirs.set(1, "extra", SerializedValue("yours"));
    // Ours removes "note" but we prefer theirs, which keeps it.
    const Merged m = mergeOf(base, ours, theirs, true);
    const SerializedNode& merged = nodeOf(m.result, rid(1));
    EXPECT_EQ(merged.getField<SerializedValue::StringList>("tags").toVector(), test::texts({"a", "x", "b"}));
    EXPECT_EQ(merged.getField<Text>("note"), "n");
    // Both sides added "extra" with different values and equal versions, so here the preferred
    // side's value is taken whole.
    EXPECT_EQ(merged.getField<Text>("extra"), "yours");
    std::vector<std::string> names;
    for (const auto& f : merged.fields)
        names.push_back(f.name.str());
    // Merged fields are ordered by name. Field order is part of the hash, so it must not depend on
    // which side a field came from.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // The same diffs with the other preference: now the removal of "note" holds and ours supplies
    // "extra".
    const Merged other = mergeOf(base, ours, theirs, false);
    EXPECT_EQ(nodeOf(other.result, rid(1)).findField("note"), nullptr);
    EXPECT_EQ(nodeOf(other.result, rid(1)).getField<Text>("extra"), "mine");
}

// The base has no node 7, so there is nothing to tell whose caption is the change. The versions
// are equal, and the preference alone picks one.
TEST(RevisionMergeTest, NodeAddedByBothComesFromThePreferredSide)
{
    const Graph base;
    Graph ours = base;
    ours.add(makeNode("group", rid(7), {field("caption", SerializedValue("ours"))}));
    ours.set(0, "groups", SerializedValue(std::vector<NodeID>{rid(1), rid(2), rid(3), rid(7)}));
    Graph theirs = base;
    theirs.add(makeNode("group", rid(7), {field("caption", SerializedValue("theirs"))}));
    theirs.set(0, "groups", SerializedValue(std::vector<NodeID>{rid(7), rid(1), rid(2), rid(3)}));
    for (const bool preferTarget : {false, true}) {
        const Merged m = mergeOf(base, ours, theirs, preferTarget);
        EXPECT_EQ(nodeOf(m.result, rid(7)).getField<Text>("caption"), preferTarget ? "theirs" : "ours");
        // Both inserted 7, at different places: both references stay, one node.
        EXPECT_EQ(nodeOf(m.result, rid(0)).getField<SerializedValue::NodeList>("groups").toVector(),
                  (std::vector<NodeID>{rid(7), rid(1), rid(2), rid(3), rid(7)}));
    }
}

TEST(RevisionMergeTest, SharedAndCyclicReferencesAreMergedOnce)
{
    Graph base;
    // Group 1 refers back to the root, which is still being merged at that moment, and group 2 is
    // reached from the root and from groups 1 and 3. The walk has to end despite the circle and
    // must not merge 2 again.
    base.set(1, "link", SerializedValue(std::vector<NodeID>{rid(2), rid(0)}));
    base.set(3, "link", SerializedValue(std::vector<NodeID>{rid(2)}));
    std::map<NodeID, int> seen;
    std::map<NodeID, std::size_t> finishedBefore;
    // Runs once for a node when its own merge is done. The map given to it holds the nodes
    // finished before, so its size is the node's place in the order, and what the callback changes
    // in the node ends up in the result.
    const Merged m = mergeOf(base, base, base, false, [&](const auto& merged, SerializedNode& node) {
        ++seen[node.id];
        finishedBefore[node.id] = merged.size();
        if (node.id == rid(2))
            node.setField("caption", SerializedValue("sanitised"));
    });
    for (const auto& [id, count] : seen)
        EXPECT_EQ(count, 1) << id.toString();
    // Three groups and the root.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(finishedBefore[rid(2)], 0u); // reached first through group 1
    EXPECT_EQ(nodeOf(m.result, rid(2)).getField<Text>("caption"), "sanitised");
}

// Ours removed group 3; theirs linked a new group 4 from it and renamed
// group 2. The completion sees each changed group once, as each side holds
// it, and keeps 3 (4 merged and sanitised before it); a kept node the root
// does not reach is dropped.
TEST(RevisionMergeTest, ACompletionSeesBothSidesAndKeepsNodesTheWalkDidNotReach)
{
    const Graph base;
    Graph ours = base;
    ours.nodes.erase(rid(3));
    ours.set(0, "groups", SerializedValue(std::vector<NodeID>{rid(1), rid(2)}));
    Graph theirs = base;
    theirs.set(2, "caption", SerializedValue("renamed"));
    theirs.set(3, "link", SerializedValue(std::vector<NodeID>{rid(4)}));
    theirs.add(makeNode("group", rid(4), {field("caption", SerializedValue("g4"))}));
    // Both runs keep node 3 in the same way; they differ only in whether the completion puts it
    // back into the root's list.
    for (const bool linked : {true, false}) {
        std::map<NodeID, std::pair<bool, bool>> seen;
        std::vector<NodeID> sanitised;
        const LibraryRevision b = base.revision();
        const LibraryRevision result = mergeRevisions(
            b, diffRevisions(b, ours.revision()), diffRevisions(b, theirs.revision()), false,
            [&](const auto&, SerializedNode& node) { sanitised.push_back(node.id); },
            [&](NodeIDMap<SerializedNode>& merged, MergeSides& sides) {
                EXPECT_EQ(sides.rootID(), rid(0));
                // The filter is by type, so the root, whose list ours changed, is not reported.
                sides.forEachChanged([](std::string_view type) { return type == "group"; },
                                     [&](const SerializedNode* inBase, const SerializedNode* first,
                                         const SerializedNode* second) {
                                         // A side that lacks the node passes null, as ours does
                                         // for 3 and 4, so the id comes from whichever side has
                                         // it.
                                         const NodeID id = (first ? first : second)->id;
                                         EXPECT_EQ(inBase != nullptr, id != rid(4)) << id.toString();
                                         EXPECT_FALSE(seen.count(id)) << id.toString();
                                         seen[id] = {first != nullptr, second != nullptr};
                                         if (id == rid(2)) {
                                             EXPECT_EQ(second->getField<Text>("caption"), "renamed");
                                         }
                                     });
                EXPECT_TRUE(sides.removedByASide(rid(3)));
                // Ours lacks node 4 as well, but the base never had it, so this does not count as
                // a removal.
                EXPECT_FALSE(sides.removedByASide(rid(4)));
                // The walk has already reached group 1. Merging it a second time is refused, so
                // ask for a node here only if the walk did not come to it.
                EXPECT_EQ(messageOf([&] { sides.keep(sides.merge(rid(1))); }),
                          "Node " + rid(1).toString() + " is merged already.");
                // Forgets the nodes sanitised during the walk, so that the check below sees just
                // those that keeping 3 brings in.
                sanitised.clear();
                EXPECT_EQ(sides.keep(sides.merge(rid(3))).getField<SerializedValue::NodeList>("link").size(), 1u);
                EXPECT_EQ(sanitised, (std::vector<NodeID>{rid(4), rid(3)}));
                // The root is merged by now and can still be edited. The result is gathered from
                // the root after this callback, so the new list decides whether 3 and 4 stay.
                if (linked)
                    merged.at(rid(0)).setField("groups", SerializedValue(std::vector<NodeID>{rid(1), rid(2), rid(3)}));
            });
        // Group 2 has both sides although only theirs renamed it: an unchanged side still shows
        // its node.
        const std::map<NodeID, std::pair<bool, bool>> expected{
            {rid(2), {true, true}}, {rid(3), {false, true}}, {rid(4), {false, true}}};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(idsOf(result), linked ? (std::vector<NodeID>{rid(1), rid(2), rid(4), rid(3), rid(0)})
                                        : (std::vector<NodeID>{rid(1), rid(2), rid(0)}));
    }
}

TEST(RevisionMergeTest, Refusals)
{
    const Graph base;
    const LibraryRevision r = base.revision();
    // A revision compared with itself gives a diff without changes, which serves as the neutral
    // side below.
    const RevisionDiff none = diffRevisions(r, r);

    Graph nullRef = base;
    // A null id in a list is not skipped as "no reference"; it is looked up like any other and
    // reported as missing.
    nullRef.set(1, "link", SerializedValue(std::vector<NodeID>{NodeID{}}));
    const RevisionDiff withNull = diffRevisions(r, nullRef.revision());
    EXPECT_EQ(messageOf([&] { mergeRevisions(r, withNull, none, true); }),
              "Missing referenced node " + NodeID{}.toString());

    // Built by hand: the root's list leads to node 8, and the second diff carries only that id, so
    // it changes a node the base does not have.
    RevisionDiff modifiesGhost = none;
    NodeDiff root;
    root.type = Text("library");
    root.version_ = 1;
    root.id = rid(0);
    root.fields.push_back({Text("groups"), ValueDiff(SerializedValue(std::vector<NodeID>{rid(8)}))});
    NodeDiff ghost;
    ghost.id = rid(8);
    modifiesGhost.nodes = {ChangedNode(root), ChangedNode(ghost)};
    EXPECT_EQ(messageOf([&] { mergeRevisions(r, modifiesGhost, none, true); }),
              "Base diff modifies non-existent node " + rid(8).toString());
    // The same diff on the other side, as the message has to name the side at fault.
    EXPECT_EQ(messageOf([&] { mergeRevisions(r, none, modifiesGhost, true); }),
              "Target diff modifies non-existent node " + rid(8).toString());

    NodeDiff wrongType;
    wrongType.type = Text("collection");
    wrongType.version_ = 1;
    wrongType.id = rid(1);
    wrongType.fields.push_back({Text("caption"), ValueDiff(SerializedValue("x"))});
    RevisionDiff typed = none;
    // Given as both sides, so the two diffs agree with each other on "collection" and only the
    // base, where node 1 is a "group", disagrees.
    typed.nodes = {ChangedNode(wrongType)};
    EXPECT_EQ(messageOf([&] { mergeRevisions(r, typed, typed, true); }),
              "Merged diffs and base node do not have matching types.");
    // A base without nodes has no root for the walk to start from, so the merge throws instead of
    // returning an empty revision.
    EXPECT_THROW(mergeRevisions(LibraryRevision{}, none, none, true), std::runtime_error);
}

} // namespace
} // namespace quillo
