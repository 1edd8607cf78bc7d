// The keyword refresh from cached keyword texts: assigned and suggested
// paths, removal, pruning and merging, consumed suggestions, and deep
// paths walked without recursion.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/keywords/KeywordTree.h"
#include "library/relations/RelationWorld.h"
#include "librarybase/store/detail/NodeAccess.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeKeywordSources : public KeywordSources {
public:
    explicit FakeKeywordSources(Library& library) : m_library(library) {}
    Library& library() override { return m_library; }
    void beginRefresh() override { ++begun; }
    std::vector<NodeID> cachedFileIDs() override { return ids; }
    std::string loadKeywordsWithSidecar(Node<FileNodeData> file) override
    {
        if (failing.contains(file.runtimeID()))
            throw std::runtime_error("unreadable");
        if (unknown.contains(file.runtimeID()))
            throw KeywordTextUnknown("elsewhere");
        return texts[file.runtimeID()];
    }
    std::string loadCachedKeywords(Node<FileNodeData> file) override { return texts[file.runtimeID()]; }
    void updateCachedKeywords(Node<FileNodeData> file, std::string keywords) override
    {
        ++updates;
        texts[file.runtimeID()] = std::move(keywords);
    }

    std::vector<NodeID> ids;
    std::map<RuntimeNodeID, std::string> texts;
    std::set<RuntimeNodeID> failing;
    std::set<RuntimeNodeID> unknown;
    int updates = 0;
    int begun = 0;

private:
    Library& m_library;
};

class KeywordTreeTest : public ::testing::Test, public test::RelationWorld {
protected:
    void cached(const std::string& name, std::string text)
    {
        auto f = file(name);
        if (std::find(keywords.ids.begin(), keywords.ids.end(), id(f)) == keywords.ids.end())
            keywords.ids.push_back(id(f));
        keywords.texts[f.runtimeID()] = std::move(text);
    }
    void refresh()
    {
        test::runInLoop([&] { refreshKeywords(keywords); });
    }
    // The tree as "path: items / suggested" lines, parents first.
    std::vector<std::string> tree()
    {
        std::vector<std::string> lines;
        KeywordMap map;
        collectKeywordMap(library, map);
        std::map<std::string, KeywordNode> sorted(map.begin(), map.end());
        for (const auto& [path, k] : sorted) {
            std::string line = path + ":";
            const auto append = [&](FileNode f) {
                line += ' ';
                line += nameOf(f);
            };
            k.items().get().forEach(append);
            line += " /";
            k.suggestedItems().get().forEach(append);
            lines.push_back(line);
        }
        return lines;
    }
    KeywordNode keyword(const char* name, KeywordNode parent = {})
    {
        KeywordNodeData data;
        data.keyword = Text(name);
        auto k = library.create(std::move(data));
        if (parent)
            parent.children().add(k);
        else
            root.keywords().add(k);
        return k;
    }

    FakeKeywordSources keywords{library};
};

TEST_F(KeywordTreeTest, AssignedPathsComeAndGo)
{
    addEvent("e", {"a.JPG", "b.JPG"});
    cached("a.JPG", "Animals|Dog");
    cached("b.JPG", "Animals\0Travel"s);
    refresh();
    EXPECT_THAT(tree(), ElementsAre("Animals: a.JPG b.JPG /", "Animals|Dog: a.JPG /", "Travel: b.JPG /"));

    cached("a.JPG", "");
    refresh();
    EXPECT_THAT(tree(), ElementsAre("Animals: b.JPG /", "Travel: b.JPG /"));
    cached("b.JPG", "");
    refresh();
    EXPECT_THAT(tree(), IsEmpty());
    expectConsistent();
}

TEST_F(KeywordTreeTest, SuggestionsAreAppliedOnceAndConsumed)
{
    addEvent("e", {"a.JPG"});
    cached("a.JPG", "Pets\0\0Cat"s);
    refresh();
    EXPECT_THAT(tree(), ElementsAre("Cat: / a.JPG", "Pets: a.JPG /"));
    EXPECT_EQ(keywords.texts[file("a.JPG").runtimeID()], "Pets") << "the cache loses the suggested part";

    refresh();
    EXPECT_THAT(tree(), ElementsAre("Cat: / a.JPG", "Pets: a.JPG /")) << "a text without suggestions keeps them";
    EXPECT_EQ(keywords.updates, 1);

    cached("a.JPG", "Pets\0\0Dog"s);
    refresh();
    EXPECT_THAT(tree(), ElementsAre("Dog: / a.JPG", "Pets: a.JPG /"));

    cached("a.JPG", "Dog\0\0Dog"s);
    refresh();
    EXPECT_THAT(tree(), ElementsAre("Dog: a.JPG / a.JPG")) << "assigned and suggested at once";
}

TEST_F(KeywordTreeTest, SplitsExactlyAtNulAndTheFirstDoubleNul)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> tree;
    };
    const std::vector<Case> cases = {
        {"trailing NUL makes an empty name", "A\0"s, {": a.JPG /", "A: a.JPG /"}},
        {"empty level", "A||B"s, {"A: a.JPG /", "A|: a.JPG /", "A||B: a.JPG /"}},
        {"three NULs", "A\0\0\0B"s, {": / a.JPG", "A: a.JPG /", "B: / a.JPG"}},
        {"case-sensitive names", "dog\0Dog"s, {"Dog: a.JPG /", "dog: a.JPG /"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RelationWorld world;
        world.addEvent("e", {"a.JPG"});
        FakeKeywordSources sources(world.library);
        const auto f = world.file("a.JPG");
        sources.ids.push_back(id(f));
        sources.texts[f.runtimeID()] = c.text;
        test::runInLoop([&] { refreshKeywords(sources); });
        KeywordMap map;
        collectKeywordMap(world.library, map);
        std::map<std::string, KeywordNode> sorted(map.begin(), map.end());
        std::vector<std::string> lines;
        for (const auto& [path, k] : sorted) {
            std::string line = path + ":";
            if (k.items().get().contains(f))
                line += " a.JPG";
            line += " /";
            if (k.suggestedItems().get().contains(f))
                line += " a.JPG";
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.tree);
    }
}

// Files the refresh skips, or whose text it cannot read or know here, keep
// their keywords, suggested ones included, and so keep those keywords alive.
TEST_F(KeywordTreeTest, FilesOutsideTheRefreshKeepTheirKeywords)
{
    addEvent("e", {"cached.JPG", "uncached.JPG", "notes.txt", "broken.JPG", "elsewhere.JPG"});
    auto loose = makeFile("loose.JPG");
    byName["loose.JPG"] = loose;
    auto kept = keyword("Kept");
    for (const char* name : {"uncached.JPG", "notes.txt", "broken.JPG", "loose.JPG"})
        kept.items().add(file(name));
    keyword("Held", kept).items().add(file("elsewhere.JPG"));
    kept.items().add(file("elsewhere.JPG"));
    keyword("Maybe").suggestedItems().add(file("elsewhere.JPG"));
    cached("notes.txt", "");
    cached("loose.JPG", "");
    cached("broken.JPG", "");
    keywords.failing.insert(file("broken.JPG").runtimeID());
    cached("elsewhere.JPG", "");
    keywords.unknown.insert(file("elsewhere.JPG").runtimeID());
    cached("cached.JPG", "New");
    test::LogCapture log;
    refresh();
    EXPECT_THAT(tree(), ElementsAre("Kept: uncached.JPG notes.txt broken.JPG elsewhere.JPG loose.JPG /",
                                    "Kept|Held: elsewhere.JPG /", "Maybe: / elsewhere.JPG", "New: cached.JPG /"));
    EXPECT_TRUE(log.contains("Failed to update keywords: unreadable"));
    EXPECT_TRUE(log.contains("Keeping the keywords of 1 files whose text is not known here, such as "
                             "elsewhere.JPG: elsewhere"));
    EXPECT_EQ(keywords.begun, 1);
    expectConsistent();
}

TEST_F(KeywordTreeTest, CleanUpMergesIntoTheOlderNodeAndPrunes)
{
    addEvent("e", {"a.JPG", "b.JPG"});
    auto older = keyword("Travel");
    auto newer = keyword("Travel");
    ASSERT_LT(id(older), id(newer));
    auto olderChild = keyword("Paris", older);
    auto newerChild = keyword("Paris", newer);
    auto onlyNewer = keyword("Rome", newer);
    olderChild.items().add(file("a.JPG"));
    newerChild.items().add(file("b.JPG"));
    onlyNewer.suggestedItems().add(file("b.JPG"));
    newer.items().add(file("b.JPG"));
    auto fixed = keyword("Fixed");
    fixed.flags().set(KeywordFlag::fixed, true);
    auto empty = keyword("Empty");
    keyword("Deeper", keyword("Inner", empty));

    cleanUpKeywordTree(library);
    EXPECT_THAT(tree(), ElementsAre("Fixed: /", "Travel: b.JPG /", "Travel|Paris: a.JPG b.JPG /",
                                    "Travel|Rome: / b.JPG"));
    EXPECT_TRUE(root.keywords().get().contains(older));
    EXPECT_TRUE(older.children().get().contains(olderChild));
    EXPECT_FALSE(ownerID(newer)) << "the merged node stays in the store without owner";
    expectConsistent();
}

TEST_F(KeywordTreeTest, UnchangedRefreshFiresNothing)
{
    addEvent("e", {"a.JPG", "b.JPG"});
    cached("a.JPG", "A|B|C\0D"s);
    cached("b.JPG", "A|B\0\0S"s);
    refresh();
    std::size_t changes = 0;
    auto connection = library.gobalChangeSignal().connect([&](const GenericNodeChange&) { ++changes; });
    refresh();
    EXPECT_EQ(changes, 0u);
}

TEST_F(KeywordTreeTest, DeepPathsAndTreesAreWalkedIteratively)
{
    addEvent("e", {"a.JPG"});
    std::string path = "k";
    for (int level = 1; level < 5000; ++level)
        path += "|k";
    cached("a.JPG", path);
    refresh();
    KeywordMap map;
    collectKeywordMap(library, map);
    EXPECT_EQ(map.size(), 5000u);
    ASSERT_TRUE(map.contains(path));
    EXPECT_TRUE(map.at(path).items().get().contains(file("a.JPG")));

    cached("a.JPG", "");
    refresh();
    EXPECT_THAT(tree(), IsEmpty());
}

} // namespace
} // namespace quillo
