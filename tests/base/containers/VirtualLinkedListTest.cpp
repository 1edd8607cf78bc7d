/*
 * Checks an intrusive doubly linked list, whose links live inside the items, by running each typed
 * test once for items that inherit their links and once for plain records that expose them. The
 * prevOf and nextOf overloads hide that difference, while forward and backward turn a walk into a
 * vector of values, so order can be compared from both ends. The items belong to the fixture and
 * the list merely links them, so a test can remove an item and still inspect its links. The
 * closing death tests cover calls that must end the process.
 */
#include "base/containers/VirtualLinkedList.h"

#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

struct Node : VirtualLinkedListItem<Node> {
    explicit Node(int v) : value(v) {}
    int value;
};

// The plain-record form: links are the first two public fields.
struct Record {
    explicit Record(int v) : value(v) {}
    Record* m_prev = nullptr;
    Record* m_next = nullptr;
    int value = 0;
};

Node* prevOf(const Node& n) { return n.prev(); }
Node* nextOf(const Node& n) { return n.next(); }
Record* prevOf(const Record& r) { return r.m_prev; }
Record* nextOf(const Record& r) { return r.m_next; }

template <class T>
std::vector<int> forward(const VirtualLinkedList<T>& list)
{
    std::vector<int> values;
    // The visitor returns nothing, so the walk runs to the end; a visitor with an int result can
    // stop it early.
    list.forEach([&](const T* it) { values.push_back(it->value); });
    return values;
}

template <class T>
std::vector<int> backward(const VirtualLinkedList<T>& list)
{
    std::vector<int> values;
    list.forEachReverse([&](const T* it) { values.push_back(it->value); });
    return values;
}

template <class T>
class VirtualLinkedListTest : public testing::Test {
protected:
    // Each value equals its index, so the expected vectors read as item numbers. The items are
    // declared before the list and therefore outlive it during destruction.
    T items[5] = {T{0}, T{1}, T{2}, T{3}, T{4}};
    VirtualLinkedList<T> list;
};

using ItemForms = testing::Types<Node, Record>;
TYPED_TEST_SUITE(VirtualLinkedListTest, ItemForms);

TYPED_TEST(VirtualLinkedListTest, FirstInsertionIsFrontAndBackWithoutLinks)
{
    auto& a = this->items[0];
    this->list.insertBack(&a);
    EXPECT_EQ(this->list.front(), &a);
    EXPECT_EQ(this->list.back(), &a);
    // A lone item has null links, just like an item in no list, so links alone do not tell whether
    // an item is linked.
    EXPECT_EQ(prevOf(a), nullptr);
    EXPECT_EQ(nextOf(a), nullptr);
    EXPECT_EQ(this->list.length(), 1u);
    EXPECT_FALSE(this->list.empty());
}

TYPED_TEST(VirtualLinkedListTest, InsertionsKeepOrderAndLinksBothWays)
{
    auto* it = this->items;
    // The list grows as 2, then 0 2, then 0 2 4, then 0 1 2 4, and finally 0 1 2 3 4, which covers
    // insertion at both ends and between neighbours.
    this->list.insertBack(&it[2]);
    this->list.insertFront(&it[0]);
    this->list.insertBack(&it[4]);
    this->list.insertAfter(&it[1], &it[0]);
    this->list.insertAfter(&it[3], &it[2]);
    EXPECT_EQ(forward(this->list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(backward(this->list), (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(this->list.length(), 5u);
    EXPECT_EQ(prevOf(it[0]), nullptr);
    EXPECT_EQ(nextOf(it[4]), nullptr);
}

TYPED_TEST(VirtualLinkedListTest, InsertAfterLastBecomesBack)
{
    auto* it = this->items;
    this->list.insertBack(&it[0]);
    // Inserting behind the last item has to move the back pointer too, or the backward walk would
    // start at item 0 and miss item 1.
    this->list.insertAfter(&it[1], &it[0]);
    EXPECT_EQ(this->list.back(), &it[1]);
    EXPECT_EQ(backward(this->list), (std::vector<int>{1, 0}));
}

TYPED_TEST(VirtualLinkedListTest, RemovalFromFrontMiddleAndBack)
{
    auto* it = this->items;
    for (int i = 0; i < 5; ++i)
        this->list.insertBack(&it[i]);
    // Taking out 2 joins 1 and 3 directly; dropping both ends then leaves 1 and 3, whose outer
    // links must become null.
    this->list.remove(&it[2]);
    EXPECT_EQ(forward(this->list), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(this->list.removeFront(), &it[0]);
    EXPECT_EQ(this->list.removeBack(), &it[4]);
    EXPECT_EQ(forward(this->list), (std::vector<int>{1, 3}));
    EXPECT_EQ(backward(this->list), (std::vector<int>{3, 1}));
    EXPECT_EQ(prevOf(*this->list.front()), nullptr);
    EXPECT_EQ(nextOf(*this->list.back()), nullptr);
    EXPECT_EQ(this->list.length(), 2u);
    // Removed items must have null links again, because insertion refuses an item that still has a
    // neighbour.
    for (int i : {0, 2, 4}) {
        EXPECT_EQ(prevOf(it[i]), nullptr);
        EXPECT_EQ(nextOf(it[i]), nullptr);
    }
}

TYPED_TEST(VirtualLinkedListTest, RemovingOnlyItemAllowsReinsertion)
{
    auto& a = this->items[0];
    this->list.insertBack(&a);
    // The item is front and back at once, so its removal has to reset both ends of the list.
    this->list.remove(&a);
    EXPECT_TRUE(this->list.empty());
    EXPECT_EQ(this->list.front(), nullptr);
    EXPECT_EQ(this->list.back(), nullptr);
    EXPECT_EQ(this->list.length(), 0u);
    this->list.insertFront(&a);
    EXPECT_EQ(this->list.length(), 1u);
    EXPECT_EQ(this->list.removeBack(), &a);
    EXPECT_TRUE(this->list.empty());
}

TYPED_TEST(VirtualLinkedListTest, ClearUnlinksEveryItem)
{
    auto* it = this->items;
    for (int i = 0; i < 3; ++i)
        this->list.insertBack(&it[i]);
    // Resetting just the ends would leave the items with old neighbours and block their later
    // insertion.
    this->list.clear();
    EXPECT_TRUE(this->list.empty());
    EXPECT_EQ(this->list.length(), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(prevOf(it[i]), nullptr);
        EXPECT_EQ(nextOf(it[i]), nullptr);
    }
}

TYPED_TEST(VirtualLinkedListTest, VisitorMayRemoveTheCurrentItem)
{
    auto* it = this->items;
    for (int i = 0; i < 5; ++i)
        this->list.insertBack(&it[i]);
    std::vector<int> seen;
    // Removal nulls the item's links, so the walk must fetch the next item before it calls the
    // visitor. Otherwise it would end after item 0.
    this->list.forEach([&](TypeParam* item) {
        seen.push_back(item->value);
        if (item->value % 2 == 0)
            this->list.remove(item);
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(forward(this->list), (std::vector<int>{1, 3}));

    seen.clear();
    this->list.forEachReverse([&](TypeParam* item) {
        seen.push_back(item->value);
        this->list.remove(item);
    });
    EXPECT_EQ(seen, (std::vector<int>{3, 1}));
    EXPECT_TRUE(this->list.empty());
}

TYPED_TEST(VirtualLinkedListTest, NonZeroVisitorResultStopsTheWalk)
{
    auto* it = this->items;
    for (int i = 0; i < 5; ++i)
        this->list.insertBack(&it[i]);
    int visits = 0;
    // Zero means go on. The visitor returns 7 at value 2, so items 0, 1 and 2 are visited and
    // forEach hands back that 7; a walk that is never stopped gives 0.
    EXPECT_EQ(this->list.forEach([&](TypeParam* item) {
        ++visits;
        return item->value == 2 ? 7 : 0;
    }), 7);
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(this->list.forEachReverse([](TypeParam*) { return 0; }), 0);
}

TYPED_TEST(VirtualLinkedListTest, RangeWalksBothWays)
{
    auto* it = this->items;
    EXPECT_TRUE(this->list.range().empty());
    for (int i = 0; i < 3; ++i)
        this->list.insertBack(&it[i]);

    auto range = this->list.range();
    EXPECT_EQ(range.length(), 3u);
    // The saved range keeps its own ends: emptying the first range leaves it with all three items,
    // which are then taken from the back.
    auto saved = range.save();
    std::vector<int> values;
    for (; !range.empty(); range.popFront())
        values.push_back(range.front()->value);
    EXPECT_EQ(values, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(range.length(), 0u);

    values.clear();
    for (; !saved.empty(); saved.popBack())
        values.push_back(saved.back()->value);
    EXPECT_EQ(values, (std::vector<int>{2, 1, 0}));
}

TYPED_TEST(VirtualLinkedListTest, RangeOnLastItemEmptiesOnPop)
{
    auto* it = this->items;
    this->list.insertBack(&it[0]);
    this->list.insertBack(&it[1]);
    auto range = this->list.range();
    range.popFront();
    EXPECT_EQ(range.front(), &it[1]);
    // Popping the final item has to clear both ends of the range, or back() would still give item
    // 1.
    range.popFront();
    EXPECT_TRUE(range.empty());
    EXPECT_EQ(range.back(), nullptr);
}

using VirtualLinkedListDeathTest = VirtualLinkedListTest<Node>;

TEST_F(VirtualLinkedListDeathTest, MisuseIsAnInternalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the list in the parent is unchanged and the next
    // check can build on it.
    EXPECT_DEATH(list.removeFront(), "unrecoverable logic error");
    EXPECT_DEATH(list.removeBack(), "unrecoverable logic error");
    list.insertBack(&items[0]);
    EXPECT_DEATH(list.insertAfter(&items[1], nullptr), "unrecoverable logic error");
    list.insertBack(&items[1]);
    // an item with a neighbour cannot be inserted again
    EXPECT_DEATH(list.insertBack(&items[0]), "unrecoverable logic error");
    // Item 1 is last and has just a previous neighbour, while item 0 above has just a next one, so
    // the check must look at both links.
    EXPECT_DEATH(list.insertFront(&items[1]), "unrecoverable logic error");
    EXPECT_DEATH(list.insertAfter(&items[0], &items[1]), "unrecoverable logic error");
}

} // namespace
} // namespace quillo
