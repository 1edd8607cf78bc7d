/*
 * Builds a small library, edits copies of it, and checks that a diff between two revisions,
 * patched onto the first, gives exactly the second. The Library struct holds the editable state,
 * and its revision() turns that state into finalised nodes with an id, so ids can be compared
 * after patching. The tests then go down a level: diffs and patches of single nodes, diffs that
 * must be refused, and two diffs combined into one that patches like both in turn. The last test
 * fixes what happens when one diff names the same field twice.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "librarybase/revision/RevisionPatch.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/MessageOf.h"

namespace quillo::revision_patch_test {
namespace {

using test::makeNode;
using test::makeRevision;
using test::messageOf;
using test::rid;

SerializedNodeField field(const char* name, SerializedValue value) { return {Text(name), std::move(value)}; }

// A small library: the root lists groups 1..n; each group has a caption,
// tags and members (files 100+).
struct Library {
    // Groups by number. A group may stay here while order leaves it out; revision() then emits
    // neither the group nor its members.
    std::map<int, SerializedNode> groups;
    // Decides which groups are emitted and in which order the root lists them. Each number in it
    // must be a key of groups, since revision() looks it up with at(), which throws otherwise.
    std::vector<int> order;
    std::vector<SerializedNode> extra;
    int rootVersion = 1;

    Library()
    {
        for (int g = 1; g <= 4; ++g) {
            // Group 2, for example, gets the caption "group 2", the members rid(102) and rid(202),
            // and the tags a, b, c. Member ids are distinct across groups, so no file is shared.
            groups[g] = makeNode("group", rid(g),
                                 {field("caption", SerializedValue(fmt::format("group {}", g))),
                                  field("items", SerializedValue(std::vector<NodeID>{rid(100 + g), rid(200 + g)})),
                                  field("tags", SerializedValue(test::texts({"a", "b", "c"})))});
            order.push_back(g);
        }
    }

    LibraryRevision revision() const
    {
        std::vector<SerializedNode> nodes;
        std::vector<NodeID> items;
        for (int g : order) {
            items.push_back(rid(g));
            const SerializedNode& group = groups.at(g);
            nodes.push_back(group);
            // Member files are made from the ids in the items field, so an edit that lists a new
            // id such as rid(301) needs no node of its own. A file's content depends on its id
            // alone, so members kept by an edit are equal in both revisions. A group without items
            // contributes no files.
            for (const NodeID& member : group.getField<SerializedValue::NodeList>("items", {}))
                nodes.push_back(makeNode("file", member, {field("name", SerializedValue(member.toString()))}));
        }
        nodes.insert(nodes.end(), extra.begin(), extra.end());
        // The root has to be the last node, because finalized() takes the last node's id as the
        // root. Anything in extra therefore goes in before it.
        nodes.push_back(makeNode("library", rid(0), {field("groups", SerializedValue(items))}, rootVersion));
        return test::finalized(makeRevision(nodes));
    }

    // The group must already exist: operator[] would otherwise create an empty node with no type
    // or id under that number.
    void set(int g, const char* name, SerializedValue value) { groups[g].setField(name, std::move(value)); }
};

TEST(RevisionPatchTest, PatchOfADiffGivesTheTargetsId)
{
    struct Case {
        const char* name;
        std::function<void(Library&)> edit;
    };
    // Each edit starts from a fresh Library, so the cases do not build on each other. "nothing"
    // must give back the base itself, and "version only" changes no field at all, yet the diff
    // still has to carry the new root version.
    const Case cases[] = {
        {"nothing", [](Library&) {}},
        {"caption", [](Library& l) { l.set(2, "caption", SerializedValue("renamed")); }},
        {"member added", [](Library& l) { l.set(1, "items", SerializedValue(std::vector<NodeID>{rid(101), rid(301), rid(201)})); }},
        {"member removed", [](Library& l) { l.set(3, "items", SerializedValue(std::vector<NodeID>{rid(203)})); }},
        {"groups reordered", [](Library& l) { l.order = {4, 1, 2, 3}; }},
        {"group dropped", [](Library& l) { l.order = {1, 2, 4}; }},
        {"group added",
         [](Library& l) {
             // This group has no items field, which also exercises the empty default that
             // revision() passes to getField.
             l.groups[9] = makeNode("group", rid(9), {field("caption", SerializedValue("new"))});
             l.order.push_back(9);
         }},
        {"tags as strings", [](Library& l) { l.set(4, "tags", SerializedValue(test::texts({"b", "c", "d", "e"}))); }},
        {"field kind changed", [](Library& l) { l.set(1, "tags", SerializedValue(std::int64_t{3})); }},
        {"field added", [](Library& l) { l.set(1, "shortcut", SerializedValue("k")); }},
        {"field removed",
         [](Library& l) {
             l.groups[2] = makeNode("group", rid(2), {field("caption", SerializedValue("group 2"))});
         }},
        {"version only", [](Library& l) { l.rootVersion = 2; }},
        {"many edits",
         [](Library& l) {
             // Group 1 is left out of the order below, so this caption never reaches the target.
             // What remains is group 2 without members and the root listing 3 before 2.
             l.set(1, "caption", SerializedValue(""));
             l.set(2, "items", SerializedValue(std::vector<NodeID>{}));
             l.order = {3, 2};
         }},
    };
    const LibraryRevision r1 = Library().revision();
    for (const Case& c : cases) {
        Library edited;
        c.edit(edited);
        const LibraryRevision r2 = edited.revision();
        const RevisionDiff diff = diffRevisions(r1, r2);
        EXPECT_EQ(diff.baseRevision, r1.info.hash) << c.name;
        const LibraryRevision patched = patchRevision(r1, diff);
        // Equal ids alone would not show which part differs if something went wrong; the
        // comparison of the full records that follows also covers node order and stored fields.
        EXPECT_EQ(patched.info.hash, r2.info.hash) << c.name;
        EXPECT_EQ(patched, r2) << c.name;
        // Changes are sorted by id, one per node.
        for (std::size_t i = 1; i < diff.nodes.size(); ++i)
            EXPECT_LT(diff.nodes[i - 1].id(), diff.nodes[i].id()) << c.name;
        // And the reverse direction.
        EXPECT_EQ(patchRevision(r2, diffRevisions(r2, r1)).info.hash, r1.info.hash) << c.name;
    }
}

TEST(RevisionPatchTest, DiffOfARevisionWithItselfIsEmpty)
{
    const LibraryRevision r = Library().revision();
    const RevisionDiff diff = diffRevisions(r, r);
    EXPECT_TRUE(diff.empty());
    // A diff carries the info of its target. Here the target is the base, so the info is the same,
    // id included.
    EXPECT_EQ(diff.info, r.info);
    EXPECT_EQ(patchRevision(r, diff), r);
}

TEST(RevisionPatchTest, NodeDiffs)
{
    // The fields are given as b, then a, on purpose: the sorting check further down needs a node
    // that is not sorted yet.
    const auto a = makeNode("group", rid(1), {field("b", SerializedValue("x")), field("a", SerializedValue("y"))});
    // Only the version: a change without fields.
    const NodeDiff versioned = diffNodes(a, makeNode("group", rid(1), {a.fields[0], a.fields[1]}, 2));
    // empty() looks at fields and not at the version, so a caller that skips empty node diffs
    // would lose the change from version 1 to 2.
    EXPECT_TRUE(versioned.empty());
    EXPECT_EQ(versioned.version_, 2);
    // Only the type: no change at revision level.
    Library library;
    const LibraryRevision r1 = library.revision();
    library.groups[1].type = Text("collection");
    EXPECT_TRUE(diffRevisions(r1, library.revision()).empty());
    // Patched fields come out sorted.
    const SerializedNode patched = patchNode(a, versioned);
    EXPECT_EQ(patched.fields[0].name, "a");
    EXPECT_EQ(patched.version_, 2);

    NodeDiff bad;
    bad.type = a.type;
    bad.id = a.id;
    // The node has no field c, and a change list only describes edits to an old value. Without
    // that value there is nothing for match(1) to copy from, so a new field must come as a full
    // value.
    bad.fields.push_back({Text("c"), ValueDiff(ChangeList<Text>{Change<Text>::match(1)})});
    EXPECT_EQ(messageOf([&] { patchNode(a, bad); }), "New field, but no full new value.");
    // Now c has a full value but is also listed as removed, while the node has no such field. The
    // patch must throw instead of choosing one of the two.
    bad.fields = {{Text("c"), ValueDiff(SerializedValue("z"))}};
    bad.removedFields = {Text("c")};
    EXPECT_THROW(patchNode(a, bad), std::runtime_error);
}

TEST(RevisionPatchTest, PatchRefusals)
{
    const LibraryRevision r1 = Library().revision();
    Library edited;
    edited.set(1, "caption", SerializedValue("x"));
    const LibraryRevision r2 = edited.revision();
    RevisionDiff diff = diffRevisions(r1, r2);
    // The diff's baseRevision is the id of r1, so applying it to its own target is refused
    // although r2 holds nodes with the same ids.
    EXPECT_EQ(messageOf([&] { patchRevision(r2, diff); }), "Applying diff to wrong base revision.");

    RevisionDiff stray = diff;
    NodeDiff ghost;
    // What a ChangedNode is depends on what it is built from: a NodeDiff makes a modification, a
    // bare id makes a removal. A modification needs an old node to work on, and the base has no
    // rid(777).
    ghost.id = rid(777);
    ghost.fields.push_back({Text("caption"), ValueDiff(SerializedValue("boo"))});
    stray.nodes.emplace_back(ghost);
    EXPECT_EQ(messageOf([&] { patchRevision(r1, stray); }), "Changed node not present in base revision.");

    // A removal of a node the base lacks is ignored.
    RevisionDiff extraRemoval = diff;
    extraRemoval.nodes.emplace_back(rid(778));
    EXPECT_EQ(patchRevision(r1, extraRemoval).info.hash, r2.info.hash);

    // Adding a reference to a node that does not exist.
    RevisionDiff dangling = diff;
    NodeDiff root;
    root.type = Text("library");
    root.version_ = 1;
    root.id = rid(0);
    // The full value replaces the root's group list. rid(1) exists but rid(555) is neither in the
    // base nor added by the diff, so the reference cannot be resolved. The message is the same one
    // finalize gives for a missing node.
    root.fields.push_back({Text("groups"), ValueDiff(SerializedValue(std::vector<NodeID>{rid(1), rid(555)}))});
    dangling.nodes.emplace_back(root);
    EXPECT_EQ(messageOf([&] { patchRevision(r1, dangling); }), "Library revision is missing node " + rid(555).toString());
}

TEST(RevisionPatchTest, CombineOfTwoDiffsPatchesLikeBoth)
{
    const LibraryRevision r1 = Library().revision();
    Library second;
    second.set(1, "caption", SerializedValue("one"));
    second.set(2, "tags", SerializedValue(test::texts({"a", "x", "b", "c"})));
    second.groups[9] = makeNode("group", rid(9), {field("caption", SerializedValue("new"))});
    second.order.push_back(9);
    const LibraryRevision r2 = second.revision();
    // A copy, so the third state includes the edits of the second and d23 holds only what changes
    // after r2.
    Library third = second;
    // Seen from r1, the tags of group 2 go from a, b, c to x, b, c, q. The combined diff must drop
    // a, keep the x that the first diff inserted, and append q.
    third.set(2, "tags", SerializedValue(test::texts({"x", "b", "c", "q"})));
    third.set(9, "caption", SerializedValue("newer"));
    // Group 1 leaves the list and group 9 moves to the front, so the root's group list is changed
    // by both diffs.
    third.order = {9, 2, 3, 4};
    const LibraryRevision r3 = third.revision();

    const RevisionDiff d12 = diffRevisions(r1, r2);
    const RevisionDiff d23 = diffRevisions(r2, r3);
    const RevisionDiff combined = combineDiffs(d12, d23);
    EXPECT_EQ(combined.baseRevision, r1.info.hash);
    // The combined diff starts where the first one starts and ends where the second one ends: base
    // of d12, info of d23.
    EXPECT_EQ(combined.info, r3.info);
    EXPECT_EQ(patchRevision(r1, combined).info.hash, r3.info.hash);
    // Group 9 was added and then modified: one added change with the new caption.
    const auto nine = std::find_if(combined.nodes.begin(), combined.nodes.end(), [](const ChangedNode& c) { return c.id() == rid(9); });
    ASSERT_NE(nine, combined.nodes.end());
    ASSERT_EQ(nine->kind(), ChangedNode::Kind::added);
    EXPECT_EQ(nine->added().getField<Text>("caption"), "newer");
    // Group 1 was modified and then removed: removed.
    const auto one = std::find_if(combined.nodes.begin(), combined.nodes.end(), [](const ChangedNode& c) { return c.id() == rid(1); });
    ASSERT_NE(one, combined.nodes.end());
    EXPECT_EQ(one->kind(), ChangedNode::Kind::removed);

    // In the wrong order the diffs do not meet: d23 ends at r3, while d12 expects r1 as its base.
    EXPECT_EQ(messageOf([&] { combineDiffs(d23, d12); }), "Applying diff to wrong base revision.");
    // The empty diff still has r1 as base and target, so d12 can follow it and comes through
    // unchanged.
    const RevisionDiff none = diffRevisions(r1, r1);
    const RevisionDiff withNone = combineDiffs(none, d12);
    EXPECT_EQ(withNone.nodes, d12.nodes);
    EXPECT_EQ(withNone.info, d12.info);
}

TEST(RevisionPatchTest, CombineOfNodeDiffs)
{
    NodeDiff removes;
    removes.removedFields = {Text("a"), Text("b")};
    NodeDiff addsBack;
    addsBack.fields = {{Text("a"), ValueDiff(SerializedValue("again"))}};
    const NodeDiff combined = combineNodeDiffs(removes, addsBack);
    // The field a is removed and then set again, so it moves from the removed names to the changed
    // fields. Only b is still removed.
    EXPECT_EQ(combined.removedFields, std::vector<Text>{Text("b")});
    ASSERT_EQ(combined.fields.size(), 1u);
    EXPECT_EQ(combined.fields[0].name, "a");

    NodeDiff first;
    first.fields = {{Text("t"), ValueDiff(ChangeList<Text>{Change<Text>::match(std::vector<Text>{Text("a")}),
                                                            Change<Text>::insert(std::vector<Text>{Text("x")})})}};
    NodeDiff second;
    second.fields = {{Text("t"), ValueDiff(ChangeList<Text>{Change<Text>::match(std::vector<Text>{Text("a")}),
                                                             Change<Text>::remove(std::vector<Text>{Text("x")})})}};
    const NodeDiff both = combineNodeDiffs(first, second);
    ASSERT_EQ(both.fields.size(), 1u);
    // Starting from [a], the first script gives [a, x] and the second takes x away again. The
    // insert and the remove cancel out, leaving a plain match of a; the field stays listed even
    // though its net effect is nothing.
    EXPECT_EQ(both.fields[0].value, ValueDiff(ChangeList<Text>{Change<Text>::match(std::vector<Text>{Text("a")})}));
}

// A name repeated in one diff (outside data may hold that): the first of a
// node's fields so named is patched, and a name the node lacks is added by
// its first change and patched by the later ones.
TEST(RevisionPatchTest, RepeatedNamesPatchTheFirstFieldSoNamed)
{
    const auto a = makeNode("group", rid(1),
                            {field("t", SerializedValue(test::texts({"a"}))), field("t", SerializedValue("second"))});
    NodeDiff diff;
    diff.type = a.type;
    diff.id = a.id;
    // Keeps one item and adds x, so it fits a list of exactly one text such as ["a"]. The match is
    // given by count, so it does not depend on what that item is.
    const ValueDiff append(ChangeList<Text>{Change<Text>::match(1), Change<Text>::insert(test::texts({"x"}))});
    diff.fields = {{Text("t"), append},
                   {Text("n"), ValueDiff(SerializedValue(test::texts({"a"})))},
                   {Text("n"), append}};
    const SerializedNode patched = patchNode(a, diff);
    ASSERT_EQ(patched.fields.size(), 3u);
    // The result is sorted by name, and the two fields named t keep their order. n was created as
    // ["a"] by its first change and extended to ["a", "x"] by its second.
    EXPECT_EQ(patched.fields[0], field("n", SerializedValue(test::texts({"a", "x"}))));
    EXPECT_EQ(patched.fields[1], field("t", SerializedValue(test::texts({"a", "x"}))));
    EXPECT_EQ(patched.fields[2], field("t", SerializedValue("second")));

    // Combined, the later diff's script follows the first of the earlier's.
    NodeDiff first;
    first.fields = {{Text("t"), ValueDiff(SerializedValue(test::texts({"a"})))}, {Text("t"), ValueDiff()}};
    NodeDiff second;
    second.fields = {{Text("t"), append}};
    const NodeDiff both = combineNodeDiffs(first, second);
    // The repeated t of the earlier diff, an unchanged entry, does not survive. The append has
    // been applied to the full value ["a"], giving one full value instead of a value plus a
    // script.
    ASSERT_EQ(both.fields.size(), 1u);
    EXPECT_EQ(both.fields[0].value, ValueDiff(SerializedValue(test::texts({"a", "x"}))));
}

} // namespace
} // namespace quillo::revision_patch_test
