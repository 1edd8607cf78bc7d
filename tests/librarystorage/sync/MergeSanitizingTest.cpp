// Repairs of merged catalog nodes: file lists, clashing paths, twin
// shoe-box folders, taxonomy items and the trash can.
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/revision/RevisionMerge.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/sync/MergeSanitizing.h"
#include "librarystorage/sync/SanitizeFilenames.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessageOf.h"

namespace quillo::sync {
namespace {

using test::rid;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Nodes = NodeIDMap<SerializedNode>;

// Without flags the node gets no "flags" field at all, not an empty one, so the tests also run the
// sanitizer on nodes where that field is absent.
SerializedNode fileNode(int n, const std::string& path, std::initializer_list<const char*> flags = {})
{
    std::vector<SerializedNodeField> fields{{Text("path"), SerializedValue(path)}};
    if (flags.size())
        fields.push_back({Text("flags"), SerializedValue(test::texts(flags))});
    return test::makeNode("file", rid(n), std::move(fields));
}

// The ID list goes in after the fields of `more`. The sanitizer finds its fields by name, so the
// tests build events, folders, shoe boxes, taxonomy collections and trash cans alike through this
// one helper.
SerializedNode listing(const char* type, int n, const char* field, std::vector<NodeID> ids,
                       std::vector<SerializedNodeField> more = {})
{
    more.push_back({Text(field), SerializedValue(ids)});
    return test::makeNode(type, rid(n), std::move(more));
}

// Copies the stored list into a plain vector, so that the matchers can compare its order as well
// as its contents.
std::vector<NodeID> idList(const SerializedNode& node, const char* field)
{
    return node.getField<SerializedValue::NodeList>(field).toVector();
}

std::string pathOf(const Nodes& nodes, int n) { return nodes.at(rid(n)).getField<Text>("path").str(); }

// The empty default makes a node without a "flags" field count as not flagged; several files in
// the tests are built that way.
bool flaggedDeduplicated(const Nodes& nodes, int n)
{
    const auto flags = nodes.at(rid(n)).getField<SerializedValue::StringList>("flags", {});
    return std::find(flags.begin(), flags.end(), "deduplicatedFilename") != flags.end();
}

// The ID is read before the node's contents are moved, because std::move is only a cast and the
// move itself happens in the assignment. A node already stored under the same ID is replaced.
void addNode(Nodes& nodes, SerializedNode node) { nodes[node.id] = std::move(node); }

TEST(MergeSanitizingTest, AnEventListsEachFileOnceAndWritesItsListOnlyWhenItHadRepeats)
{
    Nodes nodes;
    addNode(nodes, fileNode(1, "a.jpg"));
    addNode(nodes, fileNode(2, "b.jpg"));

    // File 1 stands first and last. The first occurrence keeps its place and the later one goes,
    // so {1, 2, 1} becomes {1, 2}.
    SerializedNode repeated = listing("event", 10, "files", {rid(1), rid(2), rid(1)});
    sanitizeMergedNode(nodes, repeated);
    EXPECT_THAT(idList(repeated, "files"), ElementsAre(rid(1), rid(2)));

    SerializedNode plain = listing("event", 11, "files", {rid(1), rid(2)});
    // Comparing contents would not reveal a rewrite with equal values. Holding a second copy of
    // the fields does, since the two stop sharing once one of them is written.
    const auto before = plain.fields;
    sanitizeMergedNode(nodes, plain);
    EXPECT_TRUE(plain.fields.sharesWith(before)) << "a list without repeats is not written";
}

// One row of the table below. The two lists run in parallel: entry i describes the file with ID i
// + 1 before and after the sanitizer has run on an event that lists them all.
struct DedupCase {
    const char* name;
    // Files in list order: path and whether flagged "deduplicatedFilename".
    std::vector<std::pair<std::string, bool>> files;
    // Path and flag of each file afterwards. A file that was not renamed must also keep the flag
    // it had.
    std::vector<std::pair<std::string, bool>> expected;
};

class DeduplicateFilenamesTest : public ::testing::TestWithParam<DedupCase> {};

TEST_P(DeduplicateFilenamesTest, LaterFilesOfAFolderGetFreePaths)
{
    const DedupCase& c = GetParam();
    Nodes nodes;
    std::vector<NodeID> ids;
    // IDs rise along the list, so list order and ID order agree here. Which of the two decides a
    // clash shows only in the shoe-box tests, where the lists are not sorted.
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        // "hidden" comes first in both branches, so that it must still be at index 0 after the
        // sanitizer has added or removed "deduplicatedFilename" behind it.
        if (c.files[i].second)
            addNode(nodes, fileNode(n, c.files[i].first, {"hidden", "deduplicatedFilename"}));
        else
            addNode(nodes, fileNode(n, c.files[i].first, {"hidden"}));
        ids.push_back(rid(n));
    }
    SerializedNode event = listing("event", 100, "files", ids);
    // The event is only the way in: the sanitizer changes the listed files inside `nodes`, which
    // is where the results are read from.
    sanitizeMergedNode(nodes, event);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        EXPECT_EQ(pathOf(nodes, n), c.expected[i].first) << "file " << n;
        EXPECT_EQ(flaggedDeduplicated(nodes, n), c.expected[i].second) << "file " << n;
        const auto flags = nodes.at(rid(n)).getField<SerializedValue::StringList>("flags");
        EXPECT_EQ(flags[0], "hidden") << "other flags stay";
    }
}

// In these paths %20 is an encoded blank, so a counter reads "%20(n)". A clashing file that is
// already flagged first tries its name without the counter: a%20(3).jpg returns to a.jpg if that
// is free, otherwise it takes the lowest free counter, (1), and not its old one. A flagged file
// without a clash keeps its name. In the last case file 2 gets (1), file 3 owns (2) although it
// comes after file 2, so file 4 gets (3) and file 5 gets (4).
INSTANTIATE_TEST_SUITE_P(Cases, DeduplicateFilenamesTest, ::testing::Values(
    DedupCase{"ThreeOfOneName",
              {{"IMG_0001.JPG", false}, {"IMG_0001.JPG", false}, {"IMG_0001.JPG", false}},
              {{"IMG_0001.JPG", false}, {"IMG_0001%20(1).JPG", true}, {"IMG_0001%20(2).JPG", true}}},
    DedupCase{"CaseMatters", {{"IMG.JPG", false}, {"img.jpg", false}}, {{"IMG.JPG", false}, {"img.jpg", false}}},
    DedupCase{"NoExtension", {{"README", false}, {"README", false}}, {{"README", false}, {"README%20(1)", true}}},
    DedupCase{"ExtensionOfTheLastSegmentOnly", {{"a.b/IMG", false}, {"a.b/IMG", false}},
              {{"a.b/IMG", false}, {"a.b/IMG%20(1)", true}}},
    DedupCase{"FlaggedGoesBackToItsFreePlainName", {{"a%20(3).jpg", false}, {"a%20(3).jpg", true}},
              {{"a%20(3).jpg", false}, {"a.jpg", false}}},
    DedupCase{"FlaggedTakesTheLowestFreeCounter",
              {{"a.jpg", false}, {"a%20(3).jpg", false}, {"a%20(3).jpg", true}},
              {{"a.jpg", false}, {"a%20(3).jpg", false}, {"a%20(1).jpg", true}}},
    DedupCase{"PlainNameKeepsItsBlanks", {{"My%20Photo%20(1).jpg", false}, {"My%20Photo%20(1).jpg", true}},
              {{"My%20Photo%20(1).jpg", false}, {"My%20Photo.jpg", false}}},
    DedupCase{"FlaggedWithoutCounterCountsFromOne", {{"holiday.jpg", false}, {"holiday.jpg", true}},
              {{"holiday.jpg", false}, {"holiday%20(1).jpg", true}}},
    DedupCase{"NoCollisionNoChange", {{"a%20(2).jpg", true}, {"b.jpg", false}},
              {{"a%20(2).jpg", true}, {"b.jpg", false}}},
    DedupCase{"CountersSkipPathsTakenLater",
              {{"a.jpg", false}, {"a.jpg", false}, {"a%20(2).jpg", false}, {"a.jpg", false}, {"a.jpg", false}},
              {{"a.jpg", false}, {"a%20(1).jpg", true}, {"a%20(2).jpg", false}, {"a%20(3).jpg", true},
               {"a%20(4).jpg", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeSanitizingTest, ANewPathIsLoggedAndManyFilesOfOneNameGetConsecutiveCounters)
{
    // Has to exist before the sanitizer runs, or the DEDUP line would be written with nobody
    // recording it.
    test::LogCapture log;
    Nodes nodes;
    std::vector<NodeID> ids;
    // With this many files of one name, a search that began at (1) again for each file would try
    // millions of paths in total.
    constexpr int count = 3000;
    for (int n = 1; n <= count; ++n) {
        addNode(nodes, fileNode(n, "IMG.JPG"));
        ids.push_back(rid(n));
    }
    SerializedNode event = listing("event", count + 1, "files", ids);
    sanitizeMergedNode(nodes, event);
    EXPECT_TRUE(log.contains("DEDUP IMG%20(1).JPG"));
    EXPECT_EQ(pathOf(nodes, 1), "IMG.JPG");
    // File 1 keeps the bare name, so file n gets counter n - 1: file 2 ends as (1) and file 3000
    // as (2999). ASSERT stops at the first mismatch instead of printing thousands of them.
    for (int n = 2; n <= count; ++n)
        ASSERT_EQ(pathOf(nodes, n), fmt::format("IMG%20({}).JPG", n - 1));
}

// A counter counts only when it ends the last path segment, directly before the extension if there
// is one. In "a%20(2)b.jpg" more text follows it, and in "x%20(1)/holiday.jpg" it belongs to a
// folder, so both stay whole. "a%2" ends in the middle of an escape and must come back unchanged.
TEST(MergeSanitizingTest, PlainFilenamesDropOnlyACounterOfTheLastSegment)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a%20b%20(2).jpg", "a%20b.jpg"},
        {"dir/x%20(12).JPG", "dir/x.JPG"},
        {"README%20(1)", "README"},
        {"holiday.jpg", "holiday.jpg"},
        {"x%20(1)/holiday.jpg", "x%20(1)/holiday.jpg"},
        {"a%20(2)b.jpg", "a%20(2)b.jpg"},
        {"a%2", "a%2"},
    };
    for (const auto& [full, plain] : cases)
        EXPECT_EQ(getPlainFilename(full), plain) << full;
    // Created after the loop, which already passes holiday.jpg once, so the message found below
    // comes from the single call that follows.
    test::LogCapture log;
    getPlainFilename("holiday.jpg");
    EXPECT_TRUE(log.contains("Filename is marked as deduplicated but doesn't contain incremented number: holiday.jpg"));
}

using Sanitizer = std::function<void(Nodes&, SerializedNode&)>;

// Lets one test body run against both ways of sanitizing. The name becomes part of the test name.
struct NamedSanitizer {
    const char* name;
    // A factory and not a ready sanitizer: each run over a new node map gets a new object, so
    // nothing remembered from one merge order can reach the next.
    std::function<Sanitizer()> make;
};

// GoogleTest finds this by argument-dependent lookup, which is why it stands in the namespace of
// the type. Without it a failing test would print the parameter as raw bytes.
void PrintTo(const NamedSanitizer& sanitizer, std::ostream* out) { *out << sanitizer.name; }

class ShoeBoxTwinsTest : public ::testing::TestWithParam<NamedSanitizer> {};

// `referenced` adds the flag that keeps a folder from being joined with others of its path.
// Without it the folder has no "flags" field.
SerializedNode folderNode(int n, const char* path, std::vector<NodeID> files, bool referenced = false)
{
    std::vector<SerializedNodeField> more{{Text("path"), SerializedValue(path)}};
    if (referenced)
        more.push_back({Text("flags"), SerializedValue(test::texts({"referenced"}))});
    return listing("shoeBoxFolder", n, "files", std::move(files), std::move(more));
}

// Twin folders 20, 21 and 22 of one path, merged in every order: whichever
// comes first, folder 20 ends with the files of all, the others with none,
// and the file paths are the same.
TEST_P(ShoeBoxTwinsTest, TheFolderWithTheSmallestIDTakesTheFilesOfAllWhateverTheMergeOrder)
{
    // The two-folder orders leave out folder 22, and with it file 5, which is then listed nowhere.
    // That is why the checks on both depend on the size of the order.
    const std::vector<std::vector<int>> orders{
        {20, 21}, {21, 20}, {20, 21, 22}, {22, 21, 20}, {21, 22, 20}, {22, 20, 21}};
    for (const std::vector<int>& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        const Sanitizer sanitize = GetParam().make();
        Nodes nodes;
        addNode(nodes, fileNode(1, "x.jpg"));
        addNode(nodes, fileNode(2, "y.jpg"));
        // Files 1 and 3 share a path but sit in different twin folders, so they clash only once
        // the folders are joined.
        addNode(nodes, fileNode(3, "x.jpg"));
        addNode(nodes, fileNode(4, "other.jpg"));
        // Flagged, but with no counter to drop, so its plain name is x.jpg again. File 1 holds
        // that and file 3 takes (1), which leaves (2).
        addNode(nodes, fileNode(5, "x.jpg", {"deduplicatedFilename"}));
        // Folder 19 has a smaller ID than each of the twins but another path. It must neither
        // attract their files nor lose its own.
        SerializedNode unrelated = folderNode(19, "2021/Photos", {rid(4)});
        sanitize(nodes, unrelated);
        addNode(nodes, unrelated);
        // Folder 20 lists 3 before 2, and file 2 stands in both 20 and 21. The joined list must
        // still come out in ID order with file 2 once.
        const std::map<int, std::vector<NodeID>> lists{
            {20, {rid(3), rid(2)}}, {21, {rid(1), rid(2)}}, {22, {rid(5)}}};
        // Each folder is sanitized before it enters the map, so the sanitizer sees only the twins
        // merged earlier. With {20, 21} the new folder is emptied and folder 20 is extended inside
        // `nodes`; with {21, 20} the new folder takes the files and 21 is emptied inside `nodes`.
        // Both directions have to end alike.
        for (int n : order) {
            SerializedNode folder = folderNode(n, "2020/Photos", lists.at(n));
            sanitize(nodes, folder);
            addNode(nodes, folder);
        }
        std::vector<NodeID> all{rid(1), rid(2), rid(3)};
        if (order.size() == 3) {
            all.push_back(rid(5));
            EXPECT_THAT(idList(nodes.at(rid(22)), "files"), ElementsAre());
            EXPECT_EQ(pathOf(nodes, 5), "x%20(2).jpg");
        }
        EXPECT_THAT(idList(nodes.at(rid(20)), "files"), ElementsAreArray(all));
        EXPECT_THAT(idList(nodes.at(rid(21)), "files"), ElementsAre());
        EXPECT_EQ(pathOf(nodes, 1), "x.jpg") << "the oldest ID keeps the contested path";
        EXPECT_EQ(pathOf(nodes, 3), "x%20(1).jpg");
        EXPECT_THAT(idList(nodes.at(rid(19)), "files"), ElementsAre(rid(4)));
    }
}

// Covers both directions: a plain folder arriving after a referenced twin, then a referenced
// folder arriving after a plain one.
TEST_P(ShoeBoxTwinsTest, ReferencedFoldersAreNeverJoined)
{
    const Sanitizer sanitize = GetParam().make();
    Nodes nodes;
    addNode(nodes, fileNode(1, "x.jpg"));
    addNode(nodes, fileNode(2, "x.jpg"));
    addNode(nodes, fileNode(3, "z.jpg"));
    SerializedNode referenced = folderNode(20, "2020/Photos", {rid(3)}, true);
    sanitize(nodes, referenced);
    addNode(nodes, referenced);

    // Its ID is larger than that of folder 20, so without the flag on 20 its files would move
    // there. Instead only its own list is repaired: the second file 1 goes, and file 2 gives way
    // to file 1 over x.jpg.
    SerializedNode plain = folderNode(21, "2020/Photos", {rid(1), rid(2), rid(1)});
    sanitize(nodes, plain);
    EXPECT_THAT(idList(plain, "files"), ElementsAre(rid(1), rid(2))) << "not joined into a referenced folder";
    EXPECT_EQ(pathOf(nodes, 2), "x%20(1).jpg") << "its own list is still deduplicated";
    addNode(nodes, plain);

    // Lists the same file as folder 20. Both keep it here, because files shared between containers
    // are sorted out when the root is sanitized, and this test has no root.
    SerializedNode alsoReferenced = folderNode(22, "2020/Photos", {rid(3)}, true);
    sanitize(nodes, alsoReferenced);
    EXPECT_THAT(idList(alsoReferenced, "files"), ElementsAre(rid(3)));
    EXPECT_THAT(idList(nodes.at(rid(21)), "files"), ElementsAre(rid(1), rid(2)));
}

// Runs each test of the suite twice, once through the free function and once through a
// MergedNodeSanitizer object. A change to one of them that the other does not follow fails under
// only one of the two names.
INSTANTIATE_TEST_SUITE_P(Sanitizers, ShoeBoxTwinsTest, ::testing::Values(
    NamedSanitizer{"Walking", [] { return Sanitizer(&sanitizeMergedNode); }},
    NamedSanitizer{"Indexed", [] { return Sanitizer(MergedNodeSanitizer()); }}),
    [](const auto& info) { return std::string(info.param.name); });

class FileOwnersTest : public ::testing::TestWithParam<NamedSanitizer> {};

// Files 1 to 4 listed by events 30 and 32 and shoe-box folder 31, merged in
// either order: at the root each stays only in the container with the
// smallest ID; a list that loses nothing is not written.
TEST_P(FileOwnersTest, AFileThatSeveralContainersListStaysInTheOneWithTheSmallestID)
{
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "in ID order");
        const Sanitizer sanitize = GetParam().make();
        Nodes nodes;
        for (int n = 1; n <= 4; ++n)
            addNode(nodes, fileNode(n, fmt::format("{}.jpg", n)));
        // File 1 is in 30 and 32, file 2 in 30 and 31, file 3 in 31 and 32, file 4 in 32 and 33.
        // Keeping each in its smallest container gives 30: {1, 2}, 31: {3}, 32: {4}, 33: {}.
        std::vector<SerializedNode> containers{listing("event", 30, "files", {rid(1), rid(2)}),
                                               folderNode(31, "2020/Photos", {rid(2), rid(3)}),
                                               listing("event", 32, "files", {rid(3), rid(1), rid(4)}),
                                               listing("event", 33, "files", {rid(4)})};
        if (reversed)
            std::reverse(containers.begin(), containers.end());
        for (SerializedNode& container : containers) {
            sanitize(nodes, container);
            addNode(nodes, container);
        }
        // Taken after all containers are merged and just before the root, so it measures the root
        // step alone. Event 30 is the smallest container and loses nothing.
        const auto untouched = nodes.at(rid(30)).fields;
        // The root names only the events. Folder 31 still takes part: it keeps file 3 against
        // event 32 and gives up file 2 to event 30.
        SerializedNode root = listing("root", 99, "events", {rid(30), rid(32), rid(33)});
        sanitize(nodes, root);
        EXPECT_THAT(idList(nodes.at(rid(30)), "files"), ElementsAre(rid(1), rid(2)));
        EXPECT_TRUE(nodes.at(rid(30)).fields.sharesWith(untouched));
        EXPECT_THAT(idList(nodes.at(rid(31)), "files"), ElementsAre(rid(3)));
        EXPECT_THAT(idList(nodes.at(rid(32)), "files"), ElementsAre(rid(4)));
        EXPECT_THAT(idList(nodes.at(rid(33)), "files"), ElementsAre());
    }
}

INSTANTIATE_TEST_SUITE_P(Sanitizers, FileOwnersTest, ::testing::Values(
    NamedSanitizer{"Walking", [] { return Sanitizer(&sanitizeMergedNode); }},
    NamedSanitizer{"Indexed", [] { return Sanitizer(MergedNodeSanitizer()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Both sides inserted one folder (one event) at different places of the list.
TEST_P(ShoeBoxTwinsTest, TheShoeBoxListsEachFolderOnceAndTheRootEachEvent)
{
    const Sanitizer sanitize = GetParam().make();
    Nodes nodes;
    // These nodes go straight into the map without being sanitized first; only the lists of the
    // box and of the root are under test.
    addNode(nodes, folderNode(20, "2020/Photos", {}));
    addNode(nodes, folderNode(21, "2021/Photos", {}));
    addNode(nodes, listing("event", 30, "files", {}));
    addNode(nodes, listing("event", 31, "files", {}));
    SerializedNode box = listing("shoeBox", 90, "folders", {rid(20), rid(21), rid(20)});
    sanitize(nodes, box);
    EXPECT_THAT(idList(box, "folders"), ElementsAre(rid(20), rid(21)));
    addNode(nodes, box);
    // The box is already in the map when the root refers to it. In the event list the first
    // occurrences keep their order, so {31, 30, 31} becomes {31, 30} and is not sorted by ID.
    SerializedNode root = listing("root", 99, "events", {rid(31), rid(30), rid(31)},
                                  {{Text("shoeBox"), SerializedValue(rid(90))}});
    sanitize(nodes, root);
    EXPECT_THAT(idList(root, "events"), ElementsAre(rid(31), rid(30)));
}

TEST(MergeSanitizingTest, TaxonomyItemsOfSubCollectionsJoinTheParentAndStayInTheFirstSubCollection)
{
    const NodeID x = rid(1), y = rid(2), z = rid(3), w = rid(4);
    struct Case {
        const char* name;
        std::vector<NodeID> items;
        std::vector<std::vector<NodeID>> subs;
        std::vector<int> subOrder; // indexes into subs as listed by the parent
        std::vector<NodeID> expectedItems;
        std::vector<std::vector<NodeID>> expectedSubs;
    };
    // In the first case the parent gains y and z, and y stays in the first sub-collection only. In
    // the second, x stands twice in the first sub-collection and is left in neither of them, only
    // in the parent. In the third, one sub-collection is named twice, and its second visit must
    // not take its own items for repeats and empty it.
    const std::vector<Case> cases{
        {"MissingItemsAndLaterRepeats", {x}, {{x, y}, {y, z}}, {0, 1}, {x, y, z}, {{x, y}, {z}}},
        {"RepeatInsideOneSubCollection", {x}, {{x, x, y}, {x, w}}, {0, 1}, {x, y, w}, {{y}, {w}}},
        {"SubCollectionListedTwice", {}, {{x, y}}, {0, 0}, {x, y}, {{x, y}}},
    };
    for (const Case& c : cases) {
        Nodes nodes;
        std::vector<NodeID> subIDs;
        for (std::size_t i = 0; i < c.subs.size(); ++i)
            addNode(nodes, listing("taxonomyCollection", 10 + static_cast<int>(i), "items", c.subs[i],
                               {{Text("subCollections"), SerializedValue(std::vector<NodeID>())}}));
        // Index i stands for ID 10 + i, so {0, 0} produces a parent that lists node 10 twice.
        for (int index : c.subOrder)
            subIDs.push_back(rid(10 + index));
        SerializedNode taxon = listing("taxonomyCollection", 30, "items", c.items,
                                       {{Text("subCollections"), SerializedValue(subIDs)}});
        sanitizeMergedNode(nodes, taxon);
        EXPECT_THAT(idList(taxon, "items"), ElementsAreArray(c.expectedItems)) << c.name;
        // Walks the sub-collections themselves and not `subOrder`, so one that is listed twice is
        // checked once.
        for (std::size_t i = 0; i < c.subs.size(); ++i)
            EXPECT_THAT(idList(nodes.at(rid(10 + static_cast<int>(i))), "items"), ElementsAreArray(c.expectedSubs[i]))
                << c.name << " sub-collection " << i;
    }
}

TEST(MergeSanitizingTest, TheTrashCanKeepsOnlyTrashedAndUnknownFiles)
{
    Nodes nodes;
    addNode(nodes, fileNode(1, "a.jpg", {"inTrash"}));
    addNode(nodes, fileNode(2, "b.jpg", {"hidden"}));
    addNode(nodes, fileNode(3, "c.jpg"));
    // File 1 has the flag, file 2 has only another flag, file 3 has no flags field, and 9 is not
    // in the map. Only a file known not to be in the trash is dropped, so the unknown 9 stays.
    SerializedNode trash = listing("trashCan", 10, "files", {rid(1), rid(2), rid(9), rid(3)});
    sanitizeMergedNode(nodes, trash);
    EXPECT_THAT(idList(trash, "files"), ElementsAre(rid(1), rid(9)));

    SerializedNode clean = listing("trashCan", 11, "files", {rid(1), rid(9)});
    const auto before = clean.fields;
    sanitizeMergedNode(nodes, clean);
    EXPECT_TRUE(clean.fields.sharesWith(before));
}

// Each failure must name the field or node at fault, since the message is all there is to go by
// when a merge breaks off.
TEST(MergeSanitizingTest, MalformedNodesFailWithAMessage)
{
    Nodes nodes;
    addNode(nodes, fileNode(1, "a.jpg"));
    // Nodes 2 and 3 are the bad targets for the lists below: one is no file, the other is a file
    // without a path.
    addNode(nodes, listing("event", 2, "files", {}));
    addNode(nodes, test::makeNode("file", rid(3), {}));
    // Takes the node by value, so a case cannot disturb the next one, and gives back the text of
    // the failure, or "(no failure)" if there was none. Node 10 never enters the map, so it can
    // play the node that is not merged yet.
    const auto failure = [&](SerializedNode node) { return test::messageOf([&] { sanitizeMergedNode(nodes, node); }); };

    EXPECT_EQ(failure(test::makeNode("event", rid(10), {})), "Unknown field: files");
    EXPECT_EQ(failure(test::makeNode("shoeBoxFolder", rid(10), {{Text("files"), SerializedValue(std::vector<NodeID>())}})),
              "Unknown field: path");
    EXPECT_EQ(failure(listing("event", 10, "files", {rid(1), rid(10)})),
              "Merged node " + rid(10).toString() + " is listed before it was merged.");
    // The ID is repeated on purpose: the wrong type has to be reported even where the list also
    // has a repeat to drop.
    EXPECT_EQ(failure(listing("event", 10, "files", {rid(2), rid(2)})),
              "Node " + rid(2).toString() + " listed as a file is of type event.");
    EXPECT_EQ(failure(listing("event", 10, "files", {rid(1), rid(3)})), "Unknown field: path");
    EXPECT_EQ(failure(listing("taxonomyCollection", 10, "items", {},
                              {{Text("subCollections"), SerializedValue(std::vector<NodeID>{rid(10)})}})),
              "Merged node " + rid(10).toString() + " is listed before it was merged.");
    EXPECT_EQ(failure(listing("library", 10, "files", {rid(77)})), "(no failure)") << "other types are left alone";
}

// A three-way merge in which both sides added a file of one name to one event
// and a shoe-box folder for one disk folder.
TEST(MergeSanitizingTest, AMergeWithTheSanitizerKeepsPathsUniqueAndJoinsTwinFolders)
{
    // Containers with the same IDs on both sides, so that the merge has to combine their lists.
    // Only the contents passed in differ between ours and theirs.
    const auto root = [](std::vector<NodeID> folders, std::vector<NodeID> files) {
        return std::vector<SerializedNode>{
            listing("shoeBox", 90, "folders", folders),
            listing("event", 91, "files", files),
            listing("library", 99, "events", {rid(91)}, {{Text("shoeBox"), SerializedValue(rid(90))}}),
        };
    };
    const auto revision = [](std::vector<SerializedNode> nodes) { return test::finalized(test::makeRevision(nodes)); };
    const LibraryRevision base = revision(root({}, {}));

    // The files clash pairwise, 1 with 2 and 3 with 4. The folders have one path but different
    // IDs, so to a plain merge they are two unrelated additions.
    std::vector<SerializedNode> ours{fileNode(1, "IMG.JPG"), fileNode(3, "x.jpg"), folderNode(20, "2020/Photos", {rid(3)})};
    for (SerializedNode& node : root({rid(20)}, {rid(1)}))
        ours.push_back(node);
    std::vector<SerializedNode> theirs{fileNode(2, "IMG.JPG"), fileNode(4, "x.jpg"), folderNode(21, "2020/Photos", {rid(4)})};
    for (SerializedNode& node : root({rid(21)}, {rid(2)}))
        theirs.push_back(node);
    // Both diffs start from the same base, whose lists are empty, so each side's files and folders
    // count as insertions.
    const RevisionDiff baseDiff = diffRevisions(base, revision(ours));
    const RevisionDiff targetDiff = diffRevisions(base, revision(theirs));

    const LibraryRevision merged = mergeRevisions(base, baseDiff, targetDiff, false, MergedNodeSanitizer());
    Nodes result;
    for (const SerializedNode& node : merged.nodes)
        result[node.id] = node;
    EXPECT_THAT(idList(result.at(rid(91)), "files"), ElementsAre(rid(1), rid(2)));
    EXPECT_EQ(pathOf(result, 1), "IMG.JPG");
    EXPECT_EQ(pathOf(result, 2), "IMG%20(1).JPG");
    EXPECT_TRUE(flaggedDeduplicated(result, 2));
    // The test does not fix which folder took the files or which one is listed first. If the first
    // one is empty, the second is taken as the full one. Two full or two empty folders would fail
    // one of the next two checks.
    const std::vector<NodeID> folders = idList(result.at(rid(90)), "folders");
    ASSERT_EQ(folders.size(), 2u);
    const NodeID full = idList(result.at(folders[0]), "files").empty() ? folders[1] : folders[0];
    const NodeID empty = full == folders[0] ? folders[1] : folders[0];
    EXPECT_THAT(idList(result.at(full), "files"), ElementsAre(rid(3), rid(4)));
    EXPECT_THAT(idList(result.at(empty), "files"), ElementsAre());
    EXPECT_EQ(pathOf(result, 3), "x.jpg");
    EXPECT_EQ(pathOf(result, 4), "x%20(1).jpg");
}

} // namespace
} // namespace quillo::sync
