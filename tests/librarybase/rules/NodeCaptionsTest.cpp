/*
 * Checks that getNodeCaption returns the stored caption of ordinary nodes but a translated text
 * for the built-in ones. The tests create the nodes, switch the language and compare the shown
 * text; the stored captions stay as they are.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/translation/Locale.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeCaptions.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

// The locale outlives a single test, so it is saved on construction and put back afterwards.
class NodeCaptionsTest : public test::LibraryFixture {
protected:
    void TearDown() override { setLanguageLocale(m_savedLocale); }

private:
    std::string m_savedLocale = getLanguageLocale();
};

TEST_F(NodeCaptionsTest, OwnCaptionsPassThrough)
{
    // An empty caption is passed on as it is; there is no fallback text.
    EXPECT_EQ(getNodeCaption(makeEvent("")), "");
    EventNodeData data;
    data.caption = Text("Summer");
    EXPECT_EQ(getNodeCaption(library.create(std::move(data))), "Summer");
    ExportCollectionNodeData exportData;
    exportData.caption = Text("Prints");
    EXPECT_EQ(getNodeCaption(library.create(std::move(exportData))), "Prints");
}

TEST_F(NodeCaptionsTest, BuiltInNodesShowTranslatedCaptions)
{
    makeRoot();
    createMissingBuiltinNodes(library, nullptr);
    setLanguageLocale("en_US");
    const std::pair<NodeID, const char*> english[] = {
        {StandardNodeIDs::ratingGroup, "Rating"},      {StandardNodeIDs::ratingNone, "No rating"},
        {StandardNodeIDs::ratingThree, "★★★"},         {StandardNodeIDs::ratingFive, "★★★★★"},
        {StandardNodeIDs::labelGroup, "Color Label"},  {StandardNodeIDs::labelMagenta, "Magenta label"},
        {StandardNodeIDs::likedItems, "Favorites"},    {StandardNodeIDs::hiddenItems, "Hidden items"},
    };
    for (const auto& [nodeID, caption] : english) {
        const RuntimeNodeID node = library.getRuntimeNodeID(nodeID);
        const Text shown = concreteAnyNode(node).visit([](auto typed) -> Text {
            // The visitor is compiled for every node type, also those without a caption.
            if constexpr (requires { data(typed).caption; })
                return getNodeCaption(typed);
            else
                return Text();
        });
        EXPECT_EQ(shown, caption) << nodeID.toString();
    }
    const auto three = library.getNode<SearchResultNodeData>(StandardNodeIDs::ratingThree);
    EXPECT_EQ(three.caption(), "rating 3");

    // The language is looked up on every call.
    setLanguageLocale("-");
    // The locale "-" yields the bare translation key.
    EXPECT_EQ(getNodeCaption(three), "ratingThree");
    setLanguageLocale("de_DE");
    // Without a translation the key is shown with a mark appended.
    EXPECT_EQ(getNodeCaption(three), "ratingThree\u207A");
}

TEST_F(NodeCaptionsTest, EveryThreadHasItsOwnTable)
{
    // The library is created on the new thread too, so nothing is shared with the fixture's nodes.
    test::onFreshThread([] {
        Library other;
        other.initializeRootNode(RootNodeData{});
        createMissingBuiltinNodes(other, nullptr);
        setLanguageLocale("en_US");
        EXPECT_EQ(getNodeCaption(other.rootNode().likedItems()), "Favorites");
    });
}

} // namespace
} // namespace quillo
