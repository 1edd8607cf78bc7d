#include "librarybase/serialize/sdlang/CatalogWriter.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filesystem/volume/VolumeURL.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/serialize/NodeGraphTestSupport.h"
#include "librarybase/serialize/sdlang/SDLangReader.h"
#include "librarybase/support/LibraryFixture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::messageOf;

class CatalogWriterTest : public test::LibraryFixture {
protected:
    void SetUp() override
    {
        ShoeBoxFolderNodeData folderData;
        folderData.path = NodePath("2023/Individual Photos");
        folderData.localPath = NodePath("2023/Individual Photos");
        folderData.files.add(makeFile("loose.jpg"));
        folder = library.create(std::move(folderData));
        ShoeBoxNodeData shoeBoxData;
        shoeBoxData.folders.add(folder);

        RootNodeData rootData;
        rootData.name = Text("Family \"Photos\"");
        rootData.shoeBox = library.create(std::move(shoeBoxData));
        event = makeEvent("2023/05-06 Holiday", {makeFile("a.jpg"), makeFile("b.jpg")});
        event.caption(Text("Holiday"));
        rootData.events.add(event);
        root = makeRoot(std::move(rootData));
    }

    template <class T>
    static std::string catalogText(Node<T> top)
    {
        StringOutputSink output;
        serializeNodeGraphToSDLang(output, top);
        return output.take();
    }

    static std::vector<SerializedNode> readBack(const std::string& text)
    {
        std::vector<SerializedNode> records;
        deserializeNodesFromSDLang(text, "catalog", [&](SerializedNode record) { records.push_back(std::move(record)); });
        return records;
    }

    static std::string volume(URLNode url) { return toVolumeURL(url).toString(); }

    void checkEachFileKind();

    Node<RootNodeData> root;
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
};

// Volume URLs consult the drive list, which needs the event loop.
TEST_F(CatalogWriterTest, EachFileKindStartsWithItsSummaryAndHoldsItsGraphInTheLocalScope)
{
    test::runInLoop([&] { checkEachFileKind(); });
}

void CatalogWriterTest::checkEachFileKind()
{
    const std::string libraryText = volume(libraryURL);
    struct Case {
        std::string text;
        std::string summaryLine;
        std::vector<SerializedNode> records;
    };
    const Case cases[] = {
        {catalogText(root),
         fmt::format(R"(meta:summary type="root" id="{}" library="{}" libraryCaption="Family \"Photos\"" libraryURL="{}" url="{}" name="Family \"Photos\"")",
                     id(root).toString(), id(root).toString(), libraryText, libraryText),
         test::serialize<NodeGraphScope::local>(root)},
        {catalogText(event),
         fmt::format(R"(meta:summary type="event" id="{}" library="{}" libraryCaption="Family \"Photos\"" libraryURL="{}" url="{}" caption="Holiday")",
                     id(event).toString(), id(root).toString(), libraryText, volume(urlNode(getURL(event)))),
         test::serialize<NodeGraphScope::local>(event)},
        {catalogText(folder),
         fmt::format(R"(meta:summary type="shoeBoxFolder" id="{}" library="{}" libraryCaption="Family \"Photos\"" libraryURL="{}" url="{}")",
                     id(folder).toString(), id(root).toString(), libraryText, volume(urlNode(getURL(folder)))),
         test::serialize<NodeGraphScope::local>(folder)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summaryLine);
        EXPECT_EQ(c.text.substr(0, c.text.find('\n')), c.summaryLine);
        EXPECT_EQ(c.text.substr(c.summaryLine.size(), 2), "\n\n");
        EXPECT_EQ(readBack(c.text), c.records);
        ASSERT_FALSE(c.records.empty());
        EXPECT_EQ(c.text.substr(c.text.size() - 3), "}\n\n") << "the top node's tag comes last";
    }
    EXPECT_THAT(readCatalogSummary(cases[0].text, "catalog"), ::testing::Optional(catalogSummary(root)));
    EXPECT_THAT(readCatalogSummary(cases[1].text, "catalog"), ::testing::Optional(catalogSummary(event)));
}

TEST_F(CatalogWriterTest, ATopNodeWithoutURLWritesNothing)
{
    test::onFreshThread([] {
        Library bare;
        RootNodeData data;
        data.name = Text("No place");
        bare.initializeRootNode(std::move(data));
        StringOutputSink output;
        EXPECT_EQ(messageOf([&] { serializeNodeGraphToSDLang(output, bare.rootNode()); }),
                  "Attempt to getURL of root node with no URL.");
        EXPECT_EQ(output.take(), "");
    });
}

} // namespace
} // namespace quillo
