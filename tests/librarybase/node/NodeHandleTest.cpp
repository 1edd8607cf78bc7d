#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;

RuntimeNodeID rid(std::uint64_t library, std::uint64_t type, std::uint64_t slot) { return RuntimeNodeID(library, type, slot); }

std::string thrown(auto&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(NodeHandleTest, NullHandles)
{
    const Node<FileNodeData> null;
    EXPECT_FALSE(null);
    EXPECT_EQ(null, Node<FileNodeData>(RuntimeNodeID()));
    EXPECT_EQ(null.toString(), "file(65535:65535:18446744073709551615)");
    EXPECT_EQ(Node<ShoeBoxFolderNodeData>().toString(), "shoeBoxFolder(65535:65535:18446744073709551615)");
    EXPECT_EQ(null.toHash(), 0x6E955A4752384DEDull);
    EXPECT_EQ(sizeof(null), 8u);
}

TEST(NodeHandleTest, TextAndHash)
{
    const Node<FileNodeData> file(rid(0, 6, 17));
    EXPECT_TRUE(file);
    EXPECT_EQ(file.runtimeID().asInteger(), 0x18000000011ull);
    EXPECT_EQ(file.toString(), "file(0:6:17)");
    EXPECT_EQ(fmt::format("{}", file), "file(0:6:17)");
    EXPECT_EQ(file.toHash(), 0x53A01DC38A42D343ull);
    EXPECT_EQ(std::hash<Node<FileNodeData>>{}(file), 0x53A01DC38A42D343ull);
    EXPECT_EQ(Node<RootNodeData>(rid(0, 0, 0)).toHash(), 0u);
    EXPECT_EQ(Node<ImportNodeData>(rid(2, 17, 3)).toString(), "import(2:17:3)");
}

TEST(NodeHandleTest, KindWords)
{
    const std::vector<std::string_view> expected = {
        "root", "shoeBox", "shoeBoxFolder", "instance", "device", "trashCan", "file", "fileFamily", "autoImport", "event",
        "group", "collection", "taxonomyCollection", "exportCollection", "exportedFile", "searchResult", "fileRelation",
        "import", "keyword", "editedFile"};
    std::vector<std::string_view> kinds;
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        EXPECT_EQ(nodeTypeIndex<T>, kinds.size());
        EXPECT_EQ(NodeTypeTraits<T>::typeName.substr(NodeTypeTraits<T>::typeName.size() - 8), "NodeData");
        kinds.push_back(NodeTypeTraits<T>::kind);
    });
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(nodeKindName(17), "import");
    EXPECT_EQ(nodeKindName(20), "");
}

TEST(NodeHandleTest, TypeTestsReadOnlyTheTypeBits)
{
    EXPECT_TRUE(isType<RootNodeData>(rid(0, 0, 0)));
    EXPECT_TRUE(isType<Node<FileNodeData>>(rid(900, 6, 5)));
    EXPECT_FALSE(isType<EventNodeData>(rid(0, 6, 5)));
    forEachNodeType([](auto type) { EXPECT_FALSE(isType<typename decltype(type)::type>(RuntimeNodeID())); });
    EXPECT_EQ(as<FileNodeData>(rid(3, 6, 1)).runtimeID(), rid(3, 6, 1));
    EXPECT_FALSE(as<EventNodeData>(rid(3, 6, 1)));
    EXPECT_FALSE(as<Node<EventNodeData>>(RuntimeNodeID()));
}

TEST(NodeHandleDeathTest, ConstructionFromAnIDOfAnotherType)
{
    EXPECT_DEATH(Node<EventNodeData>(rid(0, 6, 0)), "Instantiating Node!\\(EventNodeData\\) with mismatching runtime ID\\.");
    EXPECT_DEATH(Node<FileNodeData>(rid(0, 9, 0)), "Instantiating Node!\\(FileNodeData\\) with mismatching runtime ID\\.");
}

TEST(ConcreteTypeTest, Dispatch)
{
    using FolderOrEvent = MultiTypes<EventNodeData, ShoeBoxFolderNodeData, RootNodeData>;
    const auto dispatch = [](RuntimeNodeID id) { return concreteType<EventNodeData, ShoeBoxFolderNodeData, RootNodeData>(id); };
    EXPECT_EQ(dispatch(rid(0, 9, 4)).kind(), 0u);
    EXPECT_EQ(dispatch(rid(0, 2, 4)).kind(), 1u);
    EXPECT_EQ(dispatch(rid(0, 0, 0)), FolderOrEvent(Node<RootNodeData>(rid(0, 0, 0))));
    EXPECT_EQ((concreteType<GroupNodeData, RootNodeData>(rid(1, 0, 0)).kind()), 1u);
    EXPECT_EQ((concreteType<RootNodeData, GroupNodeData>(rid(1, 0, 0)).kind()), 0u);
    // One allowed type gives the bare handle, holding the same bits.
    const Node<FileNodeData> file = concreteType<FileNodeData>(rid(5, 6, 9));
    EXPECT_EQ(file.runtimeID(), rid(5, 6, 9));
    // Twenty types: the kind is the type index.
    EXPECT_EQ(nodeType(concreteAnyNode(rid(0, 14, 2))), NodeType::exportedFile);
    EXPECT_EQ(concreteAnyNode(rid(0, 17, 2)).kindName(), "import");
}

TEST(ConcreteTypeTest, Failures)
{
    EXPECT_EQ(thrown([] { concreteType<EventNodeData, ShoeBoxFolderNodeData>(RuntimeNodeID()); }),
              "Accessing null runtime node ID.");
    EXPECT_EQ(thrown([] { concreteAnyNode(RuntimeNodeID()); }), "Accessing null runtime node ID.");
    EXPECT_EQ(thrown([] { concreteType<EventNodeData, ShoeBoxFolderNodeData>(rid(0, 6, 0)); }),
              "Unsupported type in collection");
    EXPECT_EQ(thrown([] { concreteType<FileNodeData>(rid(0, 9, 0)); }), "Unsupported type in collection");
    EXPECT_EQ(thrown([] { concreteType<FileNodeData>(RuntimeNodeID()); }), "Accessing null runtime node ID.");
    EXPECT_EQ(thrown([] {
                  (void)concreteType<GroupNodeData, CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData,
                                     SearchResultNodeData>(rid(0, 14, 0));
              }),
              "Unsupported type in collection");
    EXPECT_EQ(thrown([] { concreteAnyNode(rid(0, 20, 0)); }), "Unsupported type in collection");
    EXPECT_EQ(thrown([] { concreteAnyNode(rid(0, 1023, 0)); }), "Unsupported type in collection");
}

TEST(MultiTypesTest, ValueSemantics)
{
    const EventOrShoeBoxFolder initial;
    EXPECT_EQ(initial.kind(), 0u);
    EXPECT_FALSE(initial);
    EXPECT_EQ(initial, EventOrShoeBoxFolder(Node<EventNodeData>()));
    // Kinds are compared first: two null handles of different kinds differ.
    EXPECT_NE(initial, EventOrShoeBoxFolder(Node<ShoeBoxFolderNodeData>()));
    EXPECT_FALSE(EventOrShoeBoxFolder(Node<ShoeBoxFolderNodeData>()));

    const auto a = concreteType<EventNodeData, ShoeBoxFolderNodeData>(rid(0, 2, 7));
    const auto b = concreteType<EventNodeData, ShoeBoxFolderNodeData>(rid(0, 2, 7));
    EXPECT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.toHash(), b.toHash());
    EXPECT_TRUE(a.holds<ShoeBoxFolderNodeData>());
    EXPECT_EQ(a.get<ShoeBoxFolderNodeData>().runtimeID(), rid(0, 2, 7));
    EXPECT_EQ(a.runtimeID(), rid(0, 2, 7));
    EXPECT_EQ(a.kindName(), "shoeBoxFolder");
    EXPECT_EQ(a.toString(), "shoeBoxFolder(0:2:7)");
    std::unordered_set<EventOrShoeBoxFolder> set{a, b, initial};
    EXPECT_EQ(set.size(), 2u);

    int calls = 0;
    nodeVisit(a, [&](auto node) {
        ++calls;
        EXPECT_TRUE((std::is_same_v<decltype(node), Node<ShoeBoxFolderNodeData>>));
    });
    nodeVisit(Node<FileNodeData>(rid(0, 6, 1)), [&](auto node) {
        ++calls;
        EXPECT_EQ(node.runtimeID(), rid(0, 6, 1));
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(nodeVisit(a, [](auto node) { return node.runtimeID().node(); }), 7u);
}

TEST(MultiTypesDeathTest, AccessAsAKindNotHeld)
{
    const EventOrShoeBoxFolder folder(Node<ShoeBoxFolderNodeData>(rid(0, 2, 7)));
    EXPECT_DEATH(folder.get<EventNodeData>(), "Accessing a node union as a kind it does not hold\\.");
}

TEST(NodeSetTest, MembershipBindingAndOrder)
{
    GroupItemSet set;
    EXPECT_EQ(set.libraryIndex(), GroupItemSet::unbound);
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set, GroupItemSet());
    set.add(Node<SearchResultNodeData>(rid(4, 15, 2)));
    set.add(Node<GroupNodeData>(rid(4, 10, 9)));
    set.add(Node<GroupNodeData>(rid(4, 10, 1)));
    set.add(Node<GroupNodeData>(rid(4, 10, 1)));
    set.add(GroupItem(Node<CollectionNodeData>(rid(4, 11, 0))));
    EXPECT_EQ(set.libraryIndex(), 4);
    EXPECT_EQ(set.count(), 4u);
    EXPECT_TRUE(set.contains(Node<GroupNodeData>(rid(4, 10, 9))));
    EXPECT_TRUE(set.contains(rid(4, 15, 2)));
    EXPECT_FALSE(set.contains(Node<GroupNodeData>(rid(5, 10, 9))));
    EXPECT_FALSE(set.contains(Node<FileNodeData>(rid(4, 6, 9))));
    EXPECT_FALSE(set.contains(rid(4, 6, 9)));
    EXPECT_FALSE(set.contains(RuntimeNodeID()));

    std::vector<RuntimeNodeID> order;
    set.forEach([&](auto node) { order.push_back(node.runtimeID()); });
    EXPECT_THAT(order, ElementsAre(rid(4, 10, 1), rid(4, 10, 9), rid(4, 11, 0), rid(4, 15, 2)));

    // Copies share storage until one of them changes.
    GroupItemSet copy = set;
    EXPECT_EQ(copy, set);
    copy.add(Node<ExportCollectionNodeData>(rid(4, 13, 3)));
    EXPECT_NE(copy, set);
    EXPECT_EQ(set.count(), 4u);
    EXPECT_EQ(copy.count(), 5u);
}

TEST(NodeSetDeathTest, AdditionContracts)
{
    NodeSet<FileNodeData> set;
    EXPECT_DEATH(set.add(Node<FileNodeData>()), "Adding null node to node set\\.");
    set.add(Node<FileNodeData>(rid(1, 6, 0)));
    EXPECT_DEATH(set.add(Node<FileNodeData>(rid(2, 6, 0))), "Mixing nodes of different libraries in a single NodeSet");
}

TEST(NodeListTest, OrderAndCopies)
{
    NodeList<ImportNodeData> list;
    list.append(Node<ImportNodeData>(rid(0, 17, 2)));
    list.append(Node<ImportNodeData>(rid(0, 17, 0)));
    const NodeList<ImportNodeData> snapshot = list;
    list.append(Node<ImportNodeData>(rid(0, 17, 2)));
    EXPECT_EQ(list.length(), 3u);
    EXPECT_EQ(snapshot.length(), 2u);
    EXPECT_EQ(list[2].runtimeID(), rid(0, 17, 2));
    EXPECT_EQ(list[1].runtimeID(), rid(0, 17, 0));
}

TEST(NodeMultiMapTest, CopiesShareOneMap)
{
    const NodeID key = NodeID::generate();
    NodeMultiMap<FileRelationNodeData> map;
    map.add(key, Node<FileRelationNodeData>(rid(0, 16, 1)));
    NodeMultiMap<FileRelationNodeData> copy = map;
    copy.add(key, Node<FileRelationNodeData>(rid(0, 16, 1)));
    EXPECT_TRUE(copy.sharesWith(map));
    EXPECT_EQ(map.getItems(key).size(), 2u);
    EXPECT_TRUE(map.getItems(NodeID::generate()).empty());
}

TEST(NodeMultiMapDeathTest, TheEmptyIDIsNoKey)
{
    NodeMultiMap<EditedFileNodeData> map;
    EXPECT_DEATH(map.add(NodeID(), Node<EditedFileNodeData>(rid(0, 19, 0))), "Empty NodeID used as node multi-map key\\.");
}

TEST(TextTest, SharedImmutableCharacters)
{
    const Text empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, "");
    EXPECT_STREQ(empty.c_str(), "");
    const Text a(std::string(40, 'x'));
    const Text b = a;
    EXPECT_TRUE(a.sharesWith(b));
    EXPECT_EQ(a, Text(std::string(40, 'x')));
    EXPECT_FALSE(a.sharesWith(Text(std::string(40, 'x'))));
    EXPECT_LT(Text("abc"), Text("abd"));
    EXPECT_EQ(Text(std::string_view("a\0b", 3)).size(), 3u);
    EXPECT_EQ(fmt::format("{}", Text("caption")), "caption");
    EXPECT_TRUE(NodePath("/a/b").absolute());
    EXPECT_FALSE(NodePath("a/b").absolute());
    EXPECT_FALSE(NodePath().absolute());
}

} // namespace
} // namespace quillo
