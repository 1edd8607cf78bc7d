/*
 * Checks the catalog text written for a library root, an event and a shoebox folder. A file
 * consists of a summary line, an empty line and then the records of the node's graph in the local
 * scope, with the top node last. One fixture builds a small library and compares summaries and
 * records in memory; the other uses fixed ids and values so that the bytes after the summary can
 * be compared with golden files. Work that needs volume URLs runs inside an event loop, because
 * those URLs consult the drive list.
 */
#include "librarybase/serialize/sdlang/CatalogWriter.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "filesystem/volume/VolumeURL.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/serialize/NodeGraphTestSupport.h"
#include "librarybase/serialize/sdlang/SDLangReader.h"
#include "librarybase/serialize/sdlang/SDLangWriter.h"
#include "SDLangFixtures.h"
#include "librarybase/support/LibraryFixture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::messageOf;

// Runs body as a task of an event loop: volume URLs consult the drive list,
// which needs the loop. The list's watcher task is stopped before the loop
// ends, or its pending poll would wake a task of a loop that is gone.
void runWithDriveList(const std::function<void()>& body)
{
    test::runInLoop([&] {
        try {
            body();
        } catch (...) {
            // The watcher has to stop on this path too, before the exception leaves the loop;
            // rethrowing keeps the failure visible to the test. A failed ASSERT in the body
            // returns normally and so takes the ordinary path below.
            shutdownDriveWatcher();
            throw;
        }
        shutdownDriveWatcher();
    });
}

class CatalogWriterTest : public test::LibraryFixture {
protected:
    void SetUp() override
    {
        // The graph is built from the leaves up, because a parent's data holds nodes that already
        // exist: folder, then shoebox, then root. The quotes in the library name make the summary
        // line prove its escaping.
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
        // The reader hands over one record at a time, so the vector keeps file order, and
        // comparing it with the serialized graph checks the order as well as the content.
        deserializeNodesFromSDLang(text, "catalog", [&](SerializedNode record) { records.push_back(std::move(record)); });
        return records;
    }

    // Consults the drive list, so call it only inside runWithDriveList. The expected texts are
    // computed this way because volume URLs differ between machines.
    static std::string volume(URLNode url) { return toVolumeURL(url).toString(); }

    void checkEachFileKind();

    Node<RootNodeData> root;
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
};

TEST_F(CatalogWriterTest, EachFileKindStartsWithItsSummaryAndHoldsItsGraphInTheLocalScope)
{
    runWithDriveList([&] { checkEachFileKind(); });
}

void CatalogWriterTest::checkEachFileKind()
{
    const std::string libraryText = volume(libraryURL);
    struct Case {
        std::string text;
        std::string summaryLine;
        std::vector<SerializedNode> records;
    };
    // The three summaries share their library attributes and differ in the rest. For the root, id
    // equals library and url equals libraryURL, and it adds a name; the event adds its caption;
    // the folder adds nothing after its url.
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
        // The first line break ends the summary line and the second makes the empty line that
        // separates it from the records.
        EXPECT_EQ(c.text.substr(c.summaryLine.size(), 2), "\n\n");
        EXPECT_EQ(readBack(c.text), c.records);
        // Two empty lists would also compare equal above, so this makes sure there was something
        // to compare.
        ASSERT_FALSE(c.records.empty());
        EXPECT_EQ(c.text.substr(c.text.size() - 3), "}\n\n") << "the top node's tag comes last";
    }
    // The matcher fails on an empty optional as well as on a different summary, so a summary that
    // was not recognised cannot pass.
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
        // The root data has no loadURL, so asking for its URL throws. The empty sink below shows
        // that this happens before the first byte is written, so no half-written catalog is left
        // behind.
        EXPECT_EQ(messageOf([&] { serializeNodeGraphToSDLang(output, bare.rootNode()); }),
                  "Attempt to getURL of root node with no URL.");
        EXPECT_EQ(output.take(), "");
    });
}

// A library of fixed identities and values whose three catalog files are
// kept as golden files.
class CatalogGoldenTest : public test::LibraryFixture {
protected:
    void SetUp() override
    {
        using test::idN;
        // The minus applies to the whole bracket, giving five and a half hours behind; without the
        // brackets it would be four and a half.
        const std::int64_t offset = -(5 * test::ticksPerHour + 30 * test::ticksPerMinute);

        FileNodeData sunset;
        sunset.path = NodePath("IMG_0001.JPG");
        sunset.caption = Text("Sunset at the pier");
        // Ids are passed explicitly, here and for the nodes below, because they appear in the
        // golden files; generated ids would differ from run to run.
        const auto sunsetFile = library.create(std::move(sunset), idN(11));
        FileNodeData pier;
        pier.path = NodePath("IMG_0002.JPG");
        pier.caption = Text("Pier");
        const auto pierFile = library.create(std::move(pier), idN(12));
        const auto plainFile = makeFile("notes.txt", idN(13));

        EventNodeData eventData;
        eventData.localPath = NodePath("2023/05-06 Holiday");
        // Holds a tab, a line break, quotes and a backslash, characters that a quoted string has
        // to escape to be read back unchanged.
        eventData.caption = Text("Tab\there\nline \"two\" C:\\trip");
        eventData.country = Text("India");
        // The last argument ends in zeros here, while the end time uses seven significant digits,
        // so the golden text covers a time of each sort.
        eventData.startTime = LocalDateTime(test::utcTicks(2023, 5, 6, 18, 0, 0, 1'230'000), offset);
        eventData.endTime = LocalDateTime(test::utcTicks(2023, 5, 7, 18, 0, 0, 1'234'567), offset);
        eventData.headerImage = sunsetFile;
        eventData.headerImageOffset = 0.0f;
        for (auto file : {sunsetFile, pierFile, plainFile})
            eventData.files.add(file);
        event = library.create(std::move(eventData), idN(10));

        FileNodeData loose;
        loose.path = NodePath("loose.jpg");
        loose.caption = Text("Loose photo");
        ShoeBoxFolderNodeData folderData;
        folderData.path = NodePath("2023/Individual Photos");
        folderData.localPath = NodePath("2023/Individual Photos");
        folderData.files.add(library.create(std::move(loose), idN(22)));
        folder = library.create(std::move(folderData), idN(21));
        ShoeBoxNodeData shoeBoxData;
        shoeBoxData.folders.add(folder);

        KeywordNodeData beach;
        beach.keyword = Text("Beach");
        // The same file node is also the event's header image and one of its files, so the graph
        // is not a plain tree and one node is reached by several paths.
        beach.items.add(sunsetFile);
        KeywordNodeData places;
        places.keyword = Text("Places");
        // Only "Places" is added to the root's keywords; "Beach" is reached through it, which puts
        // a nested keyword into the library file.
        places.children.add(library.create(std::move(beach), idN(32)));

        RootNodeData rootData;
        rootData.name = Text("Family");
        rootData.shoeBoxLocationPattern = Text("<yyyy>/Loose");
        rootData.eventLocationPattern = Text("<yyyy>/<event caption>");
        rootData.shoeBox = library.create(std::move(shoeBoxData), idN(20));
        rootData.events.add(event);
        rootData.keywords.add(library.create(std::move(places), idN(31)));
        // The URL must be in place before a catalog is written, since a root without one makes the
        // writer throw.
        rootData.loadURL = libraryURL;
        library.initializeRootNode(std::move(rootData), idN(1));
        root = library.rootNode();
    }

    // Writes the file of `top`, checks its summary line and compares the rest
    // with the golden file (or rewrites that with QUILLO_UPDATE_GOLDEN set).
    // The summary holds volume URLs, which depend on the drives of the
    // machine; the golden file starts after the summary's empty line.
    template <class T>
    void checkFile(Node<T> top, const std::string& goldenName)
    {
        SCOPED_TRACE(goldenName);
        StringOutputSink output;
        serializeNodeGraphToSDLang(output, top);
        const std::string text = output.take();

        const CatalogSummary summary = catalogSummary(top);
        EXPECT_EQ(summary.id, id(top));
        EXPECT_EQ(summary.library, test::idN(1));
        EXPECT_EQ(summary.libraryCaption, "Family");
        StringOutputSink summaryOutput;
        serializeSummaryToSDLang(summaryOutput, summary);
        const std::string summaryText = summaryOutput.take();
        // An ASSERT, because the code below cuts the text at this length; if the text did not
        // start with the summary, the golden comparison would be meaningless, and substr throws
        // when the text is shorter.
        ASSERT_EQ(text.substr(0, summaryText.size()), summaryText);
        EXPECT_THAT(readCatalogSummary(text, "catalog"), ::testing::Optional(summary));

        const std::string body = text.substr(summaryText.size());
        // With the variable set, the file is overwritten and its content is not compared in that
        // run. Binary mode keeps line breaks as they are, so the stored bytes are the same on
        // platforms that would otherwise translate them.
        if (std::getenv("QUILLO_UPDATE_GOLDEN"))
            std::ofstream(test::goldenPath(goldenName), std::ios::binary) << body;
        else
            EXPECT_EQ(body, test::readFile(test::goldenPath(goldenName)));

        // Reading the file and writing its records again gives the same bytes.
        std::vector<SerializedNode> records;
        deserializeNodesFromSDLang(text, "catalog", [&](SerializedNode record) { records.push_back(std::move(record)); });
        EXPECT_EQ(records, test::serialize<NodeGraphScope::local>(top));
        StringOutputSink rewritten;
        // The summary is written first because the result is compared with the whole text, not
        // with the body alone. The records follow in the order they were read, so the comparison
        // also fails if reading loses or reorders anything.
        serializeSummaryToSDLang(rewritten, summary);
        NR sink(rewritten);
        for (const SerializedNode& record : records)
            sink.put(record);
        EXPECT_EQ(rewritten.take(), text);
    }

    Node<RootNodeData> root;
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
};

TEST_F(CatalogGoldenTest, EachFileKindMatchesItsGoldenFile)
{
    // The three files come from one graph, so a node that belongs to more than one of them has to
    // be written consistently in each.
    runWithDriveList([&] {
        checkFile(root, "library-from-graph.sdl");
        checkFile(event, "event-from-graph.sdl");
        checkFile(folder, "shoeBoxFolder-from-graph.sdl");
    });
}

} // namespace
} // namespace quillo
