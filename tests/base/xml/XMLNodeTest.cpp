/*
 * Checks the in-memory XML tree through its public calls: attributes, child order, removal, id
 * lookup, equality, deep copies and moves. Each test builds its own documents, so no state passes
 * between them. The equality, copy and move tests start from the one small tree that `build`
 * makes, and `childNames` turns a child list into names that can be compared in one step. Two
 * points recur: a node knows the document that owns it, and references to nodes stay usable while
 * the tree around them changes.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/xml/XMLDocument.h"
#include "tests/base/xml/ProcessorTime.h"

namespace quillo {
namespace {

// Names of a node's children, in order.
std::vector<std::string> childNames(const XMLNode& node)
{
    std::vector<std::string> names;
    // The callback returns nothing here, while the iteration tests below return an int, so
    // `opApply` has to accept both kinds. A callback without a result visits the whole list.
    node.opApply([&](const XMLNode& child) { names.push_back(child.name()); });
    return names;
}

TEST(XMLNodeTest, AttributesChildrenAndRemoval)
{
    XMLDocument document;
    XMLNode& root = document.rootNode();
    // A root that was never given a name reports this placeholder, not an empty string. The
    // moved-from document further down must return to the same state.
    EXPECT_EQ(root.name(), "$invalid");
    EXPECT_EQ(root.firstChild(), nullptr);
    EXPECT_EQ(root.lastChild(), nullptr);
    EXPECT_EQ(&root.document(), &document);

    root.setAttribute("a", "1");
    EXPECT_EQ(root.getAttribute("a", "none"), "1");
    EXPECT_EQ(root.getAttribute("b", "none"), "none");
    // Without a fallback argument a missing attribute reads as an empty string, so this form
    // cannot tell a missing attribute from an empty one.
    EXPECT_EQ(root.getAttribute("b"), "");

    XMLNode& a = root.addNode("a");
    // A text node is an ordinary child: its name is "$text" and its text sits in the attribute
    // "content". That is why it shows up in `childNames` between "a" and "c".
    XMLNode& text = root.addTextNode("hello");
    XMLNode& c = root.addNode("c");
    EXPECT_EQ(&a.document(), &document);
    EXPECT_TRUE(text.isText());
    EXPECT_EQ(text.getAttribute("content"), "hello");
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"a", "$text", "c"}));
    EXPECT_EQ(root.firstChild(), &a);
    EXPECT_EQ(root.lastChild(), &c);

    // Removal hands ownership to the caller. The pointer is the same object that `text` refers to,
    // so `text` stays valid as long as `removed` lives.
    std::unique_ptr<XMLNode> removed = root.removeNode(text);
    EXPECT_EQ(removed.get(), &text);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(root.childCount(), 2u);
}

TEST(XMLNodeTest, AttributesKeepTheirOrderThroughManyChangesAndRemovals)
{
    // Enough attributes that lookups go through the name index, then few again.
    XMLDocument document;
    XMLAttributes& attributes = document.rootNode().attributes();
    std::vector<std::pair<std::string, std::string>> expected;
    // Counting down makes insertion order differ from numeric order: index k of `expected` holds
    // the name "n" + (40 - k). A container that sorted its names would fail the comparisons below.
    for (int i = 40; i > 0; --i) {
        attributes.set("n" + std::to_string(i), std::to_string(i));
        expected.emplace_back("n" + std::to_string(i), std::to_string(i));
    }
    // Setting a name that exists must replace the value where it stands. "n20" was added at index
    // 40 - 20 = 20, so the same index changes in `expected`.
    attributes.set("n20", "twenty");
    expected[20].second = "twenty";
    // Removes n1, n4 and so on up to n40, 14 of the 40 entries. The first pass takes the last
    // entry and the final pass the front one, so both ends and the middle are covered. The changed
    // "n20" is not among them and stays.
    for (int i = 1; i <= 40; i += 3) {
        // A separate copy of the name is needed, because the second `erase`, the lookups and the
        // messages still use it after the entry is gone.
        const std::string name = "n" + std::to_string(i);
        // The name given may be the attribute's own.
        const std::string& own = std::find_if(attributes.begin(), attributes.end(), [&](const auto& e) {
                                     return e.first == name;
                                 })->first;
        // `own` refers to the key inside the entry being erased, so `erase` may not read its
        // argument after destroying that entry. The reference is dead after this call.
        EXPECT_TRUE(attributes.erase(own)) << name;
        EXPECT_FALSE(attributes.erase(name)) << name;
        std::erase_if(expected, [&](const auto& e) { return e.first == name; });
        ASSERT_EQ(std::vector(attributes.begin(), attributes.end()), expected) << name;
        // Looks up each survivor by name after each removal. Comparing the order alone would not
        // notice a lookup that still points at positions from before the entries moved up.
        for (const auto& [n, value] : expected)
            ASSERT_TRUE(attributes.find(n) && *attributes.find(n) == value) << n << " after erasing " << name;
        EXPECT_EQ(attributes.find(name), nullptr);
    }
    // "n1" was erased in the first pass, so this adds a new entry, which belongs at the end.
    attributes.set("n1", "again");
    EXPECT_EQ(attributes.end()[-1], XMLAttributes::Entry("n1", "again"));
    attributes.clear();
    // "n2" survived the removals, so finding nothing here shows that `clear` also emptied whatever
    // serves the lookup.
    EXPECT_EQ(attributes.find("n2"), nullptr);
    attributes.set("n2", "2");
    EXPECT_EQ(document.rootNode().getAttribute("n2"), "2");
}

TEST(XMLNodeTest, OpApplyMayRemoveTheCurrentChildAndStopsOnNonZero)
{
    XMLDocument document;
    XMLNode& root = document.rootNode();
    for (const char* name : {"a", "b", "c", "d"})
        root.addNode(name);

    // The first non-zero result ends the walk and becomes the result of `opApply`: "a" and "b"
    // give 0, "c" gives 7, and "d" is not needed.
    EXPECT_EQ(root.opApply([](XMLNode& child) { return child.name() == "c" ? 7 : 0; }), 7);

    int visited = 0;
    EXPECT_EQ(root.opApply([&](XMLNode& child) {
        ++visited;
        // The returned owner is dropped at once, which destroys `child` inside its own callback.
        // The callback must not touch `child` afterwards, and the walk must not need it to reach
        // the next sibling. Four visits show that none was skipped.
        if (child.name() != "b")
            child.document().rootNode().removeNode(child);
        return 0;
    }),
              0);
    EXPECT_EQ(visited, 4);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"b"}));
}

TEST(XMLNodeTest, FindsElementsById)
{
    XMLDocument document;
    XMLNode& root = document.rootNode();
    root.name("r");
    XMLNode& first = root.addNode("a");
    XMLNode& deep = first.addNode("b");
    deep.setAttribute("id", "x");
    XMLNode& later = root.addNode("c");
    later.setAttribute("id", "x");
    later.setAttribute("name", "y");
    XMLNode& other = later.addNode("d");
    other.setAttribute("id", "z");

    // An empty id matches a node that has no id. The document search includes the root itself,
    // while `findId` starts below the node it is called on. Hence the root is found here, but
    // `root.findId("")` gives its first child, and `later.findId("x")` gives null although `later`
    // carries that id.
    EXPECT_EQ(document.getElementById(""), &root);
    // Two nodes carry "x". The search goes depth first in document order, so the nested "b" under
    // "a" comes before the shallower "c".
    EXPECT_EQ(document.getElementById("x"), &deep);
    EXPECT_EQ(document.getElementById("z"), &other);
    EXPECT_EQ(document.getElementById("missing"), nullptr);
    EXPECT_EQ(root.findId(""), &first);
    EXPECT_EQ(later.findId("x"), nullptr);

    // With an id of its own the root wins the search for "x" and no longer matches the empty id,
    // which then falls to "a".
    root.setAttribute("id", "x");
    EXPECT_EQ(document.getElementById("x"), &root);
    EXPECT_EQ(document.getElementById(""), &first);
}

// r(a="1" b="2") { c { "t" } d }
void build(XMLNode& root, bool swapAttributes, bool swapChildren, const char* text = "t")
{
    // Only adds and sets, never clears. On a root that is already built, the attributes keep their
    // values and another "c" and "d" are appended, which the equality test makes use of.
    root.name("r");
    if (swapAttributes) {
        root.setAttribute("b", "2");
        root.setAttribute("a", "1");
    } else {
        root.setAttribute("a", "1");
        root.setAttribute("b", "2");
    }
    if (swapChildren)
        root.addNode("d");
    root.addNode("c").addTextNode(text);
    if (!swapChildren)
        root.addNode("d");
}

TEST(XMLNodeTest, Equality)
{
    XMLDocument reference;
    build(reference.rootNode(), false, false);

    struct Case {
        bool swapAttributes;
        bool swapChildren;
        const char* text;
        bool equal;
    };
    // The order of attributes does not count for equality, but the order of children and their
    // text do.
    const Case cases[] = {
        {false, false, "t", true},
        {true, false, "t", true},
        {false, true, "t", false},
        {false, false, "u", false},
    };
    for (const Case& c : cases) {
        XMLDocument other;
        build(other.rootNode(), c.swapAttributes, c.swapChildren, c.text);
        EXPECT_EQ(reference.rootNode() == other.rootNode(), c.equal);
    }

    XMLDocument extra;
    build(extra.rootNode(), false, false);
    // The extra attribute is on the right-hand side only. A comparison that merely looked up the
    // left side's attributes in the right would find them equal, so the counts must matter too.
    extra.rootNode().setAttribute("c", "3");
    EXPECT_FALSE(reference.rootNode() == extra.rootNode());
    build(extra.rootNode(), false, false);
    EXPECT_FALSE(reference.rootNode() == extra.rootNode());
}

TEST(XMLNodeTest, ComparingManyAttributesTakesNoLongerThanManyChildren)
{
    // 20,000 attributes in opposite orders, against the same pairs as one
    // attribute on each of 20,000 children.
    constexpr int count = 20000;
    XMLDocument forward, backward, children, childrenAgain;
    for (int i = 0; i < count; ++i) {
        // The two names run towards each other: i = 0 gives "a0" and "a19999". With opposite
        // orders, a plain scan for each name would pass about 10,000 entries on average, some 200
        // million in total.
        const std::string name = "a" + std::to_string(i), reversed = "a" + std::to_string(count - 1 - i);
        forward.rootNode().setAttribute(name, name);
        backward.rootNode().setAttribute(reversed, reversed);
        children.rootNode().addNode("c").setAttribute(name, name);
        childrenAgain.rootNode().addNode("c").setAttribute(name, name);
    }
    EXPECT_TRUE(forward.rootNode() == backward.rootNode());
    EXPECT_TRUE(children.rootNode() == childrenAgain.rootNode());
    // "a0" was added last to `backward`, so the difference sits at its far end. It is put back
    // before the timing, because unequal trees could end the comparison early.
    backward.rootNode().setAttribute("a0", "changed");
    EXPECT_FALSE(forward.rootNode() == backward.rootNode());
    backward.rootNode().setAttribute("a0", "a0");

    bool equal = true;
    // Keeping the result in `equal` makes the comparison count for something. Once it turned
    // false, later runs would skip the comparison and measure nothing, so the check after the
    // timings is needed for them to mean anything.
    const double attributeTime =
        test::leastProcessorTime([&] { equal = equal && forward.rootNode() == backward.rootNode(); });
    const double childTime =
        test::leastProcessorTime([&] { equal = equal && children.rootNode() == childrenAgain.rootNode(); });
    EXPECT_TRUE(equal);
    // The factor absorbs ordinary differences in cost and the constant absorbs noise in short
    // timings: 0.005 s for the children allows up to 0.03 s for the attributes.
    EXPECT_LT(attributeTime, 4 * childTime + 0.01)
        << attributeTime << " s for the attributes, " << childTime << " s for the children";
}

TEST(XMLNodeTest, DeepCopiesBelongToTheTargetDocument)
{
    XMLDocument source;
    build(source.rootNode(), false, false);
    const std::string before = source.toString();

    XMLDocument target;
    target.rootNode().name("t");
    XMLNode& copy = target.rootNode().addNode(source.rootNode());
    EXPECT_TRUE(copy == source.rootNode());
    EXPECT_EQ(source.toString(), before);
    bool allInTarget = &copy.document() == &target;
    // Walks the copy with an explicit list instead of recursion and asks each node for its
    // document, since a copy could set the owner on its top node only.
    std::vector<const XMLNode*> pending{&copy};
    while (!pending.empty()) {
        const XMLNode* node = pending.back();
        pending.pop_back();
        allInTarget = allInTarget && &node->document() == &target;
        for (const XMLNode* child = node->firstChild(); child; child = child->next())
            pending.push_back(child);
    }
    EXPECT_TRUE(allInTarget);

    // a copy of a node into itself holds the node as it was before
    XMLNode& c = *source.rootNode().firstChild();
    // The source is also the target. Copying children while the new one is already linked in would
    // find the copy inside itself, so the expected text has exactly one inner "r", holding only
    // "c" and "d".
    source.rootNode().addNode(source.rootNode());
    EXPECT_EQ(source.toString(), "<r a=\"1\" b=\"2\"><c>t</c><d></d><r a=\"1\" b=\"2\"><c>t</c><d></d></r></r>");
    // Here the source is an ancestor of the target. "c" then holds its text "t" and one copy of
    // the whole root.
    c.addNode(source.rootNode());
    EXPECT_EQ(c.childCount(), 2u);
}

TEST(XMLNodeTest, MovedDocumentsKeepTheirNodes)
{
    XMLDocument first;
    build(first.rootNode(), false, false);
    XMLNode* c = first.rootNode().firstChild();

    // Moving must keep the nodes at their addresses, as `c` is still used afterwards, yet their
    // `document()` has to name the new owner at each depth. The emptied source stays usable and
    // looks like a new document.
    XMLDocument second(std::move(first));
    EXPECT_EQ(&c->document(), &second);
    EXPECT_EQ(&c->firstChild()->document(), &second);
    EXPECT_EQ(first.toString(), "");
    EXPECT_EQ(first.rootNode().name(), "$invalid");

    XMLDocument third;
    third = std::move(second);
    EXPECT_EQ(&c->document(), &third);
    EXPECT_EQ(third.toString(), "<r a=\"1\" b=\"2\"><c>t</c><d></d></r>");
}

TEST(XMLNodeDeathTest, RemovingANodeThatIsNoChild)
{
    XMLDocument document;
    XMLNode& a = document.rootNode().addNode("a");
    XMLNode& b = a.addNode("b");
    // "b" is a grandchild of the root, so being in the same document is not enough for removal.
    // The call ends the process; the death test runs it in a child process and matches the message
    // on its error output.
    EXPECT_DEATH(document.rootNode().removeNode(b), "not a child of this node");
}

} // namespace
} // namespace quillo
